// The two desktop records every window shares through local storage: the desktop
// settings (floating results, clipboard, saving, watch tasks, shortcuts, quick preset)
// and the main window's preferences. Loading lays the fields both records hold over the
// settings and repairs what is out of range; saving copies them back. Nothing is cached:
// every call reads storage afresh, so all windows see the last write.
import type { WatchTask, WatermarkSettings } from "./record-types";

export type { WatchTask };

export const desktopSettingsKey = "quorvex.desktop.tarvo-settings.v1";
export const desktopPreferencesKey = "quorvex.desktopPreferences.v1";
export const settingsChangedEvent = "quorvex:settings-changed";
export const interfaceTypographyEvent = "quorvex:interface-typography";

export type Language = "zh" | "en";
export type Appearance = "system" | "light" | "dark";
export type ColorTheme = "graphite" | "mist" | "violet" | "green" | "white";
export type UpdateCheckFrequency = "startup" | "daily" | "weekly" | "never";
export type FloatingCorner = "bottom-right" | "bottom-left" | "top-right" | "top-left";

const appearances: readonly Appearance[] = ["system", "light", "dark"];
const colorThemes: readonly ColorTheme[] = ["graphite", "mist", "violet", "green", "white"];
const frequencies: readonly UpdateCheckFrequency[] = ["startup", "daily", "weekly", "never"];

export interface InterfaceTypography {
  interfaceFontScale: number;
  interfaceFontFamily: string;
  interfaceFontId: string;
}

export interface QuickPreset {
  mode: "auto" | "manual";
  quality: number;
  scale: number;
  format: "keep" | "jpeg" | "png" | "webp";
  stripMetadata: boolean;
  preventLarger: boolean;
  targetSizeKb: number;
}

// The floating window's text watermark: the text fields of the main window's watermark.
export type FloatingWatermark = Pick<
  WatermarkSettings,
  "text" | "fontFamily" | "fontScale" | "color" | "opacity" | "rotation" | "density" | "shadow" | "shadowBlur" | "shadowColor"
>;

export interface DesktopSettings extends InterfaceTypography {
  language: Language;
  appearance: Appearance;
  colorTheme: ColorTheme;
  updateCheckFrequency: UpdateCheckFrequency;
  launchAtLogin: boolean;
  showMenubarIcon: boolean;
  showInTaskbarDock: boolean;
  clipboardOptimiser: boolean;
  clipboardExcludeOffice: boolean;
  clipboardExcludedApps: string[];
  clipboardImageData: boolean;
  clipboardImageFiles: boolean;
  keepClipboardResults: boolean;
  filePlacement: "same-folder" | "fixed-folder";
  outputFolder: string;
  outputSuffix: string;
  renameTemplate: string;
  preserveDates: boolean;
  autoCleanupEnabled: boolean;
  autoCleanupAmount: number;
  autoCleanupUnit: "hours" | "days" | "months";
  stripMetadata: boolean;
  preserveColorProfile: boolean;
  enableDropZone: boolean;
  dropZoneAtCursor: boolean;
  autoCopyDropResults: boolean;
  batchThreshold: number;
  enableFloatingResults: boolean;
  allowFloatingCapture: boolean;
  floatingStyle: string;
  floatingLayout: string;
  floatingDisplayMode: string;
  floatingMaxResults: number;
  floatingClickThrough: boolean;
  floatingCorner: FloatingCorner;
  floatingWidth: number;
  floatingHeight: number;
  floatingCornerRadius: number;
  floatingSurfaceVersion: number;
  floatingActions: string[];
  floatingWatermark: FloatingWatermark;
  autoHideResults: boolean;
  autoHideSeconds: number;
  followCursorScreen: boolean;
  showCopyClearButtons: boolean;
  hideTooltips: boolean;
  watchFolders: string[];
  watchProfiles: WatchTask[];
  pauseAutomaticOptimisations: boolean;
  shortcutsEnabled: boolean;
  shortcutToggleDropzone: string;
  shortcutOptimiseClipboard: string;
  shortcutShowMain: string;
  shortcutShowGallery: string;
  shortcutUploadCurrent: string;
  preset: QuickPreset;
}

