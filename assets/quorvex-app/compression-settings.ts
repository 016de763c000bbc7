// The main window's compression record, its presets, the interface's copy of the upload
// target and the folder-watch task record. Stored records are laid over their defaults
// when read, so older or partial records load whole.
import {
  isRecord,
  loadDesktopSettings,
  makeId,
  readStoredObject,
  saveDesktopSettings,
  writeStoredJson,
} from "../tarvo-store/tarvo-store";
import type { BatchRenameRequest, WatchTask, WatermarkSettings } from "../tarvo-store/record-types";

export type { BatchRenameRequest, WatchTask, WatermarkSettings };

export const compressionSettingsKey = "quorvex.compressionSettings.v2";
export const customPresetsKey = "quorvex.customPresets.v1";
export const activePresetKey = "quorvex.activePreset.v1";
export const uploadSettingsKey = "quorvex.uploadSettings.v1";
// The watch-task editor's draft.
export const watcherDraftKey = "quorvex.watcherSettings.v1";

export type CompressionMode = "auto" | "lossless" | "balanced" | "small" | "manual";

export interface CompressionSettings {
  mode: CompressionMode;
  quality: number;
  scale: number;
  targetSizeKb: number;
  format: string;
  resize: boolean;
  width: number;
  height: number;
  lockRatio: boolean;
  stripMetadata: boolean;
  preventLarger: boolean;
  watermark: WatermarkSettings;
}

export interface CompressionPreset {
  id: string;
  name: string;
  custom?: boolean;
  settings: CompressionSettings;
}

export type UploadProvider = "s3" | "r2" | "oss" | "ftp" | "sftp" | "webdav";

export interface UploadSettings {
  provider: UploadProvider;
  endpoint: string;
  bucket: string;
  region: string;
  accessKey: string;
  username: string;
  port: number;
  remotePath: string;
  publicBaseUrl: string;
  keyPath: string;
  pathStyle: boolean;
}

export interface UploadTarget {
  settings: UploadSettings;
  secret: string;
}

type Json = Record<string, unknown>;
type ReadStorage = Pick<Storage, "getItem">;
type WriteStorage = Pick<Storage, "setItem">;
type ReadWriteStorage = Pick<Storage, "getItem" | "setItem">;

export function defaultWatermarkSettings(): WatermarkSettings {
  return {
    enabled: false,
    kind: "text",
    text: "Quorvex",
    imageDataUrl: "",
    imageName: "",
    imageScale: 18,
    blindStrength: 3,
    layout: "tile",
    fontFamily: "Microsoft YaHei",
    fontScale: 4.5,
    color: "#ffffff",
    opacity: 28,
    rotation: -28,
    density: 55,
    positionX: 82,
    positionY: 88,
    shadow: true,
    shadowBlur: 7,
    shadowColor: "#000000",
  };
}

export function defaultCompressionSettings(): CompressionSettings {
  return {
    mode: "lossless",
    quality: 92,
    scale: 100,
    targetSizeKb: 0,
    format: "keep",
    resize: false,
    width: 1920,
    height: 1080,
    lockRatio: true,
    stripMetadata: true,
    preventLarger: true,
    watermark: defaultWatermarkSettings(),
  };
}

export function builtInPresets(): CompressionPreset[] {
  const preset = (id: string, name: string, mode: CompressionMode, quality: number, scale: number): CompressionPreset => ({
    id,
    name,
    settings: { ...defaultCompressionSettings(), mode, quality, scale },
  });
  return [
    preset("lossless", "无损优先", "lossless", 92, 100),
    preset("balanced", "智能平衡", "balanced", 82, 100),
    preset("small", "更小体积", "small", 45, 75),
  ];
}

export function mergeCompressionSettings(value: unknown): CompressionSettings {
  if (!isRecord(value)) return defaultCompressionSettings();
  return {
    ...defaultCompressionSettings(),
    ...value,
    watermark: { ...defaultWatermarkSettings(), ...(isRecord(value.watermark) ? value.watermark : {}) },
  } as CompressionSettings;
}

