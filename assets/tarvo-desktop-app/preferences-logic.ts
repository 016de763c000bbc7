// The preferences page's small rules: which sections exist, how typed numbers are held in
// range, the action-button list edits, the workbench record and the watermark font list.
import {
  clampFloatingCornerRadius,
  type DesktopPreferences,
  desktopPreferencesKey,
  isRecord,
  readStoredObject,
  writeStoredJson,
} from "../tarvo-store/tarvo-store";
import { cleanupAgeSeconds } from "./floating-logic";
import type { SystemFontEntry } from "./watermark-font";

export { cleanupAgeSeconds, clampFloatingCornerRadius };

// What "clean now" reports: the count, then each folder the core left alone and why.
export function cleanupReport(answer: unknown, tl: (zh: string, en: string) => string): string {
  const record = isRecord(answer) ? answer : {};
  const deleted = typeof record.deleted === "number" ? record.deleted : 0;
  const skipped = Array.isArray(record.skipped) ? record.skipped.filter((s): s is string => typeof s === "string") : [];
  return [tl(`已删除 ${deleted} 张到期结果图`, `Deleted ${deleted} expired result(s)`), ...skipped].join(tl("；", "; "));
}

export const sectionIds = [
  "general",
  "workbench",
  "images",
  "files",
  "clipboard",
  "dropzone",
  "zones",
  "floating",
  "hosting",
  "plugins",
  "shortcuts",
  "about",
] as const;

export type SectionId = (typeof sectionIds)[number];

export function isSectionId(value: unknown): value is SectionId {
  return typeof value === "string" && (sectionIds as readonly string[]).includes(value);
}

// The section a "tray:action" id asks for, or null when the id is not meant for this page.
export function sectionForTrayAction(action: unknown): SectionId | null {
  if (action === "image_host_settings") return "hosting";
  const prefix = "preferences_section:";
  if (typeof action !== "string" || !action.startsWith(prefix)) return null;
  const id = action.slice(prefix.length);
  return isSectionId(id) ? id : null;
}

// A typed field's number; null for text that is no number (an empty field included).
function numberOf(value: unknown): number | null {
  if (typeof value === "number") return Number.isFinite(value) ? value : null;
  if (typeof value !== "string" || value.trim() === "") return null;
  const n = Number(value);
  return Number.isFinite(n) ? n : null;
}

export function clampTargetSizeKb(value: unknown): number {
  const n = numberOf(value);
  return n === null ? 0 : Math.min(102_400, Math.max(0, n));
}

// A value that may not fall under `min`; a field that is no number reads as `min`.
export function atLeast(min: number, value: unknown): number {
  const n = numberOf(value);
  return n === null ? min : Math.max(min, n);
}

export const clampCleanupAmount = (value: unknown) => atLeast(1, value);
export const clampAutoHideSeconds = (value: unknown) => atLeast(1, value);
export const clampBatchThreshold = (value: unknown) => atLeast(2, value);

export function clampResultLimit(value: unknown): number {
  const n = numberOf(value);
  return n === null ? 1 : Math.min(20, Math.max(1, n));
}

// Action buttons: at most six, in the user's order.
export const maxActions = 6;

function swap(list: readonly string[], a: number, b: number): string[] {
  const next = [...list];
  if (a < 0 || b < 0 || a >= next.length || b >= next.length) return next;
  [next[a], next[b]] = [next[b], next[a]];
  return next;
}

export const moveActionEarlier = (list: readonly string[], index: number) => swap(list, index, index - 1);
export const moveActionLater = (list: readonly string[], index: number) => swap(list, index, index + 1);
export const removeAction = (list: readonly string[], id: string) => list.filter((entry) => entry !== id);
export const appendAction = (list: readonly string[], id: string) => [...list, id].slice(0, maxActions);

// The main window's export settings the workbench section edits.
export type WorkbenchPreferences = Pick<
  DesktopPreferences,
  "exportMode" | "exportSuffix" | "exportFolder" | "renameTemplate" | "confirmOverwrite"
>;