export interface DesktopPreferences extends InterfaceTypography {
  exportMode: "same-folder" | "fixed-folder" | "overwrite";
  exportSuffix: string;
  exportFolder: string;
  renameTemplate: string;
  confirmOverwrite: boolean;
  preventLarger: boolean;
  theme: Appearance;
  colorTheme: ColorTheme;
  density: "auto" | "compact" | "comfortable";
  minimizeToTray: boolean;
  showInTaskbarDock: boolean;
  allowFloatingCapture: boolean;
  launchAtStartup: boolean;
  dockLayout: "compact" | "full";
  shortcutsEnabled: boolean;
  shortcutShow: string;
  shortcutPaste: string;
  shortcutDock: string;
  shortcutGallery: string;
  shortcutUpload: string;
  clipboardWatcherEnabled: boolean;
  clipboardExcludeOffice: boolean;
  clipboardExcludedApps: string[];
  autoCopyDropResults: boolean;
  autoCheckUpdates: boolean;
  updateCheckFrequency: UpdateCheckFrequency;
  language: Language;
}

type Json = Record<string, unknown>;
type ReadStorage = Pick<Storage, "getItem">;
type ReadWriteStorage = Pick<Storage, "getItem" | "setItem">;

const defaultTypography = (): InterfaceTypography => ({
  interfaceFontScale: 110,
  interfaceFontFamily: "",
  interfaceFontId: "",
});

export function defaultQuickPreset(): QuickPreset {
  return { mode: "auto", quality: 86, scale: 100, format: "keep", stripMetadata: true, preventLarger: true, targetSizeKb: 0 };
}

const defaultFloatingWatermark = (): FloatingWatermark => ({
  text: "Quorvex",
  fontFamily: "Microsoft YaHei",
  fontScale: 4.5,
  color: "#ffffff",
  opacity: 28,
  rotation: -28,
  density: 55,
  shadow: true,
  shadowBlur: 7,
  shadowColor: "#000000",
});

const defaultFloatingActions = () => ["downscale", "undo", "quality", "copy-file", "upload", "save"];
// Default lists of earlier versions: a record still holding one gets today's default.
const earlierFloatingActions = ["downscale,watermark,undo,copy,preview,reveal", "downscale,undo,quality,copy,upload,save"];

const defaultShortcuts = {
  shortcutToggleDropzone: "CommandOrControl+Alt+D",
  shortcutOptimiseClipboard: "CommandOrControl+Alt+V",
  shortcutShowMain: "CommandOrControl+Alt+P",
  shortcutShowGallery: "CommandOrControl+Alt+L",
  shortcutUploadCurrent: "CommandOrControl+Alt+U",
};

// Each settings shortcut and its name in the preferences record.
const shortcutMirror = [
  ["shortcutToggleDropzone", "shortcutDock"],
  ["shortcutOptimiseClipboard", "shortcutPaste"],
  ["shortcutShowMain", "shortcutShow"],
  ["shortcutShowGallery", "shortcutGallery"],
  ["shortcutUploadCurrent", "shortcutUpload"],
] as const;

export function defaultDesktopSettings(): DesktopSettings {
  return {
    language: "zh",
    appearance: "system",
    colorTheme: "graphite",
    ...defaultTypography(),
    updateCheckFrequency: "startup",
    launchAtLogin: false,
    showMenubarIcon: true,
    showInTaskbarDock: true,
    clipboardOptimiser: true,
    clipboardExcludeOffice: true,
    clipboardExcludedApps: [],
    clipboardImageData: true,
    clipboardImageFiles: true,
    keepClipboardResults: false,
    filePlacement: "same-folder",
    outputFolder: "",
    outputSuffix: "-quorvex",
    renameTemplate: "{name}{suffix}",
    preserveDates: true,
    autoCleanupEnabled: false,
    autoCleanupAmount: 7,
    autoCleanupUnit: "days",
    stripMetadata: true,
    preserveColorProfile: true,
    enableDropZone: true,
    dropZoneAtCursor: false,
    autoCopyDropResults: false,
    batchThreshold: 30,
    enableFloatingResults: true,
    allowFloatingCapture: false,
    floatingStyle: "immersive",
    floatingLayout: "compact",
    floatingDisplayMode: "list",
    floatingMaxResults: 5,
    floatingClickThrough: false,
    floatingCorner: "bottom-right",
    floatingWidth: 320,
    floatingHeight: 230,
    floatingCornerRadius: 24,
    floatingSurfaceVersion: 2,
    floatingActions: defaultFloatingActions(),
    floatingWatermark: defaultFloatingWatermark(),
    autoHideResults: true,
    autoHideSeconds: 10,
    followCursorScreen: true,
    showCopyClearButtons: true,
    hideTooltips: false,
    watchFolders: [],
    watchProfiles: [],
    pauseAutomaticOptimisations: false,
    shortcutsEnabled: true,
    ...defaultShortcuts,
    preset: defaultQuickPreset(),
  };
}

