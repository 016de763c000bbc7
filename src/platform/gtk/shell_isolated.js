// The isolated half of the shell's script interface, in the world "quorvex-bridge": the
// only code that can reach the native handler. It talks to the page's half through
// CustomEvents on `document` whose detail is JSON text.
(() => {
  "use strict";
  const token = "@TOKEN@";
  const handler = window.webkit.messageHandlers.quorvexShell;
  const post = handler.postMessage.bind(handler);
  const dispatch = document.dispatchEvent.bind(document);
  const stringify = JSON.stringify;
  const send = (detail) => dispatch(new CustomEvent("quorvex-shell:message", { detail }));

  document.addEventListener("quorvex-shell:request", (e) => {
    if (typeof e.detail !== "string") return;
    let req;
    try {
      req = JSON.parse(e.detail);
    } catch {
      return;
    }
    if (req === null || typeof req !== "object") return;
    const { id, kind, name, args } = req;
    if (typeof id !== "number" || typeof kind !== "string" || typeof name !== "string" ||
        typeof args !== "string") return;
    post([token, kind, name, args]).then(
      // The core's reply is JSON text already: it is spliced in as a value, never as script.
      (reply) => send('{"type":"reply","id":' + id + ',"reply":' + reply + "}"),
      (error) => send(stringify({ type: "reply", id, reply: { err: String((error && error.message) || error) } })),
    );
  });

  Object.defineProperty(window, "__quorvexDeliver", {
    value: Object.freeze(function (kind, name, payloadJson, seq) {
      send('{"type":' + stringify(String(kind)) + ',"name":' + stringify(String(name)) +
           ',"seq":' + Number(seq) + ',"payload":' + payloadJson + "}");
      return null;
    }),
    writable: false,
    configurable: false,
  });
})();
