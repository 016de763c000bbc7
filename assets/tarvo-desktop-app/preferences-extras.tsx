// The extension sections of the preferences page (hosting, plugins, shortcuts, about) and the
// state they keep at page level, so it lives on while the user switches sections.
import { useState } from "react";

import "./preferences-extras.css";

import { useWorkspacePlugins } from "../quorvex-app/plugin-holding";
import { type Language, pickLanguageText } from "../tarvo-store/tarvo-store";
import { AboutSection, type UpdateState, useUpdateCheck } from "./preferences-about";
import { HostingSection, type HostingState, useHostingForm } from "./preferences-hosting";
import { type PluginsState, PluginsSection } from "./preferences-plugins";
import { ShortcutsSection, type ShortcutsState, useShortcutRegistration } from "./preferences-shortcuts";
import type { PreferencesPageContext } from "./preferences-parts";

export type ExtraSectionId = "hosting" | "plugins" | "shortcuts" | "about";

// Held by the page for as long as it is open.
export interface PreferencesExtras {
  hosting: HostingState;
  plugins: PluginsState;
  shortcuts: ShortcutsState;
  updates: UpdateState;
}

const picker = (language: Language) => (zh: string, en: string) => pickLanguageText(language, zh, en);

// Called once by the page, at its top level: the upload form loads in the turn after start,
// the plugin list is written back, and the shortcuts are registered at start and on change.
export function usePreferencesExtras(page: PreferencesPageContext): PreferencesExtras {
  const t = picker(page.language);
  const hosting = useHostingForm(page.api, t);
  const [list, setList] = useWorkspacePlugins();
  const [pluginStatus, setPluginStatus] = useState("");
  const shortcuts = useShortcutRegistration(page.api, page.settings);
  const updates = useUpdateCheck(page.api, t);
  return { hosting, plugins: { list, setList, status: pluginStatus, setStatus: setPluginStatus }, shortcuts, updates };
}

export function ExtraSection(props: PreferencesPageContext & { id: ExtraSectionId; extras: PreferencesExtras }) {
  const { id, extras, api, settings, update, language } = props;
  const t = picker(language);
  return (
    <section className="preferences-section preferences-extra" data-section={id}>
      {id === "hosting" && <HostingSection hosting={extras.hosting} t={t} />}
      {id === "plugins" && <PluginsSection plugins={extras.plugins} api={api} language={language} t={t} />}
      {id === "shortcuts" && <ShortcutsSection shortcuts={extras.shortcuts} settings={settings} update={update} platform={api.platform} t={t} />}
      {id === "about" && <AboutSection updates={extras.updates} api={api} settings={settings} update={update} t={t} />}
    </section>
  );
}
