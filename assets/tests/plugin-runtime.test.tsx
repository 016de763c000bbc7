import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { createBridge } from "../index/bridge";
import type { WorkspacePlugin } from "../quorvex-app/plugin-list";
import { PluginView } from "../quorvex-app/plugins/plugin-view";
import { FakeShell, settle } from "./fake-shell";
import { buttonByText, click, fire, mount, text, unmountAll } from "./render";

// Lets the fake shell's answers and the builds they finish land.
const flush = () => act(async () => settle());

afterEach(async () => {
  await unmountAll();
  localStorage.clear();
  vi.restoreAllMocks();
});

const custom: WorkspacePlugin = {
  id: "custom-1",
  kind: "html",
  enabled: true,
  nameZh: "P",
  nameEn: "P",
  source: "<p>x</p><script>QuorvexPlugin.post('ready',{})</script>",
};

type Theme = "light" | "dark";

// What the runtime asked the shell to show, in order: each page's document, address and place.
type Shown = { document: string; base: string; rect: object };
function shownPages(shell: FakeShell): Shown[] {
  return shell.ops.filter((o) => o.name === "show_plugin_page").map((o) => JSON.parse(o.args) as Shown);
}
const opNames = (shell: FakeShell) => shell.ops.map((o) => o.name).filter((n) => n.endsWith("_plugin_page"));

async function setUp(plugin: WorkspacePlugin, theme: Theme = "dark", language = "zh") {
  const shell = new FakeShell();
  const bridge = createBridge(shell, { userAgent: "X11; Linux", storage: localStorage });
  const view = (p: WorkspacePlugin, t: Theme, l: string) => (
    <PluginView plugin={p} bridge={bridge} language={l} theme={t} />
  );
  const m = await mount(view(plugin, theme, language));
  await flush();
  const pages = () => shownPages(shell);
  const messages: unknown[] = [];
  const record = (e: Event) => messages.push((e as CustomEvent).detail);
  window.addEventListener("quorvex:plugin-message", record);
  m.unmount = ((original) => async () => {
    window.removeEventListener("quorvex:plugin-message", record);
    await original();
  })(m.unmount);
  const rerender = async (p: WorkspacePlugin, t: Theme, l = language) => {
    await m.rerender(view(p, t, l));
    await flush();
  };
  const fetched = () => shell.calls.filter((c) => c.name === "fetch_plugin_source").map((c) => JSON.parse(c.args).url);
  return { shell, m, pages, messages, rerender, fetched };
}