// The JSON value under `key`: undefined when missing or not JSON.
function readStoredJson(storage: ReadStorage, key: string): unknown {
  try {
    const text = storage.getItem(key);
    return text === null ? undefined : JSON.parse(text);
  } catch {
    return undefined;
  }
}

export function loadCompressionSettings(storage: ReadStorage = localStorage): CompressionSettings {
  return mergeCompressionSettings(readStoredJson(storage, compressionSettingsKey));
}

export function saveCompressionSettings(settings: CompressionSettings, storage: WriteStorage = localStorage): void {
  writeStoredJson(storage, compressionSettingsKey, settings);
}

const copySettings = (settings: CompressionSettings): CompressionSettings => ({
  ...settings,
  watermark: { ...settings.watermark },
});

// The usable custom presets of a stored list (local storage or the application profile):
// an entry without a settings object cannot be applied, so it is left out.
export function customPresetsFrom(list: unknown): CompressionPreset[] {
  if (!Array.isArray(list)) return [];
  return list
    .filter((entry): entry is Json => isRecord(entry) && entry.custom === true && isRecord(entry.settings))
    .map((entry) => ({ ...entry, settings: mergeCompressionSettings(entry.settings) }) as CompressionPreset);
}

export function loadCompressionPresets(storage: ReadStorage = localStorage): CompressionPreset[] {
  return [...builtInPresets(), ...customPresetsFrom(readStoredJson(storage, customPresetsKey))];
}

export function saveCustomPresets(presets: CompressionPreset[], storage: WriteStorage = localStorage): void {
  writeStoredJson(
    storage,
    customPresetsKey,
    presets.filter((p) => p.custom === true),
  );
}

export function loadActivePresetId(storage: ReadStorage = localStorage): string {
  let id: string | null = null;
  try {
    id = storage.getItem(activePresetKey);
  } catch {
    id = null;
  }
  return id === null || id === "" ? "current" : id;
}

export function saveActivePresetId(id: string, storage: WriteStorage = localStorage): void {
  try {
    storage.setItem(activePresetKey, id);
  } catch (error) {
    console.warn(`Could not write ${activePresetKey}:`, error);
  }
}

function deepEqual(a: unknown, b: unknown): boolean {
  if (Object.is(a, b)) return true;
  if (Array.isArray(a) || Array.isArray(b)) {
    return Array.isArray(a) && Array.isArray(b) && a.length === b.length && a.every((v, i) => deepEqual(v, b[i]));
  }
  if (!isRecord(a) || !isRecord(b)) return false;
  const keys = new Set([...Object.keys(a), ...Object.keys(b)]);
  for (const k of keys) if (!deepEqual(a[k], b[k])) return false;
  return true;
}

export function settingsEqual(a: CompressionSettings, b: CompressionSettings): boolean {
  return deepEqual(a, b);
}

export function resolveActivePresetId(id: string, presets: CompressionPreset[], settings: CompressionSettings): string {
  if (id === "current") return id;
  const preset = presets.find((p) => p.id === id);
  return preset !== undefined && settingsEqual(preset.settings, settings) ? id : "current";
}

export function applyPreset(preset: CompressionPreset): { settings: CompressionSettings; activePresetId: string } {
  return { settings: copySettings(preset.settings), activePresetId: preset.id };
}

export function makeCustomPreset(name: string, settings: CompressionSettings): CompressionPreset {
  return { id: `custom-${makeId()}`, name: name.trim(), custom: true, settings: copySettings(settings) };
}

export function deleteCustomPreset(
  presets: CompressionPreset[],
  id: string,
): { presets: CompressionPreset[]; activePresetId: string } {
  return { presets: presets.filter((p) => !(p.custom === true && p.id === id)), activePresetId: "lossless" };
}

export function qualityForMode(mode: string, manualQuality: number): number {
  switch (mode) {
    case "lossless":
      return 92;
    case "balanced":
      return 82;
    case "small":
      return 45;
    default:
      return manualQuality;
  }
}

// Upload target. The secret never reaches local storage: it lives in this module for the
// life of the window, and the core keeps it in the platform's credential store.

