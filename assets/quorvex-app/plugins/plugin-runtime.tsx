// Runs a user plugin's page in a sandboxed frame: built afresh whenever the plugin, the
// bridge, the language or the theme changes, shown only as the frame's srcdoc (a frame
// that leaves that document is made again with it), its messages
// passed on as a DOM event of the main window. The frame never gets the bridge: nothing
// is posted into it and no message of it runs a command.
import { useEffect, useRef, useState } from "react";
import type { QuorVexBridge } from "../../index/bridge";
import { pickLanguageText } from "../../tarvo-store/tarvo-store";
import type { WorkspacePlugin } from "../plugin-list";
import { acceptPluginMessage, buildPluginDocument, pluginMessageEvent, type PluginTheme } from "./plugin-page";

// Scripts, forms and new windows; never same-origin rights or navigation of the host.
export const pluginFrameSandbox = "allow-scripts allow-forms allow-popups";

export type PluginBridge = Pick<QuorVexBridge, "fetchPluginSource">;

export const shellUnavailable = "Quorvex desktop shell is unavailable";

export interface PluginRuntimeProps {
  plugin: WorkspacePlugin;
  bridge: PluginBridge | undefined;
  language: string;
  theme: PluginTheme;
}

type Shown = { build: number; document: string } | { build: number; error: string } | null;

export function PluginRuntime({ plugin, bridge, language, theme }: PluginRuntimeProps) {
  const [shown, setShown] = useState<Shown>(null);
  const frame = useRef<HTMLIFrameElement>(null);
  const pluginId = useRef(plugin.id);
  pluginId.current = plugin.id;
  const builds = useRef(0);
  // Each mount of the frame loads its document once; a further load means the page sent
  // the frame elsewhere, and the frame is made again from the plugin's document.
  const [mount, setMount] = useState(0);
  const loads = useRef(0);
  const { id, source, url } = plugin;
  const pageTheme: PluginTheme = theme === "dark" ? "dark" : "light";

  useEffect(() => {
    const build = ++builds.current;
    let live = true;
    setShown(null); // the old page goes at once, with everything it held
    loads.current = 0;
    const fetchText = async (address: string, page?: string) => {
      if (!bridge) throw shellUnavailable;
      const text = await bridge.fetchPluginSource(address, page);
      if (text === null && page !== undefined) return null;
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

  useEffect(() => {
    const onMessage = (event: MessageEvent) => {
      if (!acceptPluginMessage(event, frame.current?.contentWindow)) return;
      const { type, payload } = event.data as { type?: unknown; payload?: unknown };
      window.dispatchEvent(new CustomEvent(pluginMessageEvent, { detail: { pluginId: pluginId.current, type, payload } }));
    };
    window.addEventListener("message", onMessage);
    return () => window.removeEventListener("message", onMessage);
  }, []);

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
        {shown && "document" in shown ? (
          <iframe
            key={`${shown.build}:${mount}`}
            ref={frame}
            onLoad={() => {
              loads.current += 1;
              if (loads.current > 1) {
                loads.current = 0;
                setMount((m) => m + 1);
              }
            }}
            className="plugin-frame"
            sandbox={pluginFrameSandbox}
            srcDoc={shown.document}
            title={pickLanguageText(language, plugin.nameZh, plugin.nameEn)}
          />
        ) : null}
      </div>
    </div>
  );
}