describe("the plugin view and its runtime", () => {
  it("hands the page to the shell over its area and passes on the page's messages", async () => {
    const s = await setUp(custom);
    const region = s.m.container.querySelector('section[aria-label="插件工作台"]')!;
    expect(text(region.querySelector("header"))).toContain("PLUGIN / TRUSTED RUNTIME");
    expect(text(region.querySelector("h2"))).toBe("P");
    expect(region.querySelectorAll("iframe")).toHaveLength(0);
    const [page, ...others] = s.pages();
    expect(others).toHaveLength(0);
    expect(page.base).toBe("");
    expect(page.rect).toEqual({ x: 0, y: 0, width: 0, height: 0 }); // jsdom lays nothing out
    expect(page.document).toContain('data-theme="dark"');
    expect(page.document).toContain('Object.defineProperty(window, "localStorage"');
    expect(page.document).toContain("QuorvexPlugin.post('ready',{})\n//-->\n//# sourceURL=quorvex-plugin-custom-1-0.js");
    expect(region.querySelector(".plugin-frame")).not.toBeNull();
    expect(region.querySelector('[role="alert"]')).toBeNull();

    await act(async () => s.shell.emit("plugin-page:message", { type: "ready", payload: {} }));
    expect(s.messages).toEqual([{ pluginId: "custom-1", type: "ready", payload: {} }]);
    // The host never fetched anything for a page it was given.
    expect(s.shell.calls).toEqual([]);
  });

  it("a new theme, page or language replaces the page; a new copy of the same record does not", async () => {
    const s = await setUp(custom);
    await s.rerender({ ...custom }, "dark");
    expect(opNames(s.shell)).toEqual(["show_plugin_page"]);

    await s.rerender(custom, "light");
    expect(opNames(s.shell)).toEqual(["show_plugin_page", "close_plugin_page", "show_plugin_page"]);
    expect(s.pages()[1].document).toContain('data-theme="light"');

    await s.rerender(custom, "light", "en");
    await s.rerender({ ...custom, source: "<p>y</p>" }, "light", "en");
    const all = s.pages();
    expect(all).toHaveLength(4);
    expect(all[3].document).toContain("<p>y</p>");
  });

  it("a page the shell ended leaves the closing text in its place, until the page is built again", async () => {
    const s = await setUp(custom, "light", "en");
    await act(async () => s.shell.emit("plugin-page:closed", { reason: "stopped responding" }));
    const area = s.m.container.querySelector(".plugin-area")!;
    expect(text(area.querySelector(".plugin-closed[role=status]"))).toBe("A plugin page stopped responding and was closed");
    expect(area.querySelector(".plugin-frame")).toBeNull();
    await s.rerender(custom, "dark", "zh");
    expect(area.querySelector(".plugin-closed")).toBeNull();
    expect(s.pages()).toHaveLength(2);
  });

  it("a page the shell cannot show says why", async () => {
    const shell = new FakeShell();
    shell.windowOpAnswer = (op) => (op === "show_plugin_page" ? Promise.reject("插件页面不可用") : Promise.resolve(null));
    const bridge = createBridge(shell, { userAgent: "X11; Linux", storage: localStorage });
    const m = await mount(<PluginView plugin={custom} bridge={bridge} language="zh" theme="light" />);
    await flush();
    const panel = m.container.querySelector('[role="alert"]')!;
    expect(text(panel.querySelector("strong"))).toBe("插件载入失败");
    expect(text(panel.querySelector("p"))).toBe("插件页面不可用");
  });

  it("hides the page while a layer of the host covers its area, and brings it back after", async () => {
    const s = await setUp(custom);
    const area = s.m.container.querySelector(".plugin-frame")!;
    const box = (left: number, top: number, width: number, height: number) =>
      ({ left, top, width, height, right: left + width, bottom: top + height, x: left, y: top, toJSON: () => ({}) }) as DOMRect;
    vi.spyOn(area, "getBoundingClientRect").mockReturnValue(box(10, 100, 500, 300));
    const places = () => s.shell.ops.filter((o) => o.name === "place_plugin_page").map((o) => JSON.parse(o.args).rect);
    const layer = document.createElement("div");
    layer.setAttribute("role", "dialog");
    const layerBox = vi.spyOn(layer, "getBoundingClientRect");
    // Beside the area: the page stays where it is.
    layerBox.mockReturnValue(box(600, 10, 100, 100));
    await act(async () => document.body.append(layer));
    await flush();
    expect(places()).toEqual([{ x: 10, y: 100, width: 500, height: 300 }]);
    // Over a corner of it: hidden; gone again: back.
    layerBox.mockReturnValue(box(480, 50, 100, 100));
    await act(async () => layer.append(document.createElement("p")));
    await flush();
    await act(async () => layer.remove());
    await flush();
    expect(places()).toEqual([
      { x: 10, y: 100, width: 500, height: 300 },
      { x: 0, y: 0, width: 0, height: 0 },
      { x: 10, y: 100, width: 500, height: 300 },
    ]);
  });

  it("manage plugins opens the preferences window at its plugins section, and says so when it cannot", async () => {
    const s = await setUp(custom, "light", "en");
    expect(text(s.m.container.querySelector("section")!.querySelector("h2"))).toBe("P");
    await click(buttonByText(s.m.container, "Manage plugins"));
    expect(s.shell.calls).toEqual([{ name: "show_preferences_window", args: '{"section":"plugins"}' }]);
    s.shell.reject("show_preferences_window", "窗口不可用");
    await click(buttonByText(s.m.container, "Manage plugins"));
    await flush();
    expect(text(s.m.container.querySelector(".plugin-view-error"))).toBe("窗口不可用");
  });

  it("leaving the view closes the page and stops listening for its messages", async () => {
    const s = await setUp(custom);
    expect(s.shell.listenerCount("plugin-page:message")).toBe(1);
    await s.m.unmount();
    expect(opNames(s.shell)).toEqual(["show_plugin_page", "close_plugin_page"]);
    expect(s.shell.listenerCount("plugin-page:message")).toBe(0);
    expect(s.shell.listenerCount("plugin-page:closed")).toBe(0);
  });
});

