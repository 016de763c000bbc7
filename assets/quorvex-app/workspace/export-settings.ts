// Where and under which names the workspace writes its results: the export fields of the
// desktop preferences, mirrored into the workspace state.
import {
  desktopPreferencesKey,
  readStoredObject,
  writeStoredJson,
  type DesktopPreferences,
} from "../../tarvo-store/tarvo-store";

export type ExportSettings = Pick<
  DesktopPreferences,
  "exportMode" | "exportSuffix" | "exportFolder" | "renameTemplate" | "confirmOverwrite"
>;

export type ExportMode = ExportSettings["exportMode"];

export function exportSettingsFrom(preferences: DesktopPreferences): ExportSettings {
  return {
    exportMode: preferences.exportMode,
    exportSuffix: preferences.exportSuffix,
    exportFolder: preferences.exportFolder,
    renameTemplate: preferences.renameTemplate,
    confirmOverwrite: preferences.confirmOverwrite,
  };
}

// Lays the changed fields over the stored preferences record; an unreadable record is
// replaced by the changed fields alone (its reader falls back to the defaults for the rest).
export function storeDesktopPreferences(
  patch: Partial<DesktopPreferences>,
  storage: Pick<Storage, "getItem" | "setItem"> = localStorage,
): void {
  const stored = readStoredObject(storage, desktopPreferencesKey) ?? {};
  writeStoredJson(storage, desktopPreferencesKey, { ...stored, ...patch });
}
