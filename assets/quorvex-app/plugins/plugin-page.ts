// A user plugin's page as the text of the document the shell shows in its own web view: the page of a plain
// script, link and style resolution against a web tool's address, and the document the
// runtime builds from a plugin's page. Nothing here touches the host document.
import type { WorkspacePlugin } from "../plugin-list";
import { failureText } from "../workspace/failure";

export type PluginTheme = "light" | "dark";

export const pluginMessageSource = "quorvex-plugin";
export const pluginMessageEvent = "quorvex:plugin-message";
export const pluginRootId = "quorvex-plugin-root";
export const pluginPageClass = "quorvex-plugin-page";

// A script's text made safe to stand between <script> and </script>. A "</script" inside
// would end the element early. A "<!--" followed by "<script" puts the HTML parser in its
// double-escaped state, where the closing tag no longer ends the script; the closing
// "-->" line (a JavaScript comment) returns the parser to plain script data.
export function inlineScriptText(text: string, sourceName?: string): string {
  const lines = [text.replace(/<\/(script)/gi, "<\\/$1"), "//-->"];
  if (sourceName !== undefined) lines.push(`//# sourceURL=${sourceName}`);
  return lines.join("\n");
}

// The debugger's name of a plugin's script; the id is reduced so that a stored id holding
// a line break cannot end the comment it stands in.
export function pluginSourceName(id: string, index: number): string {
  return `quorvex-plugin-${id.replace(/[^A-Za-z0-9_-]/g, "")}-${index}.js`;
}

const postBody = `function (type, payload) { parent.postMessage({ source: "${pluginMessageSource}", type: type, payload: payload }, "*"); }`;

// The page made from a plain script file. QuorvexPlugin is assigned to window, so a later
// definition replaces it.
export function wrapPluginScript(script: string): string {
  const define = `window.QuorvexPlugin = { version: "1.0.0", root: document.getElementById("${pluginRootId}"), post: ${postBody} };`;
  return [
    "<!doctype html>",
    '<html><head><meta charset="utf-8"><meta name="viewport" content="width=device-width">',
    `<style>html, body, #${pluginRootId} { height: 100%; margin: 0; font-family: system-ui, -apple-system, "Segoe UI", sans-serif; color: #172033; background: #f7f9fc; }</style>`,
    `</head><body><main id="${pluginRootId}"></main>`,
    `<script>${inlineScriptText(define)}</script>`,
    `<script>${inlineScriptText(script)}</script>`,
    "</body></html>",
  ].join("\n");
}

const unresolved = ["#", "data:", "blob:", "javascript:"];

// A link of a plugin page resolved against the page's address; kept as written without an
// address, when empty, for fragments and for inline or script links.
export function resolvePluginUrl(link: string, base?: string): string {
  if (!base || link === "" || unresolved.some((p) => link.startsWith(p))) return link;
  try {
    return new URL(link, base).href;
  } catch {
    return link;
  }
}

// Every url(...) of a style sheet resolved against its address, quotes kept; a target
// quoted differently on its two sides matches none of the three forms and stays.
export function rewriteCssUrls(css: string, base?: string): string {
  if (!base) return css;
  return css.replace(
    /url\(\s*(?:"([^"]*)"|'([^']*)'|([^'")]*?))\s*\)/gi,
    (_whole, double?: string, single?: string, bare?: string) => {
      const quote = double !== undefined ? '"' : single !== undefined ? "'" : "";
      const target = double ?? single ?? bare ?? "";
      return `url(${quote}${resolvePluginUrl(target, base)}${quote})`;
    },
  );
}

// A fetched style sheet cannot end its inline style element early.
const inlineStyleText = (css: string) => css.replace(/<\/(style)/gi, "<\\/$1");

function baseStyle(theme: PluginTheme): string {
  const [background, color] = theme === "dark" ? ["#0b1220", "#e6eef8"] : ["#fff", "#172033"];
  return [
    `html, body { margin: 0; min-height: 100%; background: ${background}; color-scheme: ${theme}; }`,
    `.${pluginPageClass} { display: flow-root; box-sizing: border-box; width: 100%; min-height: 100vh; overflow: visible; background: ${background}; color: ${color}; }`,
  ].join("\n");
}

// QuorvexPlugin and the page's own storage. A key naming the theme reads the current
// theme and cannot be written; other keys live in this frame's memory alone.
function runtimeScript(theme: PluginTheme): string {
  return `(function () {
  var theme = ${JSON.stringify(theme)};
  var root = document.getElementById("${pluginRootId}") || document.querySelector(".${pluginPageClass}");
  window.QuorvexPlugin = { version: "1.0.0", root: root, theme: theme, post: ${postBody} };
  var values = new Map();
  var isTheme = function (key) { return /theme/i.test(key); };
  var shim = {
    getItem: function (key) { key = String(key); if (isTheme(key)) return theme; return values.has(key) ? values.get(key) : null; },
    setItem: function (key, value) { key = String(key); if (!isTheme(key)) values.set(key, String(value)); },
    removeItem: function (key) { key = String(key); if (!isTheme(key)) values.delete(key); },
    clear: function () { values.clear(); },
    key: function (index) { var keys = Array.from(values.keys()); return index >= 0 && index < keys.length ? keys[index] : null; }
  };
  Object.defineProperty(shim, "length", { get: function () { return values.size; } });
  Object.defineProperty(window, "localStorage", { configurable: true, value: shim });
})();`;
}

