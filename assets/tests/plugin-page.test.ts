import { JSDOM } from "jsdom";
import { describe, expect, it, vi } from "vitest";
import {
  buildPluginDocument,
  inlineScriptText,
  pluginSourceName,
  resolvePluginUrl,
  rewriteCssUrls,
  wrapPluginScript,
  type BuildOptions,
  type PluginBuild,
} from "../quorvex-app/plugins/plugin-page";

const parse = (html: string) => new DOMParser().parseFromString(html, "text/html");

// Runs a whole page with its scripts in a window of its own; `parent` is that window.
function runPage(html: string) {
  const dom = new JSDOM(html, { runScripts: "dangerously" });
  const posted: unknown[] = [];
  dom.window.addEventListener("message", (e: MessageEvent) => posted.push(e.data));
  return { window: dom.window as unknown as Window & Record<string, any>, posted };
}

const tick = () => new Promise((r) => setTimeout(r, 0));

async function build(plugin: { id?: string; source?: string; url?: string }, options: Partial<BuildOptions> = {}) {
  const fetchText = options.fetchText ?? vi.fn(async (address: string) => Promise.reject(`unexpected fetch ${address}`));
  const result = await buildPluginDocument(
    { id: "custom-1", ...plugin },
    { theme: "light", fetchText, current: () => true, ...options },
  );
  return { result, fetchText };
}

function documentOf(result: PluginBuild | null): string {
  if (!result || !("document" in result)) throw new Error(`no document: ${JSON.stringify(result)}`);
  return result.document;
}

describe("the page of a plain script", () => {
  it("escapes closing script tags and keeps the page whole", () => {
    const page = wrapPluginScript("a</SCRIPT>b");
    expect(page.startsWith("<!doctype html>")).toBe(true);
    expect(page).toContain('id="quorvex-plugin-root"');
    expect(page).toContain('<meta name="viewport" content="width=device-width">');
    expect(page.split("<\\/SCRIPT>").length - 1).toBe(1);
    expect(page).not.toContain("</SCRIPT>b");
    const doc = parse(page);
    expect(doc.querySelector("main#quorvex-plugin-root")).not.toBeNull();
    expect(doc.querySelectorAll("script")[1].textContent).toContain("a<\\/SCRIPT>b");
  });

  it("a script opening a comment and a script tag does not swallow the rest of the page", () => {
    const doc = parse(wrapPluginScript('var s="<!--<script>";') + '<p id="after">');
    expect(doc.getElementById("after")).not.toBeNull();
    expect(doc.querySelectorAll("script")).toHaveLength(2);
  });

  it("defines a replaceable QuorvexPlugin whose post reaches the parent", async () => {
    const page = wrapPluginScript('QuorvexPlugin.root.textContent = "hi"; QuorvexPlugin.post("ready", {n: 1});');
    expect(page).toContain("window.QuorvexPlugin =");
    const { window, posted } = runPage(page);
    await tick();
    expect(window.QuorvexPlugin.version).toBe("1.0.0");
    expect(window.document.getElementById("quorvex-plugin-root")!.textContent).toBe("hi");
    expect(posted).toEqual([{ source: "quorvex-plugin", type: "ready", payload: { n: 1 } }]);
    expect(Object.getOwnPropertyDescriptor(window, "QuorvexPlugin")!.writable).toBe(true);
  });
});

describe("inlined script text", () => {
  it.each([
    ["x", undefined, "x\n//-->"],
    ["a</script>b</Script >", undefined, "a<\\/script>b<\\/Script >\n//-->"],
    ["x", pluginSourceName("x\nalert(1)", 0), "x\n//-->\n//# sourceURL=quorvex-plugin-xalert1-0.js"],
    ["", pluginSourceName("url-17/../é_a-b", 3), "\n//-->\n//# sourceURL=quorvex-plugin-url-17_a-b-3.js"],
  ])("%j named %j", (text, name, expected) => {
    expect(inlineScriptText(text, name)).toBe(expected);
  });
});

