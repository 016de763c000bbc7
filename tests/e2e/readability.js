// The page's half of the readability check: every visible element that paints text, with
// the boxes its text sits in, its colour and size, and what the layout alone shows wrong
// (text cut off or spilling out of its box, a panel that scrolls sideways, text outside
// the window, two texts on top of each other, text under another element). The contrast
// is worked out afterwards from the window's screenshot (readability.py), which sees what
// is really painted behind the text: images, translucent layers and all.
//
// readabilityOf(options) answers {size, texts, controls, faults}; boxes are in the top
// document's CSS pixels. Same-origin frames are measured as part of the page.
//   options.sideways: selectors of panels meant to scroll sideways (their scroll bar hidden)
//   options.keepClear: selectors of status texts no notice may lie on
function readabilityOf(options = {}) {
  const sideways = options.sideways ?? [];
  const keepClear = options.keepClear ?? [];
  // Hit testing below must see every element, whatever pointer-events it has.
  const seeAll = "*, *::before, *::after { pointer-events: auto !important; }";
  const added = [];
  const out = { size: [innerWidth, innerHeight], texts: [], controls: [], faults: [] };
  const SKIP = new Set(["SCRIPT", "STYLE", "NOSCRIPT", "TEMPLATE", "TITLE", "OPTION", "OPTGROUP", "DATALIST"]);
  const POPUP = '[role="dialog"], [role="menu"], [role="listbox"], [role="tooltip"], [aria-modal="true"], dialog';
  // A notice that shows for a moment over the page.
  const NOTICE = '[role="status"], [role="alert"]';
  const PAINTS = new Set(["IMG", "CANVAS", "VIDEO", "IFRAME", "INPUT", "SELECT", "TEXTAREA", "svg", "PICTURE"]);

  const round = (n) => Math.round(n * 10) / 10;
  const box = (r, dx, dy) => [round(r.left + dx), round(r.top + dy), round(r.right + dx), round(r.bottom + dy)];
  const alpha = (c) => {
    const m = c.match(/rgba?\(([^)]+)\)/);
    if (!m) return 0;
    const p = m[1].split(/[ ,/]+/).filter(Boolean).map(Number);
    return p.length > 3 ? p[3] : 1;
  };
  const rgba = (c) => {
    const m = c.match(/rgba?\(([^)]+)\)/);
    if (!m) return [0, 0, 0, 0];
    const p = m[1].split(/[ ,/]+/).filter(Boolean).map(Number);
    return [p[0], p[1], p[2], p.length > 3 ? p[3] : 1];
  };

  function describe(el) {
    const part = (e) => {
      let s = e.tagName.toLowerCase();
      if (e.id) return s + "#" + e.id;
      const cls = [...e.classList].slice(0, 2);
      if (cls.length) s += "." + cls.join(".");
      return s;
    };
    const parent = el.parentElement;
    const mine = part(el);
    if (!parent || el.id || el.classList.length) return parent && !el.id ? part(parent) + " > " + mine : mine;
    const up = parent.parentElement;
    return (up ? part(up) + " > " : "") + part(parent) + " > " + mine;
  }
  const textOf = (s) => s.replace(/\s+/g, " ").trim().slice(0, 60);

  // Opacity of the element as painted: its own and every ancestor's, frames included.
  function opacityOf(el, frameOpacity) {
    let o = frameOpacity;
    for (let e = el; e; e = e.parentElement) {
      const cs = getComputedStyle(e);
      o *= Number(cs.opacity);
      if (cs.visibility === "hidden" || cs.visibility === "collapse") return 0;
    }
    return o;
  }
  // Hidden on purpose: clipped to nothing, or a one-pixel box (visually hidden text).
  function hiddenOnPurpose(el) {
    for (let e = el; e; e = e.parentElement) {
      const cs = getComputedStyle(e);
      if (cs.clipPath && cs.clipPath.startsWith("inset(50%")) return true;
      if (cs.clip && cs.clip.startsWith("rect(0") && cs.position === "absolute") return true;
      const r = e.getBoundingClientRect();
      if (cs.overflow !== "visible" && (r.width <= 1 || r.height <= 1)) return true;
    }
    return false;
  }
  const disabled = (el) => !!el.closest(
    'button:disabled, input:disabled, select:disabled, textarea:disabled, fieldset:disabled, [aria-disabled="true"], [inert]');
  const isBlock = (cs) => !["inline", "contents"].includes(cs.display);

  // The ancestors whose box clips this element, in the containing-block chain.
  function clippers(el) {
    const list = [];
    let needs = getComputedStyle(el).position;
    for (let e = el.parentElement; e; e = e.parentElement) {
      const cs = getComputedStyle(e);
      const contains = cs.transform !== "none" || cs.filter !== "none" || cs.contain.includes("paint");
      if (needs === "fixed" && !contains) continue;
      if (needs === "absolute" && cs.position === "static" && !contains) continue;
      if (cs.overflowX !== "visible" || cs.overflowY !== "visible") list.push({ e, cs });
      needs = cs.position === "absolute" || cs.position === "fixed" ? cs.position : "static";
    }
    return list;
  }
  const scrolls = (v) => v === "auto" || v === "scroll" || v === "overlay";
  function paddingBox(e) {
    const r = e.getBoundingClientRect();
    const cs = getComputedStyle(e);
    const bl = parseFloat(cs.borderLeftWidth), bt = parseFloat(cs.borderTopWidth);
    return { l: r.left + bl, t: r.top + bt, r: r.left + bl + e.clientWidth, b: r.top + bt + e.clientHeight };
  }
  function contentBox(e) {
    const p = paddingBox(e);
    const cs = getComputedStyle(e);
    return { l: p.l + parseFloat(cs.paddingLeft), t: p.t + parseFloat(cs.paddingTop),
             r: p.r - parseFloat(cs.paddingRight), b: p.b - parseFloat(cs.paddingBottom) };
  }
  // Meant to end in an ellipsis, with the whole text at hand as a title.
  function ellipsisWithTitle(el, text, upTo) {
    let ellipsis = false;
    for (let e = el; e && e !== upTo?.parentElement; e = e.parentElement) {
      const cs = getComputedStyle(e);
      if (cs.textOverflow === "ellipsis" || (cs.webkitLineClamp && cs.webkitLineClamp !== "none")) ellipsis = true;
      if (e === upTo) break;
    }
    if (!ellipsis) return null;
    for (let e = el, i = 0; e && i < 4; e = e.parentElement, i++) {
      const title = e.getAttribute("title");
      if (title && title.replace(/\s+/g, " ").includes(text)) return true;
    }
    return false;
  }

  function measureDocument(doc, dx, dy, frameOpacity) {
    const win = doc.defaultView;
    const style = doc.createElement("style");
    style.textContent = seeAll;
    doc.documentElement.appendChild(style);
    added.push(style);
    const related = (a, b) => a === b || a.contains(b) || b.contains(a);

    // What paints over this point of the element: null when nothing does, else the
    // element that covers it; translucent layers on the way (veils the text shows
    // through) are added to `veils`, topmost first.
    function coverAt(el, x, y, veils) {
      for (const hit of doc.elementsFromPoint(x, y)) {
        if (hit === style) continue;
        if (hit === el || el.contains(hit)) return null;
        // Its box is there but the element is not (clipped, or in a closed part).
        if (hit.contains(el)) return "nothing";
        const cs = getComputedStyle(hit);
        const o = opacityOf(hit, 1);
        if (cs.visibility !== "visible" || o < 0.05) continue;
        if (hit.closest(POPUP) || hit.querySelector(POPUP) || hit.closest(NOTICE)) return hit;
        const bg = rgba(cs.backgroundColor);
        const veil = bg[3] * o;
        // Text of another element lying on this one is found by the overlap check; what
        // hides it is a background.
        if (veil > 0.05 && veil < 0.85 && cs.backgroundImage === "none" && !PAINTS.has(hit.tagName)) {
          veils.push([bg[0], bg[1], bg[2], round(veil * 1000) / 1000]);
          continue;
        }
        const paints = PAINTS.has(hit.tagName) || alpha(cs.backgroundColor) > 0.05 || cs.backgroundImage !== "none" ||
          ["::before", "::after"].some((p) => {
            const ps = getComputedStyle(hit, p);
            return ps.content !== "none" && ps.content !== "normal" && (alpha(ps.backgroundColor) > 0.05 || ps.backgroundImage !== "none");
          });
        if (paints) return hit;
      }
      return "nothing";
    }

    const groups = new Map();
    const walker = doc.createTreeWalker(doc.body ?? doc.documentElement, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      if (!n.textContent.trim()) continue;
      const el = n.parentElement;
      if (!el || SKIP.has(el.tagName) || el.closest("svg text") === null && el.closest("svg")) continue;
      if (!groups.has(el)) groups.set(el, []);
      groups.get(el).push(n);
    }
    const entries = [];
    for (const [el, nodes] of groups) {
      const rects = [];
      for (const n of nodes) {
        const range = doc.createRange();
        range.selectNodeContents(n);
        for (const r of range.getClientRects()) if (r.width > 0.5 && r.height > 0.5) rects.push(r);
      }
      if (rects.length) entries.push({ el, nodes, rects, text: textOf(nodes.map((n) => n.textContent).join("")) });
    }
    // A figure whose number ends one line and its unit starts the next ("23.9 / KB", "2 / 张").
    const FIGURE = /\d[\d.,]*[ \u00a0](?:[KMG]?B|px|ms|s|张)(?![\w])/g;
    function splitFigures(nodes, size) {
      const split = [];
      for (const n of nodes) {
        for (const m of n.textContent.matchAll(FIGURE)) {
          const range = doc.createRange();
          range.setStart(n, m.index);
          range.setEnd(n, m.index + m[0].length);
          const tops = [...range.getClientRects()].filter((r) => r.width > 0.5 && r.height > 0.5).map((r) => r.top);
          if (tops.length > 1 && Math.max(...tops) - Math.min(...tops) > size / 2) split.push(m[0]);
        }
      }
      return split;
    }
    // Form fields paint their value, the chosen option or the placeholder.
    for (const el of doc.querySelectorAll("input, select, textarea")) {
      const type = (el.getAttribute("type") || "text").toLowerCase();
      if (el.tagName === "INPUT" && !["text", "number", "search", "url", "email", "tel", "password", ""].includes(type)) {
        if (["checkbox", "radio"].includes(type)) {
          const r = el.getBoundingClientRect();
          const cs = getComputedStyle(el);
          const seen = r.width > 2 && r.height > 2 && cs.visibility === "visible" && opacityOf(el, frameOpacity) > 0.05 &&
            !disabled(el) && coverAt(el, (r.left + r.right) / 2, (r.top + r.bottom) / 2, []) === null;
          if (seen)
            out.controls.push({ sel: describe(el), state: el.checked ? "checked" : "unchecked", box: box(r, dx, dy) });
        }
        continue;
      }
      let text = el.tagName === "SELECT" ? (el.selectedOptions[0]?.textContent ?? "") : el.value;
      let placeholder = false;
      if (!text && el.placeholder) { text = el.placeholder; placeholder = true; }
      if (!text.trim()) continue;
      const c = contentBox(el);
      if (c.r - c.l < 1 || c.b - c.t < 1) continue;
      entries.push({ el, field: true, placeholder, text: textOf(text),
                     rects: [{ left: c.l, top: c.t, right: c.r, bottom: c.b, width: c.r - c.l, height: c.b - c.t }] });
    }

    const vw = win.innerWidth, vh = win.innerHeight;
    const shown = [];
    for (const entry of entries) {
      const { el, rects, text } = entry;
      const cs = getComputedStyle(el);
      const opacity = opacityOf(el, frameOpacity);
      if (opacity < 0.05 || hiddenOnPurpose(el) || (el.checkVisibility && !el.checkVisibility())) continue;
      const name = describe(el);
      const fault = (kind, figure) => out.faults.push({ kind, sel: name, text, figure });
      const clips = clippers(el);

      // Cut off: text past its own box, or past a box that clips it without scrolling.
      if (!entry.field) {
        const own = isBlock(cs) ? el : (() => { let e = el.parentElement; while (e && !isBlock(getComputedStyle(e))) e = e.parentElement; return e; })();
        if (own && own !== doc.body && own !== doc.documentElement) {
          const b = paddingBox(own);
          const size = parseFloat(cs.fontSize);
          const wide = Math.max(...rects.map((r) => r.right)) - b.r, left = b.l - Math.min(...rects.map((r) => r.left));
          const tall = Math.max(...rects.map((r) => r.bottom)) - b.b, up = b.t - Math.min(...rects.map((r) => r.top));
          const oc = getComputedStyle(own);
          const fits = (wide <= 1 && left <= 1) || scrolls(oc.overflowX);
          const fitsUp = (tall <= 0.3 * size && up <= 0.3 * size) || scrolls(oc.overflowY);
          if (!fits || !fitsUp) {
            const ok = ellipsisWithTitle(el, text, own);
            if (ok === false) fault("ellipsis without the whole text as its title", `${round(Math.max(wide, left, tall, up))} px`);
            else if (ok === null) fault(fits ? "text taller than its box" : "text wider than its box",
                                        `${round(fits ? Math.max(tall, up) : Math.max(wide, left))} px past ${describe(own)}`);
          }
        }
      } else if (el.tagName === "SELECT") {
        // The chosen option's text against the room the select gives it.
        const canvas = doc.createElement("canvas").getContext("2d");
        canvas.font = `${cs.fontStyle} ${cs.fontWeight} ${cs.fontSize} ${cs.fontFamily}`;
        const need = canvas.measureText(text).width;
        const c = contentBox(el);
        const arrow = cs.appearance === "none" || cs.webkitAppearance === "none" ? 0 : 18;
        const room = c.r - c.l - arrow;
        if (need > room + 1) fault("select text wider than its box", `${round(need)} px in ${round(room)} px`);
      }
      if (!entry.field) {
        const split = splitFigures(entry.nodes, parseFloat(cs.fontSize));
        if (split.length) fault("a number and its unit on two lines", split.join(", "));
      }
      // Past a box that scrolls one way, what its outer boxes clip that way is out of view,
      // not cut off.
      let scrolledX = false, scrolledY = false;
      for (const { e, cs: ccs } of clips) {
        const b = paddingBox(e);
        const wasX = scrolledX, wasY = scrolledY;
        scrolledX ||= scrolls(ccs.overflowX);
        scrolledY ||= scrolls(ccs.overflowY);
        if (wasX && wasY) break;
        const size = parseFloat(cs.fontSize);
        const past = {
          x: Math.max(...rects.map((r) => Math.max(r.right - b.r, b.l - r.left))),
          y: Math.max(...rects.map((r) => Math.max(r.bottom - b.b, b.t - r.top))),
        };
        const cutX = past.x > 1 && !scrolls(ccs.overflowX) && !wasX;
        const cutY = past.y > 0.3 * size && !scrolls(ccs.overflowY) && !wasY;
        // A scrolled-away text is wholly outside its scrolling box: not cut, only out of view.
        const inside = rects.some((r) => r.right > b.l && r.left < b.r && r.bottom > b.t && r.top < b.b);
        if ((cutX || cutY) && inside && !entry.field) {
          const ok = ellipsisWithTitle(el, text, e);
          if (ok === false) fault("ellipsis without the whole text as its title", `cut by ${describe(e)}`);
          else if (ok === null) fault("text cut off", `${round(cutX ? past.x : past.y)} px past ${describe(e)}`);
        }
      }
      // Outside the window, unless a scrolling panel keeps it in reach.
      const scroller = clips.some(({ cs: ccs }) => scrolls(ccs.overflowY) || scrolls(ccs.overflowX));
      const outside = rects.some((r) => r.right > vw + 1 || r.left < -1 || r.bottom > vh + 1 || r.top < -1);
      if (outside && !scroller && !clips.length) {
        fault("text outside the window", rects.map((r) => box(r, 0, 0).join(",")).join(" "));
      }

      // The part of each box the clipping boxes and the window leave in view: a text half
      // scrolled away is not measured.
      // The element's own clipping (an ellipsis) trims what is painted, not what is in view.
      const own = cs.overflowX !== "visible" || cs.overflowY !== "visible" ? [paddingBox(el)] : [];
      const inView = rects.map((r) => {
        let l = Math.max(r.left, 0), t = Math.max(r.top, 0), rr = Math.min(r.right, vw), bb = Math.min(r.bottom, vh);
        for (const { e } of clips) {
          const b = paddingBox(e);
          l = Math.max(l, b.l); t = Math.max(t, b.t); rr = Math.min(rr, b.r); bb = Math.min(bb, b.b);
        }
        const whole = (rr - l) * (bb - t) >= 0.9 * r.width * r.height && rr > l && bb > t;
        for (const b of own) {
          l = Math.max(l, b.l); t = Math.max(t, b.t); rr = Math.min(rr, b.r); bb = Math.min(bb, b.b);
        }
        return { l, t, r: rr, b: bb, whole, left: l, top: t, right: rr, bottom: bb, width: rr - l, height: bb - t };
      });
      const partly = inView.some((v) => !v.whole);

      // Visible where it is, and what covers it.
      let visible = 0, covered = 0, popup = false;
      let coverName = "";
      let veils = [];
      for (const r of inView) {
        if (r.r - r.l < 1 || r.b - r.t < 1) continue;
        for (const [fx, fy] of [0.15, 0.5, 0.85].flatMap((fx) => [0.25, 0.5, 0.75].map((fy) => [fx, fy]))) {
          const x = r.l + (r.r - r.l) * fx, y = r.t + (r.b - r.t) * fy;
          const here = [];
          const cover = coverAt(el, x, y, here);
          if (here.length > veils.length) veils = here;
          if (cover === null) visible++;
          else {
            covered++;
            if (cover === "nothing" || cover.closest(POPUP) || cover.querySelector(POPUP) || cover.closest(NOTICE)) popup = true;
            else coverName = coverName || `${describe(cover)} "${textOf(cover.textContent || "")}"`;
          }
        }
      }
      if (visible === 0) continue;
      if (covered && !popup) fault("text covered by another element", coverName);
      if (covered || partly) continue;

      const color = rgba(cs.webkitTextFillColor && cs.webkitTextFillColor !== cs.color ? cs.webkitTextFillColor : cs.color);
      if (entry.placeholder) {
        const ps = getComputedStyle(el, "::placeholder");
        if (ps && ps.color) color.splice(0, 4, ...rgba(ps.color));
      }
      const size = parseFloat(cs.fontSize);
      const weight = Number(cs.fontWeight) || (cs.fontWeight === "bold" ? 700 : 400);
      const item = {
        sel: name, text, color, opacity: round(opacity * 1000) / 1000, size, weight,
        large: size >= 24 || (size >= 18.66 && weight >= 700),
        exempt: disabled(el), boxes: inView.filter((r) => r.width > 0 && r.height > 0).map((r) => box(r, dx, dy)),
        veils: veils.reverse(),
      };
      out.texts.push(item);
      shown.push({ el, rects: inView.filter((r) => r.width > 0 && r.height > 0), name, text, popup: !!(el.closest(POPUP) || el.closest(NOTICE)) });
    }

    // Two texts on top of each other.
    for (let i = 0; i < shown.length; i++) {
      for (let j = i + 1; j < shown.length; j++) {
        const a = shown[i], b = shown[j];
        // A menu, a dialog or a notice lies over the page by design.
        if (related(a.el, b.el) || a.popup !== b.popup) continue;
        let worst = 0;
        for (const p of a.rects) for (const q of b.rects) {
          const w = Math.min(p.right, q.right) - Math.max(p.left, q.left);
          const h = Math.min(p.bottom, q.bottom) - Math.max(p.top, q.top);
          if (w > 2 && h > 0.25 * Math.min(p.height, q.height)) worst = Math.max(worst, w * h);
        }
        if (worst > 0) out.faults.push({ kind: "two texts overlap", sel: a.name, text: a.text,
                                         figure: `${round(worst)} px² with ${b.name} "${b.text}"` });
      }
    }

    // A notice lying on a status text hides what the page is doing; the text under it is
    // not measured above, so the cover is a fault of its own.
    const notices = [...doc.querySelectorAll(NOTICE)].map((n) => n.getBoundingClientRect()).filter((r) => r.width > 0);
    for (const el of keepClear.flatMap((s) => [...doc.querySelectorAll(s)])) {
      const r = el.getBoundingClientRect();
      for (const n of notices) {
        const w = Math.min(r.right, n.right) - Math.max(r.left, n.left);
        const h = Math.min(r.bottom, n.bottom) - Math.max(r.top, n.top);
        if (w > 0 && h > 0) out.faults.push({ kind: "a notice lies on a status text", sel: describe(el),
                                              text: textOf(el.textContent || ""), figure: `${round(w)} × ${round(h)} px` });
      }
    }

    // Panels that scroll sideways, and a page wider than its window.
    for (const el of doc.querySelectorAll("*")) {
      const cs = getComputedStyle(el);
      if (!scrolls(cs.overflowX) || el.scrollWidth <= el.clientWidth + 1 || el.clientHeight < 2) continue;
      if (sideways.some((s) => el.matches(s)) || opacityOf(el, frameOpacity) < 0.05) continue;
      out.faults.push({ kind: "panel scrolls sideways", sel: describe(el), text: textOf(el.textContent || "").slice(0, 30),
                        figure: `${el.scrollWidth} px of content in ${el.clientWidth} px` });
    }
    const page = doc.scrollingElement;
    if (page && page.scrollWidth > vw + 1 && getComputedStyle(doc.body).overflowX !== "hidden" &&
        getComputedStyle(doc.documentElement).overflowX !== "hidden") {
      out.faults.push({ kind: "page wider than the window", sel: "html", text: "", figure: `${page.scrollWidth} px in ${vw} px` });
    }

    // Same-origin frames are part of the page.
    for (const frame of doc.querySelectorAll("iframe")) {
      let inner = null;
      try { inner = frame.contentDocument; } catch { inner = null; }
      if (!inner || !inner.documentElement) continue;
      const r = frame.getBoundingClientRect();
      const fs = getComputedStyle(frame);
      const o = opacityOf(frame, frameOpacity);
      if (r.width < 2 || r.height < 2 || o < 0.05) continue;
      measureDocument(inner, dx + r.left + frame.clientLeft + parseFloat(fs.paddingLeft),
                      dy + r.top + frame.clientTop + parseFloat(fs.paddingTop), o);
    }
  }

  try {
    measureDocument(document, 0, 0, 1);
  } finally {
    for (const s of added) s.remove();
  }
  return out;
}
