// The shared parts of the preferences page: the page's context and state, and the layout
// pieces every section is built from (a block of rows, a row, a switch). Imports no section.
import { type ReactNode, useId } from "react";

import type { QuorVexBridge } from "../index/bridge";
import type { DesktopSettings, Language } from "../tarvo-store/tarvo-store";
import type { SectionId, WorkbenchPreferences } from "./preferences-logic";
import type { SettingsUpdate } from "./use-desktop-settings";
import type { SystemFontEntry } from "./watermark-font";

export type T = (zh: string, en: string) => string;

export interface PreferencesPageContext {
  api: QuorVexBridge;
  settings: DesktopSettings;
  update: SettingsUpdate;
  language: Language;
}

export interface PageState extends PreferencesPageContext {
  t: T;
  launchNote: string;
  changeLaunchAtLogin: (enabled: boolean) => Promise<void>;
  paused: boolean;
  changePaused: (paused: boolean) => Promise<void>;
  fonts: SystemFontEntry[];
  fontStatus: string;
  scanFonts: () => Promise<void>;
  chooseFont: (family: string) => Promise<void>;
  importFont: (file: File) => Promise<void>;
  cleanupStatus: string;
  cleanNow: () => Promise<void>;
  workbench: WorkbenchPreferences;
  changeWorkbench: (changes: Partial<WorkbenchPreferences>) => void;
  showSection: (id: SectionId) => void;
}

export function Block({ title, note, children }: { title: string; note?: string; children: ReactNode }) {
  return (
    <section className="preferences-block">
      <header className="preferences-block-header">
        <h2 className="preferences-block-title">{title}</h2>
        {note && <p className="preferences-block-note">{note}</p>}
      </header>
      <div className="preferences-rows">{children}</div>
    </section>
  );
}

// A row: its title (a label of `htmlFor` when given), an optional note and its controls.
export function Row({
  title,
  note,
  htmlFor,
  titleId,
  children,
}: {
  title: ReactNode;
  note?: ReactNode;
  htmlFor?: string;
  titleId?: string;
  children?: ReactNode;
}) {
  return (
    <div className="preferences-row">
      <div className="preferences-row-text">
        {htmlFor ? (
          <label className="preferences-row-title" htmlFor={htmlFor} id={titleId}>
            {title}
          </label>
        ) : (
          <span className="preferences-row-title" id={titleId}>
            {title}
          </span>
        )}
        {note ? <span className="preferences-row-note">{note}</span> : null}
      </div>
      {children === undefined ? null : <div className="preferences-row-control">{children}</div>}
    </div>
  );
}

export function Switch({ checked, label, onChange, disabled }: { checked: boolean; label: string; onChange: (on: boolean) => void; disabled?: boolean }) {
  return (
    <button
      type="button"
      role="switch"
      className="panel-switch"
      aria-checked={checked}
      aria-label={label}
      disabled={disabled}
      onClick={() => onChange(!checked)}
    >
      <span className="panel-switch-knob" />
    </button>
  );
}

export const useFieldId = (name: string) => `${useId()}-${name}`;