export function defaultDesktopPreferences(): DesktopPreferences {
  return {
    ...defaultTypography(),
    exportMode: "same-folder",
    exportSuffix: "-quorvex",
    exportFolder: "",
    renameTemplate: "{name}{suffix}",
    confirmOverwrite: true,
    preventLarger: true,
    theme: "system",
    colorTheme: "graphite",
    density: "auto",
    minimizeToTray: true,
    showInTaskbarDock: true,
    allowFloatingCapture: false,
    launchAtStartup: false,
    dockLayout: "compact",
    shortcutsEnabled: true,
    shortcutShow: "CommandOrControl+Alt+P",
    shortcutPaste: "CommandOrControl+Alt+V",
    shortcutDock: "CommandOrControl+Alt+D",
    shortcutGallery: "CommandOrControl+Alt+L",
    shortcutUpload: "CommandOrControl+Alt+U",
    clipboardWatcherEnabled: true,
    clipboardExcludeOffice: true,
    clipboardExcludedApps: [],
    autoCopyDropResults: false,
    autoCheckUpdates: true,
    updateCheckFrequency: "startup",
    language: "zh",
  };
}

export const isRecord = (value: unknown): value is Json =>
  value !== null && typeof value === "object" && !Array.isArray(value);

// The stored object under `key`: {} when the key is missing, null when the text is not
// JSON or not an object.
export function readStoredObject(storage: ReadStorage, key: string): Json | null {
  let text: string | null;
  try {
    text = storage.getItem(key);
  } catch {
    return null;
  }
  if (text === null) return {};
  try {
    const value: unknown = JSON.parse(text);
    return isRecord(value) ? value : null;
  } catch {
    return null;
  }
}

// Writes JSON under `key`; a full or refused storage is logged, never thrown at the caller.
export function writeStoredJson(storage: Pick<Storage, "setItem">, key: string, value: unknown): boolean {
  try {
    storage.setItem(key, JSON.stringify(value));
    return true;
  } catch (error) {
    console.warn(`Could not write ${key}:`, error);
    return false;
  }
}

const listed = <T extends string>(values: readonly T[], value: unknown): value is T =>
  typeof value === "string" && (values as readonly string[]).includes(value);

// The first candidate that passes `valid`, else the fallback.
function firstValid<T>(valid: (v: unknown) => v is T, fallback: T, ...candidates: unknown[]): T {
  for (const c of candidates) if (valid(c)) return c;
  return fallback;
}

const isBoolean = (v: unknown): v is boolean => typeof v === "boolean";
const isAccelerator = (v: unknown): v is string => typeof v === "string" && v !== "";
const isList = (v: unknown): v is unknown[] => Array.isArray(v);

export function cleanExcludedApps(value: unknown): string[] {
  if (!Array.isArray(value)) return [];
  const seen = new Set<string>();
  const out: string[] = [];
  for (const entry of value) {
    if (typeof entry !== "string") continue;
    const name = entry.trim();
    const folded = name.toLowerCase();
    if (name === "" || seen.has(folded)) continue;
    seen.add(folded);
    out.push(name);
  }
  return out;
}

export function makeId(): string {
  return `${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 8)}`;
}

export function clampFloatingCornerRadius(value: unknown): number {
  if (typeof value !== "number" || !Number.isFinite(value)) return 24;
  return Math.min(28, Math.max(0, Math.round(value)));
}

export function floatingMaskImage(width: number, height: number, radius: number): string {
  if (!(Number.isFinite(width) && width > 0 && Number.isFinite(height) && height > 0)) return "none";
  const r = Math.min(clampFloatingCornerRadius(radius), width / 2, height / 2);
  const svg =
    `<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="${height}" viewBox="0 0 ${width} ${height}">` +
    `<rect width="${width}" height="${height}" rx="${r}" ry="${r}" fill="white"/></svg>`;
  return `url("data:image/svg+xml,${encodeURIComponent(svg)}")`;
}

export function formatByteSize(bytes?: number | null): string {
  if (typeof bytes !== "number" || !Number.isFinite(bytes)) return "—";
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1048576) return `${(bytes / 1024).toFixed(bytes < 10240 ? 1 : 0)} KB`;
  return `${(bytes / 1048576).toFixed(2)} MB`;
}

