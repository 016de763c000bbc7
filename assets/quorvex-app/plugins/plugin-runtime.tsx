// Runs a user plugin's page: built afresh whenever the plugin, the bridge, the language or
// the theme changes, then shown by the shell in a web view and process of its own over the
// plugin's area (kept in place as the area moves), its network lane filtered by the core.
// Its messages come back as a DOM event of the main window. The page never gets the bridge:
// nothing is posted into it and no message of it runs a command. A page the shell ended
// (it stopped responding, or grew too large) leaves the closing text in its place.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import type { PluginPageRect, QuorVexBridge } from "../../index/bridge";
import { pickLanguageText } from "../../tarvo-store/tarvo-store";
import type { WorkspacePlugin } from "../plugin-list";
import { failureText } from "../workspace/failure";
import { buildPluginDocument, pluginMessageEvent, type PluginTheme } from "./plugin-page";

export type PluginBridge = Pick<
  QuorVexBridge,
  "fetchPluginSource" | "showPluginPage" | "placePluginPage" | "closePluginPage" | "onPluginPageMessage" | "onPluginPageClosed"
>;

export const shellUnavailable = "Quorvex desktop shell is unavailable";

export const pluginClosedText = ["插件页面无响应，已关闭", "A plugin page stopped responding and was closed"] as const;

export interface PluginRuntimeProps {
  plugin: WorkspacePlugin;
  bridge: PluginBridge | undefined;
  language: string;
  theme: PluginTheme;
}

type Shown = { build: number; document: string } | { build: number; error: string } | null;

// The host's own layers that may open over the plugin's area: the page in its own view
// would stand above them, so it is hidden while one of them covers any of the area.
const hostLayers = '[role="dialog"], [role="alertdialog"], [role="menu"], [role="listbox"], .page-recovery-notice';

const hidden: PluginPageRect = { x: 0, y: 0, width: 0, height: 0 };

export function pageRect(el: Element): PluginPageRect {
  const r = el.getBoundingClientRect();
  const doc = el.ownerDocument;
  for (const layer of doc.querySelectorAll(hostLayers)) {
    if (el.contains(layer)) continue;
    const o = layer.getBoundingClientRect();
    if (o.width > 0 && o.height > 0 && o.left < r.right && o.right > r.left && o.top < r.bottom && o.bottom > r.top) {
      return hidden;
    }
  }
  return { x: r.left, y: r.top, width: r.width, height: r.height };
}

export function PluginRuntime({ plugin, bridge, language, theme }: PluginRuntimeProps) {
  const [shown, setShown] = useState<Shown>(null);
  const [closed, setClosed] = useState(false);
  const page = useRef<HTMLDivElement>(null);
  const pluginId = useRef(plugin.id);
  pluginId.current = plugin.id;
  const builds = useRef(0);
  const { id, source, url } = plugin;
  const pageTheme: PluginTheme = theme === "dark" ? "dark" : "light";

  useEffect(() => {
    const build = ++builds.current;
    let live = true;
    setShown(null); // the old page goes at once, with everything it held
    setClosed(false);
    const fetchText = async (address: string, from?: string) => {
      if (!bridge) throw shellUnavailable;
      const text = await bridge.fetchPluginSource(address, from);
      if (text === null && from !== undefined) return null;
      return typeof text === "string" ? text : String(text ?? "");
    };
    void buildPluginDocument(
      { id, source, url },
      { theme: pageTheme, language, fetchText, current: () => live },
    ).then((result) => {
      if (live && result) setShown({ build, ...result });
    });
    return () => {
      live = false;
    };
  }, [id, source, url, bridge, language, pageTheme]);

  // The built page is handed to the shell before the next paint, and closed with the view.
  const document = shown && "document" in shown ? shown.document : null;
  const build = shown?.build;
  useLayoutEffect(() => {
    const el = page.current;
    if (document === null || el === null) return;
    if (!bridge) {
      setShown({ build: build ?? 0, error: shellUnavailable });
      return;
    }
    let live = true;
    bridge.showPluginPage(document, url ?? "", pageRect(el)).catch((error: unknown) => {
      if (live) setShown({ build: build ?? 0, error: failureText(error) });
    });
    let last = "";
    const place = () => {
      const rect = pageRect(el);
      const key = `${rect.x},${rect.y},${rect.width},${rect.height}`;
      if (key === last) return;
      last = key;
      bridge.placePluginPage(rect).catch(() => {});
    };
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(place) : null;
    observer?.observe(el);
    // A host layer opening or closing anywhere in the page.
    const layers = new MutationObserver(place);
    layers.observe(el.ownerDocument.body, { childList: true, subtree: true });
    window.addEventListener("resize", place);
    window.addEventListener("scroll", place, true);
    return () => {
      live = false;
      observer?.disconnect();
      layers.disconnect();
      window.removeEventListener("resize", place);
      window.removeEventListener("scroll", place, true);
      bridge.closePluginPage().catch(() => {});
    };
  }, [document, build, bridge, url]);

  useEffect(() => {
    if (!bridge) return;
    const offMessage = bridge.onPluginPageMessage(({ type, payload }) => {
      window.dispatchEvent(new CustomEvent(pluginMessageEvent, { detail: { pluginId: pluginId.current, type, payload } }));
    });
    const offClosed = bridge.onPluginPageClosed(() => setClosed(true));
    return () => {
      offMessage();
      offClosed();
    };
  }, [bridge]);

  return (
    <div className="plugin-runtime">
      {shown && "error" in shown ? (
        <div className="plugin-failure" role="alert">
          <strong>{pickLanguageText(language, "插件载入失败", "Plugin could not be loaded")}</strong>
          <p>{shown.error}</p>
        </div>
      ) : null}
      <div className="plugin-area" aria-busy={shown === null}>
        {shown === null ? (
          <p className="plugin-loading">{pickLanguageText(language, "正在载入插件…", "Loading plugin…")}</p>
        ) : null}
        {document !== null && closed ? (
          <p className="plugin-closed" role="status">
            {pickLanguageText(language, pluginClosedText[0], pluginClosedText[1])}
          </p>
        ) : null}
        {document !== null && !closed ? (
          <div
            key={build}
            ref={page}
            className="plugin-frame"
            role="document"
            aria-label={pickLanguageText(language, plugin.nameZh, plugin.nameEn)}
          />
        ) : null}
      </div>
    </div>
  );
}
