// The extension sections of the preferences page (hosting, plugins, shortcuts, about) and the
// state they keep at page level, so it lives on while the user switches sections.
import type { QuorVexBridge } from "../index/bridge";
import { type DesktopSettings, type Language, pickLanguageText } from "../tarvo-store/tarvo-store";
import type { SettingsUpdate } from "./use-desktop-settings";

export type ExtraSectionId = "hosting" | "plugins" | "shortcuts" | "about";

export interface PreferencesPageContext {
  api: QuorVexBridge;
  settings: DesktopSettings;
  update: SettingsUpdate;
  language: Language;
}

// Held by the page for as long as it is open.
export type PreferencesExtras = Record<string, never>;

// Called once by the page, at its top level.
export function usePreferencesExtras(_page: PreferencesPageContext): PreferencesExtras {
  return {};
}

export function ExtraSection(props: PreferencesPageContext & { id: ExtraSectionId; extras: PreferencesExtras }) {
  return (
    <section className="preferences-section" data-section={props.id}>
      <p>{pickLanguageText(props.language, "此部分尚未构建", "This section is not built yet")}</p>
    </section>
  );
}