describe("links and styles of a web tool", () => {
  const base = "https://tool.example/a/index.html";
  it.each([
    ["b.html", base, "https://tool.example/a/b.html"],
    ["../c.png", base, "https://tool.example/c.png"],
    ["/root.js", base, "https://tool.example/root.js"],
    ["https://other.example/x", base, "https://other.example/x"],
    ["#x", base, "#x"],
    ["data:x", base, "data:x"],
    ["blob:y", base, "blob:y"],
    ["javascript:z", base, "javascript:z"],
    ["", base, ""],
    ["b.html", undefined, "b.html"],
    ["../c.png", "", "../c.png"],
    ["b.html", "not a url", "b.html"],
  ])("%j against %j", (link, given, expected) => {
    expect(resolvePluginUrl(link, given)).toBe(expected);
  });

  it("rewrites url() targets quoted alike on both sides, keeping their quotes", () => {
    const css = `a{background:url(img/b.png)} b{background:url("q.png")} c{background:url("m.png')}`;
    expect(rewriteCssUrls(css, base)).toBe(
      `a{background:url(https://tool.example/a/img/b.png)} b{background:url("https://tool.example/a/q.png")} c{background:url("m.png')}`,
    );
    expect(rewriteCssUrls("d{src:URL( 'f.woff' )} e{background:url(data:image/png;base64,AA)}", base)).toBe(
      "d{src:url('https://tool.example/a/f.woff')} e{background:url(data:image/png;base64,AA)}",
    );
    expect(rewriteCssUrls(css)).toBe(css);
  });
});

