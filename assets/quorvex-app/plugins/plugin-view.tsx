// The view of one user plugin: its header, the way to the plugin list in the preferences
// window, and the plugin's page below.
import { useState } from "react";
import type { QuorVexBridge } from "../../index/bridge";
import { pickLanguageText } from "../../tarvo-store/tarvo-store";
import type { WorkspacePlugin } from "../plugin-list";
import { failureText } from "../workspace/failure";
import type { PluginTheme } from "./plugin-page";
import { PluginRuntime, shellUnavailable, type PluginBridge } from "./plugin-runtime";

export interface PluginViewProps {
  plugin: WorkspacePlugin;
  bridge: (PluginBridge & Pick<QuorVexBridge, "showPreferencesWindow">) | undefined;
  language: string;
  theme: PluginTheme;
}

export function PluginView({ plugin, bridge, language, theme }: PluginViewProps) {
  const t = (zh: string, en: string) => pickLanguageText(language, zh, en);
  const [failure, setFailure] = useState<string | null>(null);
  const manage = () => {
    setFailure(null);
    (bridge ? bridge.showPreferencesWindow("plugins") : Promise.reject(shellUnavailable)).catch((error: unknown) => setFailure(failureText(error)));
  };
  return (
    <section className="plugin-view" aria-label={t("插件工作台", "Plugin workbench")}>
      <header className="plugin-view-header">
        <div className="plugin-view-title">
          <span className="plugin-view-kicker">PLUGIN / TRUSTED RUNTIME</span>
          <h2>{t(plugin.nameZh, plugin.nameEn)}</h2>
        </div>
        <button type="button" className="plugin-view-manage" onClick={manage}>
          {t("管理插件", "Manage plugins")}
        </button>
      </header>
      {failure !== null ? (
        <p className="plugin-view-error" role="alert">
          {failure}
        </p>
      ) : null}
      <PluginRuntime plugin={plugin} bridge={bridge} language={language} theme={theme} />
    </section>
  );
}
