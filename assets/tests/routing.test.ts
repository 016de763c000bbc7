import { beforeEach, describe, expect, it } from "vitest";
import type { QuorVexBridge } from "../index/bridge";
import { createLoader } from "../index/loader";
import { chooseRoute, startInterface, type RouteModules } from "../index/routing";
import { settle } from "./fake-shell";

describe("chooseRoute", () => {
  it.each([
    ["crop-7", "", "crop"],
    ["main", "?window=crop", "crop"],
    ["preferences", "?window=crop", "crop"],
    ["preferences", "?window=dropzone", "desktop"],
    ["dropzone", "", "desktop"],
    ["dropzone", "?window=dropzone", "desktop"],
    ["main", "", "main"],
    ["main", "?window=preferences", "main"],
    ["x", "", "main"],
    [undefined, "", "main"],
    [undefined, "?window=crop&request=1", "crop"],
  ])("%s %s is %s", (label, search, route) => {
    expect(chooseRoute(label, search)).toBe(route);
  });
});

// Sheet waits the test resolves by hand (the test document loads no resources).
function sheetGate() {
  const waiting: { href: string; resolve: () => void }[] = [];
  const wait = (link: HTMLLinkElement) =>
    new Promise<void>((resolve) => waiting.push({ href: link.getAttribute("href")!, resolve }));
  const resolveAll = async () => {
    for (let round = 0; round < 10; round++) {
      for (const w of waiting.splice(0)) w.resolve();
      await settle();
    }
  };
  return { waiting, wait, resolveAll };
}