export type PluginBuild = { document: string } | { error: string };

export interface BuildOptions {
  theme: PluginTheme;
  language?: string;
  // The page itself without `page`; a sheet or script with its page's address ("" for a
  // page of none), answered null when the core refuses the address: it is left out.
  fetchText: (address: string, page?: string) => Promise<string | null>;
  // Asked before every step; a build that is no longer current stops without a result.
  current: () => boolean;
}

const texts = {
  empty: ["插件没有可运行的页面内容。", "The plugin has no page source."],
  module: [
    "可信插件运行容器暂不支持 module 脚本，请把插件打包为单个普通 JavaScript 文件。",
    "Module scripts are not supported by the trusted plugin runtime. Bundle the plugin into one classic JavaScript file.",
  ],
} as const;

// Thrown by a step of a build that is no longer current.
class Superseded extends Error {}

const relTokens = (el: Element) => (el.getAttribute("rel") ?? "").toLowerCase().split(/\s+/);

// The frame's document for a plugin: its page (fetched for a web tool), its styles inlined
// with resolved url()s, its body without scripts and with resolved links, QuorvexPlugin and
// the page storage, then its scripts inlined in order. Fetches run one after another in
// document order. Answers null when the build was superseded.
export async function buildPluginDocument(
  plugin: Pick<WorkspacePlugin, "id" | "source" | "url">,
  options: BuildOptions,
): Promise<PluginBuild | null> {
  const { theme, fetchText, current } = options;
  const en = options.language === "en";
  const say = (pair: readonly [string, string]) => (en ? pair[1] : pair[0]);
  const step = () => {
    if (!current()) throw new Superseded();
  };
  const fetchStep = async (address: string, page?: string) => {
    step();
    const text = await fetchText(address, page);
    step();
    return text;
  };

  try {
    step();
    const source = plugin.source ? plugin.source : plugin.url ? await fetchStep(plugin.url) : "";
    const pageAddress = plugin.source ? "" : (plugin.url ?? "");
    if (typeof source !== "string" || source.trim() === "") throw new Error(say(texts.empty));

    const page = new DOMParser().parseFromString(source, "text/html");
    const base = plugin.url || undefined;

    step();
    const styles = [baseStyle(theme)];
    for (const style of page.querySelectorAll("style")) styles.push(rewriteCssUrls(style.textContent ?? "", base));
    for (const link of page.querySelectorAll("link[href]")) {
      if (!relTokens(link).includes("stylesheet")) continue;
      const address = resolvePluginUrl(link.getAttribute("href") ?? "", base);
      const css = await fetchStep(address, pageAddress);
      if (css !== null) styles.push(rewriteCssUrls(css, address));
    }

    step();
    const container = page.createElement("div");
    container.className = pluginPageClass;
    container.dataset.theme = theme;
    const body = page.body.cloneNode(true) as HTMLElement;
    for (const script of body.querySelectorAll("script")) script.remove();
    container.append(...body.childNodes);
    for (const name of ["src", "href", "action", "poster"]) {
      for (const el of container.querySelectorAll(`[${name}]`)) {
        el.setAttribute(name, resolvePluginUrl(el.getAttribute(name) ?? "", base));
      }
    }
    for (const a of container.querySelectorAll("a[href], area[href]")) {
      a.setAttribute("target", "_blank");
      a.setAttribute("rel", "noreferrer noopener");
    }

    step();
    const scripts: string[] = [];
    const found = [...page.querySelectorAll("script")];
    // A module anywhere fails the build before anything is fetched for it.
    if (found.some((s) => (s.getAttribute("type") ?? "").trim().toLowerCase() === "module")) {
      throw new Error(say(texts.module));
    }
    for (const [index, script] of found.entries()) {
      const text = script.hasAttribute("src")
        ? await fetchStep(resolvePluginUrl(script.getAttribute("src") ?? "", base), pageAddress)
        : (script.textContent ?? "");
      if (text !== null) scripts.push(inlineScriptText(text, pluginSourceName(plugin.id, index)));
    }

    step();
    const themeAttr = `data-theme="${theme}"`;
    const document = [
      "<!doctype html>",
      `<html ${themeAttr}><head><meta charset="utf-8"><meta name="viewport" content="width=device-width">`,
      ...styles.map((css) => `<style>${inlineStyleText(css)}</style>`),
      "</head><body>",
      container.outerHTML,
      `<script>${inlineScriptText(runtimeScript(theme))}</script>`,
      ...scripts.map((text) => `<script>${text}</script>`),
      "</body></html>",
    ].join("\n");
    return { document };
  } catch (error) {
    if (error instanceof Superseded) return null;
    if (!current()) return null;
    return { error: failureText(error) };
  }
}