export function baseName(path: string): string {
  const last = path.split(/[/\\]/).pop() ?? "";
  return last === "" ? path : last;
}

export function formatToMime(format: string): string {
  return format === "keep" ? "keep" : `image/${format}`;
}

export function applyQuickPresetMode(preset: QuickPreset): QuickPreset {
  return preset.mode === "auto" ? { ...preset, quality: 86, scale: 100, format: "keep" } : { ...preset };
}

export function pickLanguageText<T>(language: string, zh: T, en: T): T {
  return language === "zh" ? zh : en;
}

// Typography

const fontIdPattern = /^quorvex-ui-[0-9a-f]{64}$/;
const fontFallbackStack = 'system-ui, -apple-system, BlinkMacSystemFont, "Segoe UI", "Microsoft YaHei", sans-serif';

export function normaliseInterfaceTypography(value?: unknown): InterfaceTypography {
  const v = isRecord(value) ? value : {};
  const scale = v.interfaceFontScale;
  const family = v.interfaceFontFamily;
  const id = v.interfaceFontId;
  return {
    interfaceFontScale: typeof scale === "number" && Number.isFinite(scale) && scale >= 90 && scale <= 150 ? scale : 110,
    // Control characters would break the CSS text this family is written into.
    interfaceFontFamily:
      typeof family === "string" && family.length <= 200 && !/[\u0000-\u001f\u007f]/.test(family) ? family.trim() : "",
    interfaceFontId: typeof id === "string" && fontIdPattern.test(id) ? id : "",
  };
}

export function interfaceFontFamilyValue(family: string, fontId?: string): string {
  if (family === "") return fontFallbackStack;
  return `${JSON.stringify(fontId || family)}, ${fontFallbackStack}`;
}

const typographyFields = ["interfaceFontScale", "interfaceFontFamily", "interfaceFontId"] as const;

function typographyOf(record: Json): Json {
  const out: Json = {};
  for (const f of typographyFields) if (f in record) out[f] = record[f];
  return out;
}

// The typography of DS with DP laid over it, repaired.
function mergedTypography(ds: Json, dp: Json): InterfaceTypography {
  return normaliseInterfaceTypography({ ...typographyOf(ds), ...typographyOf(dp) });
}

export function loadInterfaceTypography(storage: ReadStorage = localStorage): InterfaceTypography {
  return mergedTypography(readStoredObject(storage, desktopSettingsKey) ?? {}, readStoredObject(storage, desktopPreferencesKey) ?? {});
}

export function saveInterfaceTypography(value: unknown, target: Window = window): InterfaceTypography {
  const repaired = normaliseInterfaceTypography(value);
  const storage = target.localStorage;
  // An unreadable record is replaced by one holding only the typography.
  for (const key of [desktopPreferencesKey, desktopSettingsKey]) {
    writeStoredJson(storage, key, { ...(readStoredObject(storage, key) ?? {}), ...repaired });
  }
  target.dispatchEvent(new CustomEvent(interfaceTypographyEvent));
  target.dispatchEvent(new CustomEvent(settingsChangedEvent));
  return repaired;
}

// Desktop settings

function repairQuickPreset(stored: unknown): QuickPreset {
  const preset = { ...defaultQuickPreset(), ...(isRecord(stored) ? stored : {}) } as QuickPreset;
  if (preset.mode !== "manual") preset.mode = "auto";
  if (!listed(["keep", "jpeg", "png", "webp"], preset.format)) preset.format = "keep";
  return preset;
}

// Tasks of records older than the watch-task list: one per watched folder, built with a
// fixed key order so that every load gives the same text (the restarter compares it).
function migrateWatchFolders(ds: Json, preset: QuickPreset): WatchTask[] {
  if (!Array.isArray(ds.watchFolders)) return [];
  const nonEmpty = (v: unknown, fallback: string) => (typeof v === "string" && v !== "" ? v : fallback);
  const tasks: WatchTask[] = [];
  ds.watchFolders.forEach((folder: unknown, index: number) => {
    if (typeof folder !== "string") return;
    tasks.push({
      id: `migrated-${index}`,
      name: baseName(folder),
      enabled: true,
      inputFolder: folder,
      inputFolders: [],
      outputFolder:
        ds.filePlacement === "fixed-folder" ? (typeof ds.outputFolder === "string" ? ds.outputFolder : "") : "@same-folder",
      outputSuffix: nonEmpty(ds.outputSuffix, "-quorvex"),
      renameTemplate: nonEmpty(ds.renameTemplate, "{name}{suffix}"),
      mode: preset.mode === "auto" ? "balanced" : "manual",
      quality: preset.quality,
      scale: preset.scale,
      format: formatToMime(preset.format),
      resize: false,
      resizeMode: "shrink",
      maxWidth: 1920,
      maxHeight: 1920,
      stripMetadata: preset.stripMetadata,
      preventLarger: preset.preventLarger,
      onlyWhenNeeded: false,
      notifyOnComplete: true,
      showFloatingResult: false,
    });
  });
  return tasks;
}

