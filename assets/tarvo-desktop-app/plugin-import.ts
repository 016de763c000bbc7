// A workspace plugin entry made from a chosen file (an HTML page, a script or a manifest) or
// from a typed web address. The entries are only stored here; the main window runs them.
import type { WorkspacePlugin } from "../quorvex-app/plugin-list";
import { wrapPluginScript } from "../quorvex-app/plugins/plugin-page";

export const pluginFileAccept = ".html,.htm,.js,.json,text/html,text/javascript,application/json";
export const exampleWebToolUrl = "https://example.com/tool";

export type TextPick = (zh: string, en: string) => string;
export type PluginMade = { plugin: WorkspacePlugin } | { error: string };

const finalExtension = /\.(?:html|htm|js|json)$/i;

export function pluginNameFromFile(fileName: string): string {
  return fileName.replace(finalExtension, "");
}

// An absolute http(s) address, or the text that refuses it (the parser's own, or ours).
function webAddress(text: string, t: TextPick): { url: URL } | { error: string } {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return { error: t(`地址格式无效：${text || "（空）"}`, `Not a valid address: ${text || "(empty)"}`) };
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") {
    return { error: t("只支持 HTTP(S) 地址", "Only HTTP(S) URLs are supported") };
  }
  return { url };
}

const filled = (value: unknown): string | undefined => (typeof value === "string" && value !== "" ? value : undefined);

function fromManifest(text: string, fileName: string, id: string, t: TextPick): PluginMade {
  const name = pluginNameFromFile(fileName);
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch (error) {
    const detail = error instanceof Error ? error.message : String(error);
    return { error: t(`插件清单 ${fileName} 不是有效的 JSON（${detail}）`, `The plugin manifest ${fileName} is not valid JSON (${detail})`) };
  }
  const manifest = (typeof parsed === "object" && parsed !== null ? parsed : {}) as Record<string, unknown>;
  const title = filled(manifest.name) ?? filled(manifest.nameZh) ?? name;
  const url = filled(manifest.url);
  // A manifest's address is opened by the main window like a web tool's, so it passes the
  // same check: a "javascript:" or "file:" address never becomes a plugin.
  if (url !== undefined) {
    const checked = webAddress(url, t);
    if ("error" in checked) return checked;
  }
  const html = filled(manifest.html);
  const script = filled(manifest.script);
  const plugin: WorkspacePlugin = {
    id,
    nameZh: filled(manifest.nameZh) ?? title,
    nameEn: filled(manifest.nameEn) ?? filled(manifest.name) ?? title,
    kind: url !== undefined ? "url" : "html",
    enabled: true,
    source: html ?? (script !== undefined ? wrapPluginScript(script) : ""),
  };
  if (url !== undefined) plugin.url = url;
  return { plugin };
}

export function pluginFromFile(fileName: string, text: string, now: number, t: TextPick): PluginMade {
  const name = pluginNameFromFile(fileName);
  const id = `custom-${now}`;
  if (/\.json$/i.test(fileName)) return fromManifest(text, fileName, id, t);
  const source = /\.js$/i.test(fileName) ? wrapPluginScript(text) : text;
  return { plugin: { id, nameZh: name, nameEn: name, kind: "html", enabled: true, source } };
}

export function pluginFromWebAddress(text: string, now: number, t: TextPick): PluginMade {
  const checked = webAddress(text, t);
  if ("error" in checked) return checked;
  const { url } = checked;
  return { plugin: { id: `url-${now}`, nameZh: url.hostname, nameEn: url.hostname, kind: "url", enabled: true, url: url.href } };
}