const sheetNames = (doc: Document) =>
  [...doc.head.querySelectorAll('link[rel="stylesheet"]')].map((l) =>
    l.getAttribute("href")!.replace(/^.*\//, "").replace(/\.css.*$/, ""),
  );

function fakeModules(events: string[]): RouteModules {
  const component = (name: string) => () => {
    events.push(`render ${name}`);
    return null;
  };
  return {
    watcherRuntime: async () => {
      events.push("evaluate watcher-runtime");
      return { startSavedWatchTasks: () => events.push("startSavedWatchTasks") };
    },
    quorvexApp: async () => {
      events.push("evaluate quorvex-app");
      return { QuorvexApp: component("QuorvexApp") };
    },
    desktopApp: async () => {
      events.push("evaluate tarvo-desktop-app");
      return { QuorvexDesktopApp: component("QuorvexDesktopApp") };
    },
    cropEditorApp: async () => {
      events.push("evaluate crop-editor-app");
      return { CropEditorApp: component("CropEditorApp") };
    },
  };
}

function page() {
  const doc = document.implementation.createHTMLDocument("t");
  doc.body.innerHTML = '<div id="root"></div>';
  return doc;
}

const bridgeFor = (label: string) => ({ windowLabel: label }) as unknown as QuorVexBridge;

describe("start-up", () => {
  let events: string[];
  beforeEach(() => {
    events = [];
  });

  const run = (label: string | undefined, search = "") => {
    const doc = page();
    const gate = sheetGate();
    const done = startInterface({
      doc,
      bridge: label === undefined ? undefined : bridgeFor(label),
      search,
      load: createLoader(doc, gate.wait),
      modules: fakeModules(events),
      render: (root, component) => {
        expect(root).toBe(doc.getElementById("root"));
        (component as () => null)();
      },
    });
    return { doc, gate, done };
  };

  it.each([
    ["crop-7", "", ["liquid-glass-theme", "crop-editor"], "CropEditorApp"],
    ["preferences", "?window=preferences", ["velmora-template", "liquid-glass-theme", "tarvo-desktop-app", "tarvo-desktop"], "QuorvexDesktopApp"],
    ["dropzone", "", ["velmora-template", "liquid-glass-theme", "tarvo-desktop-app", "tarvo-desktop"], "QuorvexDesktopApp"],
    ["main", "", ["velmora-template", "liquid-glass-theme", "quorvex-app", "globals", "studio"], "QuorvexApp"],
  ])("%s adds its style sheets in order and renders its root", async (label, search, sheets, root) => {
    const { doc, gate, done } = run(label, search);
    await gate.resolveAll();
    await done;
    expect(sheetNames(doc)).toEqual(sheets);
    expect(events[events.length - 1]).toBe(`render ${root}`);
  });

  it("evaluates no module before the sheets of its load have loaded", async () => {
    const { doc, gate, done } = run("main");
    await settle();
    // watcher-runtime has no sheets of its own; the watch tasks restart at once.
    expect(events).toEqual(["evaluate watcher-runtime", "startSavedWatchTasks"]);
    expect(gate.waiting.map((w) => w.href.replace(/^.*\//, "").replace(/\.css.*$/, ""))).toEqual([
      "velmora-template", "liquid-glass-theme", "quorvex-app", "globals",
    ]);
    gate.waiting.splice(0, 3).forEach((w) => w.resolve());
    await settle();
    expect(events).not.toContain("evaluate quorvex-app");
    gate.waiting.splice(0).forEach((w) => w.resolve());
    await settle();
    expect(events).toContain("evaluate quorvex-app");
    expect(sheetNames(doc)).toContain("studio");
    expect(events).not.toContain("render QuorvexApp"); // studio still loading
    await gate.resolveAll();
    await done;
    expect(events).toEqual(["evaluate watcher-runtime", "startSavedWatchTasks", "evaluate quorvex-app", "render QuorvexApp"]);
  });

  it("starts no watch tasks without a bridge", async () => {
    const { gate, done } = run(undefined);
    await gate.resolveAll();
    await done;
    expect(events).toEqual(["evaluate watcher-runtime", "evaluate quorvex-app", "render QuorvexApp"]);
  });

  it("throws without the root element", () => {
    const doc = document.implementation.createHTMLDocument("t");
    expect(() =>
      startInterface({ doc, bridge: bridgeFor("main"), search: "", load: createLoader(doc, async () => {}), modules: fakeModules(events) }),
    ).toThrow("Quorvex renderer root is missing");
    expect(events).toEqual([]);
  });

  it("stops a route whose module cannot be loaded", async () => {
    const doc = page();
    const modules = { ...fakeModules(events), cropEditorApp: () => Promise.reject(new Error("chunk missing")) };
    const done = startInterface({ doc, bridge: bridgeFor("crop-1"), search: "", load: createLoader(doc, async () => {}), modules, render: () => events.push("render") });
    await expect(done).rejects.toThrow("chunk missing");
    expect(events).toEqual([]);
  });
});

describe("loader", () => {
  it("adds a sheet once and waits for it once", async () => {
    const doc = page();
    const gate = sheetGate();
    const load = createLoader(doc, gate.wait);
    let evaluated = 0;
    const module = async () => ++evaluated;
    const first = load({ sheets: ["/assets/a-11111111.css", "/assets/b-22222222.css"], module });
    const second = load({ sheets: ["/assets/b-22222222.css"], module });
    expect(gate.waiting).toHaveLength(2);
    await settle();
    expect(evaluated).toBe(0);
    gate.waiting[1].resolve();
    await settle();
    expect(evaluated).toBe(1); // the second load only needed b
    await gate.resolveAll();
    expect(await first).toBe(2);
    expect(await second).toBe(1);
    expect(sheetNames(doc)).toEqual(["a-11111111", "b-22222222"]);
  });

  it("uses a style-sheet link that is already in the document", async () => {
    const doc = page();
    const link = doc.createElement("link");
    link.rel = "stylesheet";
    link.setAttribute("href", "/assets/a-11111111.css");
    doc.head.appendChild(link);
    const gate = sheetGate();
    const done = createLoader(doc, gate.wait)({ sheets: ["/assets/a-11111111.css"], module: async () => "m" });
    expect(gate.waiting).toHaveLength(1);
    await gate.resolveAll();
    expect(await done).toBe("m");
    expect(doc.head.querySelectorAll("link")).toHaveLength(1);
  });
});