describe("building a plugin's document", () => {
  it("runs with QuorvexPlugin, the theme and a storage of the page's own", async () => {
    const source = `<p id="out"></p><script>
      var r = {};
      r.theme = QuorvexPlugin.theme;
      r.rootIsPage = QuorvexPlugin.root.className;
      localStorage.setItem("app-theme", "x"); localStorage.removeItem("UI_THEME");
      r.themeKeys = [localStorage.getItem("app-theme"), localStorage.getItem("UI_THEME")];
      localStorage.setItem("a", 1); localStorage.setItem("b", "two");
      r.kept = [localStorage.getItem("a"), localStorage.length, localStorage.key(1), localStorage.key(2)];
      localStorage.removeItem("a");
      r.removed = [localStorage.getItem("a"), localStorage.length];
      localStorage.clear();
      r.cleared = [localStorage.getItem("b"), localStorage.length, localStorage.getItem("app-theme")];
      r.missing = localStorage.getItem("nothing");
      QuorvexPlugin.post("report", r);
    </script>`;
    const { result } = await build({ source }, { theme: "dark" });
    const { window, posted } = runPage(documentOf(result));
    await tick();
    expect(posted).toEqual([
      {
        source: "quorvex-plugin",
        type: "report",
        payload: {
          theme: "dark",
          rootIsPage: "quorvex-plugin-page",
          themeKeys: ["dark", "dark"],
          kept: ["1", 2, "b", null],
          removed: [null, 1],
          cleared: [null, 0, "dark"],
          missing: null,
        },
      },
    ]);
    expect(window.document.documentElement.dataset.theme).toBe("dark");
    expect(window.document.querySelector(".quorvex-plugin-page")!.getAttribute("data-theme")).toBe("dark");
  });

  it("a page made from a script replaces the injected QuorvexPlugin and posts alike", async () => {
    const source = wrapPluginScript('QuorvexPlugin.post("who", {theme: QuorvexPlugin.theme === undefined, root: QuorvexPlugin.root.id})');
    const { result } = await build({ source });
    const { posted } = runPage(documentOf(result));
    await tick();
    expect(posted).toEqual([{ source: "quorvex-plugin", type: "who", payload: { theme: true, root: "quorvex-plugin-root" } }]);
  });

  it("keeps the body without its scripts, and a file plugin's links as written", async () => {
    const source =
      '<html><head><title>t</title><script>var head = 1</script><style>p{background:url(img/p.png)}</style></head>' +
      '<body><a id="a" href="next.html">n</a><img src="i.png"><form action="go"></form><video poster="v.png"></video>' +
      '<script>var body = 2</script><p onclick="x()">p</p></body></html>';
    const { result } = await build({ source });
    const doc = parse(documentOf(result));
    const page = doc.querySelector(".quorvex-plugin-page")!;
    expect(page.querySelectorAll("script")).toHaveLength(0);
    expect(page.querySelector("#a")!.outerHTML).toBe(
      '<a id="a" href="next.html" target="_blank" rel="noreferrer noopener">n</a>',
    );
    expect(
      ["img[src]", "form[action]", "video[poster]"].map((s) => page.querySelector(s)!.getAttributeNames().join()),
    ).toEqual(["src", "action", "poster"]);
    expect(page.querySelector("img")!.getAttribute("src")).toBe("i.png");
    expect([...doc.head.querySelectorAll("style")].map((s) => s.textContent).slice(1)).toEqual(["p{background:url(img/p.png)}"]);
    // The runtime's script, then the page's two in document order with their indexes.
    const scripts = [...doc.querySelectorAll("script")].map((s) => s.textContent ?? "");
    expect(scripts).toHaveLength(3);
    expect(scripts[1]).toBe("var head = 1\n//-->\n//# sourceURL=quorvex-plugin-custom-1-0.js");
    expect(scripts[2]).toBe("var body = 2\n//-->\n//# sourceURL=quorvex-plugin-custom-1-1.js");
    expect(doc.querySelector("title")).toBeNull();
  });

  it("resolves a web tool's attributes and fetched sheets against their own addresses", async () => {
    const pages: Record<string, string> = {
      "https://tool.example/a/index.html":
        '<link rel="preload" href="p.css"><link rel="Alternate StyleSheet" href="css/s.css">' +
        '<img src="i.png"><form action="/go"></form><video poster="../v.png"></video><a href="#top">t</a>',
      "https://tool.example/a/css/s.css": "b{background:url(b.png)} c{content:'</style><p id=x>'}",
    };
    const fetchText = vi.fn(async (address: string) => pages[address]);
    const { result } = await build({ id: "url-1", url: "https://tool.example/a/index.html" }, { fetchText });
    expect(fetchText.mock.calls.map(([a]) => a)).toEqual([
      "https://tool.example/a/index.html",
      "https://tool.example/a/css/s.css",
    ]);
    const doc = parse(documentOf(result));
    expect(doc.getElementById("x")).toBeNull();
    expect(doc.head.querySelectorAll("style")[1].textContent).toBe(
      "b{background:url(https://tool.example/a/css/b.png)} c{content:'<\\/style><p id=x>'}",
    );
    const page = doc.querySelector(".quorvex-plugin-page")!;
    expect([
      page.querySelector("img")!.getAttribute("src"),
      page.querySelector("form")!.getAttribute("action"),
      page.querySelector("video")!.getAttribute("poster"),
      page.querySelector("a")!.getAttribute("href"),
    ]).toEqual(["https://tool.example/a/i.png", "https://tool.example/go", "https://tool.example/v.png", "#top"]);
  });

  const en = { language: "en" };
  it.each([
    ["an empty source", { source: "" }, {}, "插件没有可运行的页面内容。"],
    ["a blank source in English", { source: " \n " }, en, "The plugin has no page source."],
    ["no source and no address", {}, {}, "插件没有可运行的页面内容。"],
    ["a module script", { source: '<p>x</p><script type=" MODULE ">x</script>' }, {},
      "可信插件运行容器暂不支持 module 脚本，请把插件打包为单个普通 JavaScript 文件。"],
    ["a module script in English", { source: '<script type="module" src="m.js"></script>' }, en,
      "Module scripts are not supported by the trusted plugin runtime. Bundle the plugin into one classic JavaScript file."],
  ])("fails for %s", async (_name, plugin, options, message) => {
    const { result, fetchText } = await build(plugin, options);
    expect(result).toEqual({ error: message });
    expect(fetchText).not.toHaveBeenCalled();
  });

  it.each([
    ["the page", "https://t.example/", {}],
    ["a style sheet", "https://t.example/s.css", { "https://t.example/": '<link rel="stylesheet" href="s.css">' }],
    ["a script", "https://t.example/j.js", { "https://t.example/": '<script src="j.js"></script>' }],
  ])("passes the core's text on when %s cannot be fetched", async (_name, failing, pages: Record<string, string>) => {
    const fetchText = vi.fn(async (address: string) =>
      address === failing ? Promise.reject("读取插件失败：HTTP 404 Not Found") : pages[address],
    );
    const { result } = await build({ id: "url-1", url: "https://t.example/" }, { fetchText, language: "en" });
    expect(result).toEqual({ error: "读取插件失败：HTTP 404 Not Found" });
    expect(fetchText.mock.calls.at(-1)?.[0]).toEqual(failing);
  });

  it.each([
    ["a web tool", { url: "https://t.example/a/" }, "https://t.example/a/"],
    ["a page of its own source", { source: "SOURCE", url: "https://t.example/a/" }, ""],
    ["a page of its own source without an address", { source: "SOURCE" }, ""],
  ])("asks for %s's sheets and scripts as its own, and leaves out the ones the core refuses", async (_name, plugin, page) => {
    const source =
      '<link rel="stylesheet" href="https://lan.example/s.css"><link rel="stylesheet" href="https://t.example/ok.css">' +
      '<p id="shown">shown</p><script src="https://lan.example/j.js"></script><script src="https://t.example/ok.js"></script>';
    const texts: Record<string, string | null> = {
      "https://t.example/a/": source,
      "https://lan.example/s.css": null,
      "https://lan.example/j.js": null,
      "https://t.example/ok.css": "p{color:red}",
      "https://t.example/ok.js": "var ok = 1",
    };
    const fetchText = vi.fn(async (address: string) => texts[address]);
    const withSource = plugin.source ? { ...plugin, source } : plugin;
    const { result } = await build({ id: "url-1", ...withSource }, { fetchText });
    const calls = fetchText.mock.calls as unknown as [string, string?][];
    expect(calls.filter(([a]) => a !== "https://t.example/a/")).toEqual([
      ["https://lan.example/s.css", page],
      ["https://t.example/ok.css", page],
      ["https://lan.example/j.js", page],
      ["https://t.example/ok.js", page],
    ]);
    // The page itself is asked for without a page.
    expect(calls.filter(([a]) => a === "https://t.example/a/")).toEqual(plugin.source ? [] : [["https://t.example/a/", undefined]]);
    const doc = parse(documentOf(result));
    expect(doc.getElementById("shown")?.textContent).toBe("shown");
    expect([...doc.head.querySelectorAll("style")].slice(1).map((s) => s.textContent)).toEqual(["p{color:red}"]);
    const scripts = [...doc.querySelectorAll("script")].map((s) => s.textContent ?? "");
    expect(scripts).toHaveLength(2);
    expect(scripts[1].startsWith("var ok = 1\n")).toBe(true);
    expect(scripts[1]).toContain("quorvex-plugin-url-1-1.js");
  });

  it("a build superseded while it fetches stops there, without a result", async () => {
    const pages: Record<string, string> = {
      "https://t.example/": '<link rel="stylesheet" href="s.css"><script src="j.js"></script>',
      "https://t.example/s.css": "p{}",
    };
    let live = true;
    const fetchText = vi.fn(async (address: string) => {
      if (address.endsWith("s.css")) live = false;
      return pages[address];
    });
    const { result } = await build({ url: "https://t.example/" }, { fetchText, current: () => live });
    expect(result).toBeNull();
    expect(fetchText.mock.calls.map(([a]) => a)).toEqual(["https://t.example/", "https://t.example/s.css"]);

    // A failure of a build that is no longer current is not reported either.
    const failing = vi.fn(async () => {
      live = false;
      return Promise.reject("读取插件失败：HTTP 404 Not Found");
    });
    live = true;
    expect((await build({ url: "https://t.example/" }, { fetchText: failing, current: () => live })).result).toBeNull();
  });
});
