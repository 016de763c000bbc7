// The page's half of the shell's script interface: window.__QUORVEX_SHELL__ (see
// quorvex-shell.d.ts). Arguments travel as JSON text, never as script objects.
(() => {
  "use strict";
  const windowLabel = @LABEL@;
  const dispatch = document.dispatchEvent.bind(document);
  const stringify = JSON.stringify;
  const pending = new Map();
  const listeners = new Map();
  const channels = new Map();
  const resized = new Set();
  const drops = new Set();
  let nextId = 1;
  let nextChannel = 1;

  const request = (kind, name, args) =>
    new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      const detail = stringify({ id, kind, name: String(name), args: stringify(args ?? {}) });
      dispatch(new CustomEvent("quorvex-shell:request", { detail }));
    });

  const safely = (fn, value) => {
    try {
      fn(value);
    } catch (e) {
      setTimeout(() => {
        throw e;
      });
    }
  };

  const deliverChannel = (id, seq, message) => {
    const ch = channels.get(id);
    if (!ch) return;
    ch.held.set(seq, message);
    while (ch.held.has(ch.next)) {
      const m = ch.held.get(ch.next);
      ch.held.delete(ch.next);
      ch.next++;
      safely(ch.onMessage, m);
    }
  };

  document.addEventListener("quorvex-shell:message", (e) => {
    if (typeof e.detail !== "string") return;
    let m;
    try {
      m = JSON.parse(e.detail);
    } catch {
      return;
    }
    if (m === null || typeof m !== "object") return;
    switch (m.type) {
      case "reply": {
        const p = pending.get(m.id);
        if (!p) return;
        pending.delete(m.id);
        const r = m.reply;
        if (r !== null && typeof r === "object" && "err" in r) p.reject(String(r.err));
        else p.resolve(r === null || typeof r !== "object" ? null : r.ok);
        return;
      }
      case "event":
        for (const h of [...(listeners.get(m.name) || [])]) safely(h, m.payload);
        return;
      case "channel":
        deliverChannel(Number(m.name), m.seq, m.payload);
        return;
      case "resized":
        for (const h of [...resized]) safely(h, m.payload);
        return;
      case "drag":
        for (const h of [...drops]) safely(h, m.payload);
        return;
    }
  });

  const subscribe = (set, cb) => {
    set.add(cb);
    return () => {
      set.delete(cb);
    };
  };

  const op = (name, args) => request("op", name, args);
  const shell = {
    windowLabel,
    invoke: (command, args) => request("cmd", command, args),
    listen: async (event, handler) => {
      await op("listen", { event: String(event) });
      if (!listeners.has(event)) listeners.set(event, new Set());
      return subscribe(listeners.get(event), handler);
    },
    channel: (onMessage) => {
      const id = nextChannel++;
      channels.set(id, { onMessage, next: 0, held: new Map() });
      return Object.freeze({ toJSON: () => ({ __channel: id }) });
    },
    window: Object.freeze({
      setTheme: (theme) => op("set_theme", { theme: theme ?? null }),
      startDragging: () => op("start_dragging", {}),
      startResizeDragging: (direction) => op("start_resize_dragging", { direction }),
      setAlwaysOnTop: (on) => op("set_always_on_top", { on: !!on }),
      setContentProtected: (on) => op("set_content_protected", { on: !!on }),
      scaleFactor: () => op("scale_factor", {}),
      showPluginPage: (document, base, rect) =>
        op("show_plugin_page", { document: String(document), base: String(base), rect }),
      placePluginPage: (rect) => op("place_plugin_page", { rect }),
      closePluginPage: () => op("close_plugin_page", {}),
      onResized: async (cb) => subscribe(resized, cb),
      onDragDrop: async (cb) => subscribe(drops, cb),
    }),
  };

  Object.defineProperty(window, "__QUORVEX_SHELL__", {
    value: Object.freeze(shell),
    writable: false,
    configurable: false,
  });
})();