// A stored number as the window size: at least `min`, `fallback` for 0 or not a number.
function floatingSize(stored: unknown, min: number, fallback: number): number {
  const n = Number(stored);
  return Math.max(min, Number.isFinite(n) && n !== 0 ? n : fallback);
}

function floatingActionsOf(stored: unknown): string[] {
  if (!Array.isArray(stored) || earlierFloatingActions.includes(stored.join(","))) return defaultFloatingActions();
  return stored.slice(0, 6);
}

function repairDesktopSettings(ds: Json, dp: Json): DesktopSettings {
  const defaults = defaultDesktopSettings();
  const preset = repairQuickPreset(ds.preset);
  const dpLanguage = typeof dp.language === "string" && dp.language !== "" ? dp.language : undefined;
  const record = { ...defaults, ...ds } as DesktopSettings;
  Object.assign(record, {
    language: dpLanguage === "en" || (dpLanguage === undefined && ds.language === "en") ? "en" : "zh",
    appearance: firstValid((v): v is Appearance => listed(appearances, v), defaults.appearance, dp.theme, ds.appearance),
    colorTheme: firstValid((v): v is ColorTheme => listed(colorThemes, v), defaults.colorTheme, dp.colorTheme, ds.colorTheme),
    ...mergedTypography(ds, dp),
    updateCheckFrequency: firstValid(
      (v): v is UpdateCheckFrequency => listed(frequencies, v),
      dp.autoCheckUpdates === false ? "never" : "startup",
      dp.updateCheckFrequency,
      ds.updateCheckFrequency,
    ),
    showInTaskbarDock: firstValid(isBoolean, defaults.showInTaskbarDock, dp.showInTaskbarDock, ds.showInTaskbarDock),
    clipboardOptimiser: firstValid(isBoolean, defaults.clipboardOptimiser, ds.clipboardOptimiser, dp.clipboardWatcherEnabled),
    clipboardExcludeOffice: firstValid(isBoolean, true, dp.clipboardExcludeOffice, ds.clipboardExcludeOffice),
    clipboardExcludedApps: cleanExcludedApps(Array.isArray(dp.clipboardExcludedApps) ? dp.clipboardExcludedApps : ds.clipboardExcludedApps),
    renameTemplate: ds.renameTemplate === "" ? defaults.renameTemplate : record.renameTemplate,
    autoCopyDropResults: firstValid(isBoolean, false, dp.autoCopyDropResults, ds.autoCopyDropResults),
    allowFloatingCapture: firstValid(isBoolean, false, dp.allowFloatingCapture, ds.allowFloatingCapture),
    floatingWidth: floatingSize(ds.floatingWidth, 280, 320),
    floatingHeight: floatingSize(ds.floatingHeight, 220, 230),
    floatingCornerRadius:
      ds.floatingSurfaceVersion !== 2 && ds.floatingCornerRadius === 10 ? 24 : clampFloatingCornerRadius(ds.floatingCornerRadius),
    floatingSurfaceVersion: 2,
    floatingActions: floatingActionsOf(ds.floatingActions),
    floatingWatermark: { ...defaultFloatingWatermark(), ...(isRecord(ds.floatingWatermark) ? ds.floatingWatermark : {}) },
    watchProfiles: Array.isArray(ds.watchProfiles) ? ds.watchProfiles.filter(isRecord) : migrateWatchFolders(ds, preset),
    watchFolders: firstValid(isList, [], ds.watchFolders),
    pauseAutomaticOptimisations: false,
    shortcutsEnabled: firstValid(isBoolean, true, dp.shortcutsEnabled, ds.shortcutsEnabled),
    preset,
  });
  for (const [field, mirror] of shortcutMirror) {
    record[field] = firstValid(isAccelerator, defaultShortcuts[field], dp[mirror], ds[field]);
  }
  return record;
}