export function defaultUploadSettings(): UploadSettings {
  return {
    provider: "webdav",
    endpoint: "",
    bucket: "",
    region: "auto",
    accessKey: "",
    username: "",
    port: 22,
    remotePath: "quorvex",
    publicBaseUrl: "",
    keyPath: "",
    pathStyle: true,
  };
}

// Exactly the upload fields, taken from `value` over the defaults.
function uploadFields(value: Json): UploadSettings {
  const out = defaultUploadSettings() as unknown as Json;
  for (const key of Object.keys(out)) if (key in value) out[key] = value[key];
  return out as unknown as UploadSettings;
}

export function loadUploadSettings(storage: ReadWriteStorage = localStorage): UploadSettings {
  const stored = readStoredObject(storage, uploadSettingsKey);
  if (stored === null) return defaultUploadSettings();
  const settings = uploadFields(stored);
  // An older writer stored the secret in the clear: take it out of storage for good.
  if ("secret" in stored) saveUploadSettings(settings, storage);
  return settings;
}

export function saveUploadSettings(settings: UploadSettings, storage: WriteStorage = localStorage): void {
  writeStoredJson(storage, uploadSettingsKey, uploadFields(settings as unknown as Json));
}

export function uploadTargetFromProfile(answer: unknown): UploadTarget | null {
  if (!isRecord(answer)) return null;
  return { settings: uploadFields(answer), secret: typeof answer.secret === "string" ? answer.secret : "" };
}

let windowTarget: UploadTarget | null = null;

export function currentUploadTarget(): UploadTarget {
  if (windowTarget === null) windowTarget = { settings: loadUploadSettings(), secret: "" };
  return { settings: { ...windowTarget.settings }, secret: windowTarget.secret };
}

export function setUploadTarget(target: UploadTarget, storage: WriteStorage = localStorage): void {
  const settings = uploadFields(target.settings as unknown as Json);
  saveUploadSettings(settings, storage);
  windowTarget = { settings, secret: target.secret };
}

function failureText(error: unknown): string {
  if (isRecord(error) && typeof error.message === "string") return error.message;
  if (error instanceof Error) return error.message;
  return String(error);
}

// Takes the core's saved upload profile as the window's target. No saved profile keeps
// the current target; a failure rejects with the core's text and changes nothing.
export async function refreshUploadTarget(bridge: { loadUploadProfile(): Promise<unknown> }): Promise<UploadTarget> {
  let answer: unknown;
  try {
    answer = await bridge.loadUploadProfile();
  } catch (error) {
    throw failureText(error);
  }
  const target = uploadTargetFromProfile(answer);
  if (target !== null) setUploadTarget(target);
  return currentUploadTarget();
}

// The `save_upload_profile` profile: the upload fields and the secret.
export function uploadProfile(target: UploadTarget): UploadSettings & { secret: string } {
  return { ...uploadFields(target.settings as unknown as Json), secret: target.secret };
}

// The `upload_image` payload for one file.
export function uploadPayload(
  target: UploadTarget,
  file: { fileName: string; mimeType: string; data: Uint8Array },
): UploadSettings & { secret: string; fileName: string; mimeType: string; data: Uint8Array } {
  return { ...uploadProfile(target), fileName: file.fileName, mimeType: file.mimeType, data: file.data };
}

// Watch tasks

export type WatchTaskDefaults = Omit<
  WatchTask,
  "id" | "name" | "enabled" | "outputSuffix" | "renameTemplate" | "targetSizeKb" | "folderRename"
>;

export function watchTaskDefaults(): WatchTaskDefaults {
  return {
    inputFolder: "",
    inputFolders: [],
    outputFolder: "",
    mode: "lossless",
    quality: 92,
    scale: 100,
    format: "keep",
    resize: false,
    resizeMode: "shrink",
    maxWidth: 2560,
    maxHeight: 2560,
    stripMetadata: true,
    preventLarger: true,
    onlyWhenNeeded: false,
    notifyOnComplete: true,
    showFloatingResult: false,
  };
}

export function saveWatchTasks(tasks: WatchTask[], target: Window = window): void {
  const record = loadDesktopSettings(target.localStorage);
  saveDesktopSettings(
    { ...record, watchProfiles: tasks, watchFolders: tasks.map((task) => task.inputFolder) },
    target,
  );
}