export function defaultWorkbenchPreferences(): WorkbenchPreferences {
  return {
    exportMode: "same-folder",
    exportSuffix: "-quorvex",
    exportFolder: "",
    renameTemplate: "{name}{suffix}",
    confirmOverwrite: true,
  };
}

const exportModes: readonly string[] = ["same-folder", "fixed-folder", "overwrite"];

// The stored record's workbench fields over the defaults; a field of the wrong kind keeps
// its default, and a text that is not a JSON object gives the defaults alone.
export function readWorkbenchPreferences(storage: Pick<Storage, "getItem">): WorkbenchPreferences {
  const stored = readStoredObject(storage, desktopPreferencesKey) ?? {};
  const out = defaultWorkbenchPreferences();
  if (typeof stored.exportMode === "string" && exportModes.includes(stored.exportMode)) {
    out.exportMode = stored.exportMode as WorkbenchPreferences["exportMode"];
  }
  if (typeof stored.exportSuffix === "string") out.exportSuffix = stored.exportSuffix;
  if (typeof stored.exportFolder === "string") out.exportFolder = stored.exportFolder;
  if (typeof stored.renameTemplate === "string") out.renameTemplate = stored.renameTemplate;
  if (typeof stored.confirmOverwrite === "boolean") out.confirmOverwrite = stored.confirmOverwrite;
  return out;
}

// Merges the changes into the page's copy and writes the stored record, read afresh so the
// main window's other fields survive, with the new copy over it. Answers the new copy.
// Nothing is announced: other windows see the storage change.
export function writeWorkbenchPreferences(
  storage: Pick<Storage, "getItem" | "setItem">,
  page: WorkbenchPreferences,
  changes: Partial<WorkbenchPreferences>,
): WorkbenchPreferences {
  const next = { ...page, ...changes };
  const fresh = readStoredObject(storage, desktopPreferencesKey);
  writeStoredJson(storage, desktopPreferencesKey, { ...(isRecord(fresh) ? fresh : {}), ...next });
  return next;
}

export interface ImportedFontEntry {
  family: string;
}

const interfaceFontPrefix = "quorvex-ui-";

// The watermark's font list (system fonts, then the imported fonts that are not interface
// fonts) and the number of distinct families among every system and imported font.
export function watermarkFontList(
  system: unknown,
  imported: unknown,
): { fonts: SystemFontEntry[]; familyCount: number } {
  const systemFonts = (Array.isArray(system) ? system : []).filter(
    (f): f is SystemFontEntry => isRecord(f) && typeof f.family === "string" && typeof f.path === "string",
  );
  const importedFonts = (Array.isArray(imported) ? imported : []).filter(
    (f): f is ImportedFontEntry => isRecord(f) && typeof f.family === "string",
  );
  const fonts: SystemFontEntry[] = systemFonts.map((f) => ({
    family: f.family,
    path: f.path,
    faceIndex: typeof f.faceIndex === "number" ? f.faceIndex : 0,
  }));
  for (const f of importedFonts) {
    if (!f.family.startsWith(interfaceFontPrefix)) fonts.push({ family: f.family, path: "", faceIndex: 0 });
  }
  const families = new Set([...systemFonts, ...importedFonts].map((f) => f.family));
  return { fonts, familyCount: families.size };
}

// The font select's families: the current one first, then the list's other families sorted.
export function watermarkFontChoices(current: string, fonts: readonly { family: string }[]): string[] {
  const others = [...new Set(fonts.map((f) => f.family))].filter((f) => f !== current && f !== "");
  others.sort((a, b) => a.localeCompare(b));
  return [current, ...others];
}

export const fontFileAccept = ".ttf,.otf,.ttc,.woff,.woff2,font/ttf,font/otf";

// The family an imported font file gets: its name without folders and font extension.
export function importedFontFamily(fileName: string): string {
  const name = fileName.replace(/^.*[\\/]/, "");
  const family = name.replace(/\.(ttf|otf|ttc|woff2?)$/i, "");
  return family === "" ? name : family;
}