export function loadDesktopSettings(storage: ReadWriteStorage = localStorage): DesktopSettings {
  const ds = readStoredObject(storage, desktopSettingsKey);
  if (ds === null) return defaultDesktopSettings();
  // An unreadable preferences record must not reset the settings: the next save would
  // then overwrite the user's record with the defaults.
  const dp = readStoredObject(storage, desktopPreferencesKey) ?? {};
  if (ds.pauseAutomaticOptimisations === true) {
    // A pause never outlives the session; only this one field is written back.
    writeStoredJson(storage, desktopSettingsKey, { ...ds, pauseAutomaticOptimisations: false });
  }
  return repairDesktopSettings(ds, dp);
}

// The shared fields of a settings record under their preferences names.
function preferencesMirror(record: DesktopSettings): Json {
  const mirror: Json = {
    language: record.language,
    theme: record.appearance,
    colorTheme: record.colorTheme,
    ...normaliseInterfaceTypography(record),
    autoCheckUpdates: record.updateCheckFrequency !== "never",
    updateCheckFrequency: record.updateCheckFrequency,
    showInTaskbarDock: record.showInTaskbarDock,
    allowFloatingCapture: record.allowFloatingCapture,
    clipboardWatcherEnabled: record.clipboardOptimiser,
    clipboardExcludeOffice: record.clipboardExcludeOffice,
    clipboardExcludedApps: record.clipboardExcludedApps,
    autoCopyDropResults: record.autoCopyDropResults,
    shortcutsEnabled: record.shortcutsEnabled,
  };
  for (const [field, name] of shortcutMirror) mirror[name] = record[field];
  return mirror;
}

export function saveDesktopSettings(record: DesktopSettings, target: Window = window): void {
  const storage = target.localStorage;
  writeStoredJson(storage, desktopSettingsKey, record);
  const dp = readStoredObject(storage, desktopPreferencesKey);
  if (dp !== null) writeStoredJson(storage, desktopPreferencesKey, { ...dp, ...preferencesMirror(record) });
  target.dispatchEvent(new CustomEvent(settingsChangedEvent, { detail: record }));
}

// Calls `handler` with the record on every change made in this window or another one;
// answers the function that ends the subscription.
export function subscribeDesktopSettings(
  handler: (settings: DesktopSettings) => void,
  target: Window = window,
): () => void {
  const onChanged = (e: Event) => {
    const detail = (e as CustomEvent<DesktopSettings | null>).detail;
    handler(isRecord(detail) ? detail : loadDesktopSettings(target.localStorage));
  };
  const onStorage = (e: StorageEvent) => {
    if (e.key === null || e.key === desktopSettingsKey || e.key === desktopPreferencesKey) {
      handler(loadDesktopSettings(target.localStorage));
    }
  };
  target.addEventListener(settingsChangedEvent, onChanged);
  target.addEventListener("storage", onStorage);
  return () => {
    target.removeEventListener(settingsChangedEvent, onChanged);
    target.removeEventListener("storage", onStorage);
  };
}

export function loadDesktopPreferences(storage: ReadWriteStorage = localStorage): DesktopPreferences {
  const dp = readStoredObject(storage, desktopPreferencesKey);
  const defaults = defaultDesktopPreferences();
  if (dp === null) return defaults;
  const settings = loadDesktopSettings(storage);
  const frequency = firstValid(
    (v): v is UpdateCheckFrequency => listed(frequencies, v),
    dp.autoCheckUpdates === false ? "never" : "startup",
    dp.updateCheckFrequency,
  );
  return {
    ...defaults,
    ...dp,
    clipboardWatcherEnabled: settings.clipboardOptimiser,
    autoCopyDropResults: settings.autoCopyDropResults,
    clipboardExcludeOffice: settings.clipboardExcludeOffice,
    clipboardExcludedApps: settings.clipboardExcludedApps,
    ...loadInterfaceTypography(storage),
    colorTheme: listed(colorThemes, dp.colorTheme) ? dp.colorTheme : "graphite",
    updateCheckFrequency: frequency,
    autoCheckUpdates: frequency !== "never",
    dockLayout: dp.dockLayout === "full" ? "full" : "compact",
    language: dp.language === "en" ? "en" : "zh",
  };
}
