import { describe, expect, it } from "vitest";

import { wrapPluginScript } from "../quorvex-app/plugins/plugin-page";
import { pluginFromFile, pluginFromWebAddress, pluginNameFromFile } from "../tarvo-desktop-app/plugin-import";

const zh = (a: string) => a;
const en = (_a: string, b: string) => b;
const now = 1765000000123;

// The runtime's own message for an unparsable JSON text or address.
const parseMessage = (text: string) => {
  try {
    JSON.parse(text);
  } catch (error) {
    return (error as Error).message;
  }
  throw new Error("parsed");
};
// The refusal names what was given, in the interface's language.
const urlMessage = (text: string) => `地址格式无效：${text || "（空）"}`;

describe("plugin names from file names", () => {
  it.each([
    ["tool.js", "tool"],
    ["page.HTM", "page"],
    ["Page.Html", "Page"],
    ["manifest.JSON", "manifest"],
    ["a.html.js", "a.html"],
    ["notes.txt", "notes.txt"],
    ["html", "html"],
    [".js", ""],
  ])("%s gives %j", (file, want) => expect(pluginNameFromFile(file)).toBe(want));
});

describe("a plugin from a file", () => {
  // [file, text, the entry's expected fields]
  const cases: [string, string, Record<string, unknown>][] = [
    ["page.HTM", "<h1>x</h1>", { nameZh: "page", nameEn: "page", kind: "html", source: "<h1>x</h1>" }],
    ["tool.js", "a</SCRIPT>b", { nameZh: "tool", nameEn: "tool", kind: "html", source: wrapPluginScript("a</SCRIPT>b") }],
    [
      "m.json",
      JSON.stringify({ nameZh: "工具", url: "https://t.example.org/x" }),
      { nameZh: "工具", nameEn: "工具", kind: "url", url: "https://t.example.org/x", source: "" },
    ],
    ["m.json", JSON.stringify({ name: "N", nameZh: "中", html: "<p>h</p>" }), { nameZh: "中", nameEn: "N", kind: "html", source: "<p>h</p>" }],
    ["m.json", JSON.stringify({ nameEn: "E", script: "go()" }), { nameZh: "m", nameEn: "E", kind: "html", source: wrapPluginScript("go()") }],
    ["Tools.Json", JSON.stringify({ name: "N", html: "<p>h</p>", script: "ignored()" }), { nameZh: "N", nameEn: "N", kind: "html", source: "<p>h</p>" }],
    ["m.json", "{}", { nameZh: "m", nameEn: "m", kind: "html", source: "" }],
    // Values that are no text, and a manifest that is no object, count as missing.
    ["m.json", JSON.stringify({ name: 5, url: 7, html: true }), { nameZh: "m", nameEn: "m", kind: "html", source: "" }],
    ["list.json", "[1]", { nameZh: "list", nameEn: "list", kind: "html", source: "" }],
    ["m.json", "null", { nameZh: "m", nameEn: "m", kind: "html", source: "" }],
  ];
  it.each(cases)("%s holding %s", (file, text, want) => {
    const made = pluginFromFile(file, text, now, zh);
    expect(made).toEqual({ plugin: { id: `custom-${now}`, enabled: true, ...want } });
  });

  it("escapes a closing script tag of any case in a script's page", () => {
    const made = pluginFromFile("tool.js", "a</SCRIPT>b</script >c", now, zh);
    const source = "plugin" in made ? (made.plugin.source ?? "") : "";
    expect(source).toContain("a<\\/SCRIPT>b<\\/script >c");
    expect(source).toContain('id="quorvex-plugin-root"');
    expect(source).not.toMatch(/<\/script>b/i);
  });

  it.each([
    ["bad.json", "{", zh, `插件清单 bad.json 不是有效的 JSON（${parseMessage("{")}）`],
    ["Bad.JSON", "{", en, `The plugin manifest Bad.JSON is not valid JSON (${parseMessage("{")})`],
    ["m2.json", JSON.stringify({ url: "javascript:alert(1)" }), zh, "只支持 HTTP(S) 地址"],
    ["m2.json", JSON.stringify({ url: "file:///etc/passwd", html: "<p>x</p>" }), en, "Only HTTP(S) URLs are supported"],
    ["m3.JSON", JSON.stringify({ url: "not a url" }), zh, urlMessage("not a url")],
  ])("refuses %s holding %s", (file, text, t, error) => {
    expect(pluginFromFile(file, text, now, t)).toEqual({ error });
  });
});

describe("a plugin from a web address", () => {
  it.each([
    ["https://Tools.Example.org/a?b", "tools.example.org", "https://tools.example.org/a?b"],
    ["http://127.0.0.1:8080", "127.0.0.1", "http://127.0.0.1:8080/"],
    ["  https://x.example/p q ", "x.example", "https://x.example/p%20q"],
  ])("%s", (text, host, url) => {
    expect(pluginFromWebAddress(text, now, zh)).toEqual({
      plugin: { id: `url-${now}`, nameZh: host, nameEn: host, kind: "url", enabled: true, url },
    });
  });

  it.each([
    ["ftp://x", zh, "只支持 HTTP(S) 地址"],
    ["javascript:alert(1)", en, "Only HTTP(S) URLs are supported"],
    ["data:text/html,<p>", zh, "只支持 HTTP(S) 地址"],
    ["example.com/tool", zh, urlMessage("example.com/tool")],
    ["", zh, urlMessage("")],
  ])("refuses %j", (text, t, error) => expect(pluginFromWebAddress(text, now, t)).toEqual({ error }));
});