describe("plugin load failures", () => {
  it.each([
    ["a module script", { source: '<script type="MODULE">x</script>' },
      "可信插件运行容器暂不支持 module 脚本，请把插件打包为单个普通 JavaScript 文件。"],
    ["an empty source", { source: "" }, "插件没有可运行的页面内容。"],
  ])("%s shows the failure panel and no frame", async (_name, given, message) => {
    const s = await setUp({ ...custom, ...given });
    const panel = s.m.container.querySelector('[role="alert"]')!;
    expect(text(panel.querySelector("strong"))).toBe("插件载入失败");
    expect(text(panel.querySelector("p"))).toBe(message);
    expect(s.pages()).toHaveLength(0);
    expect(s.m.container.querySelector(".plugin-area")!.textContent).toBe("");
  });

  it("a web tool that cannot be fetched shows the core's text, in English too", async () => {
    const shell = new FakeShell();
    shell.reject("fetch_plugin_source", "读取插件失败：HTTP 404 Not Found");
    const bridge = createBridge(shell, { userAgent: "X11; Linux", storage: localStorage });
    const tool: WorkspacePlugin = { id: "url-1", kind: "url", enabled: true, nameZh: "t", nameEn: "t", url: "https://tool.example/" };
    const m = await mount(<PluginView plugin={tool} bridge={bridge} language="en" theme="light" />);
    await flush();
    const panel = m.container.querySelector('[role="alert"]')!;
    expect(text(panel.querySelector("strong"))).toBe("Plugin could not be loaded");
    expect(text(panel.querySelector("p"))).toBe("读取插件失败：HTTP 404 Not Found");
    expect(shownPages(shell)).toEqual([]);
  });

  it("a build still waiting for its page when the theme changes shows only the newer build", async () => {
    const tool: WorkspacePlugin = { id: "url-2", kind: "url", enabled: true, nameZh: "t", nameEn: "t", url: "https://tool.example/a/" };
    const shell = new FakeShell();
    const waiting: ((page: string) => void)[] = [];
    shell.answerWith("fetch_plugin_source", () => new Promise((resolve) => waiting.push(resolve)));
    const bridge = createBridge(shell, { userAgent: "X11; Linux", storage: localStorage });
    const m = await mount(<PluginView plugin={tool} bridge={bridge} language="zh" theme="light" />);
    await flush();
    expect(text(m.container.querySelector(".plugin-loading"))).toBe("正在载入插件…");
    await m.rerender(<PluginView plugin={tool} bridge={bridge} language="zh" theme="dark" />);
    await flush();
    expect(waiting).toHaveLength(2);
    await act(async () => waiting[1]('<p id="second"></p>'));
    await flush();
    // The first build's page arrives last, with a sheet it would fetch.
    await act(async () => waiting[0]('<link rel="stylesheet" href="s.css"><p id="first"></p>'));
    await flush();
    const pages = shownPages(shell);
    expect(pages).toHaveLength(1);
    expect(pages[0].document).toContain('id="second"');
    expect(pages[0].document).toContain('data-theme="dark"');
    expect(pages[0].base).toBe("https://tool.example/a/");
    expect(shell.calls.map((c) => JSON.parse(c.args).url)).toEqual(["https://tool.example/a/", "https://tool.example/a/"]);
  });
});

describe("a web tool", () => {
  it("fetches its page, sheet and script in order and inlines them resolved", async () => {
    const pages: Record<string, string> = {
      "https://tool.example/a/index.html": '<link rel="stylesheet" href="s.css"><script src="j.js"></script><a href="b.html">b</a>',
      "https://tool.example/a/s.css": "body{background:url(img/b.png)}",
      "https://tool.example/a/j.js": "1",
    };
    const tool: WorkspacePlugin = {
      id: "url-1700000000000",
      kind: "url",
      enabled: true,
      nameZh: "tool.example",
      nameEn: "tool.example",
      url: "https://tool.example/a/index.html",
    };
    const shell = new FakeShell();
    shell.answerWith("fetch_plugin_source", async (args) => pages[(args as { url: string }).url]);
    const bridge = createBridge(shell, { userAgent: "X11; Linux", storage: localStorage });
    const m = await mount(<PluginView plugin={tool} bridge={bridge} language="zh" theme="light" />);
    await flush();
    expect(shownPages(shell).map((p) => p.base)).toEqual(["https://tool.example/a/index.html"]);
    expect(shell.calls.map((c) => JSON.parse(c.args).url)).toEqual([
      "https://tool.example/a/index.html",
      "https://tool.example/a/s.css",
      "https://tool.example/a/j.js",
    ]);
    const doc = shownPages(shell)[0].document;
    expect(doc).toContain("url(https://tool.example/a/img/b.png)");
    expect(doc).toContain('<a href="https://tool.example/a/b.html" target="_blank" rel="noreferrer noopener">b</a>');
    expect(doc).toContain("<script>1\n//-->\n//# sourceURL=quorvex-plugin-url-1700000000000-0.js</script>");
  });

  it("asks for the sheets and scripts as its page's, and shows the page without those the core refuses", async () => {
    const tool: WorkspacePlugin = {
      id: "url-2",
      kind: "url",
      enabled: true,
      nameZh: "t",
      nameEn: "t",
      url: "https://tool.example/",
    };
    const shell = new FakeShell();
    shell.answerWith("fetch_plugin_source", async (args) => {
      const { url } = args as { url: string };
      if (url === tool.url) return '<link rel="stylesheet" href="http://10.0.0.1/s.css"><p id="p">page</p><script src="http://10.0.0.1/j.js"></script>';
      return null;
    });
    const bridge = createBridge(shell, { userAgent: "X11; Linux", storage: localStorage });
    const m = await mount(<PluginView plugin={tool} bridge={bridge} language="zh" theme="light" />);
    await flush();
    expect(shell.calls.map((c) => JSON.parse(c.args))).toEqual([
      { url: "https://tool.example/" },
      { url: "http://10.0.0.1/s.css", page: "https://tool.example/" },
      { url: "http://10.0.0.1/j.js", page: "https://tool.example/" },
    ]);
    const doc = shownPages(shell)[0].document;
    expect(doc).toContain('<p id="p">page</p>');
    expect(doc).not.toContain("sourceURL=quorvex-plugin-url-2-0.js");
    expect(m.container.querySelector("[role=alert]")).toBeNull();
  });
});
