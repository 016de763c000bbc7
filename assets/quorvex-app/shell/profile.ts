// The application profile the core keeps for the main window: what a load answer changes
// (member by member, skipping what is missing or of another kind), what a save sends,
// and the gate that keeps one save in flight so the newest profile is the one on disk.
import {
  defaultDesktopPreferences,
  isRecord,
  loadInterfaceTypography,
  type DesktopPreferences,
} from "../../tarvo-store/tarvo-store";
import {
  builtInPresets,
  customPresetsFrom,
  mergeCompressionSettings,
  type CompressionPreset,
  type CompressionSettings,
} from "../compression-settings";

export interface ProfileState {
  settings: CompressionSettings;
  presets: CompressionPreset[];
  activePresetId: string;
  localFonts: string[];
  desktopPreferences: DesktopPreferences;
}

export interface SavedProfile {
  settings: CompressionSettings;
  customPresets: CompressionPreset[];
  activePresetId: string;
  localFonts: string[];
  desktopPreferences: DesktopPreferences;
}

// Present entries first, then the new non-empty texts, each once.
export function mergeFontList(present: readonly string[], added: readonly unknown[]): string[] {
  const out = [...present];
  const seen = new Set(present);
  for (const entry of added) {
    if (typeof entry !== "string" || entry === "" || seen.has(entry)) continue;
    seen.add(entry);
    out.push(entry);
  }
  return out;
}

export function mergeProfile(answer: unknown, current: ProfileState, storage: Pick<Storage, "getItem"> = localStorage): ProfileState {
  if (!isRecord(answer)) return current;
  const next = { ...current };
  if (isRecord(answer.settings)) next.settings = mergeCompressionSettings(answer.settings);
  if (Array.isArray(answer.customPresets)) next.presets = [...builtInPresets(), ...customPresetsFrom(answer.customPresets)];
  if (typeof answer.activePresetId === "string") next.activePresetId = answer.activePresetId;
  if (Array.isArray(answer.localFonts)) next.localFonts = mergeFontList(current.localFonts, answer.localFonts);
  const dp = answer.desktopPreferences;
  if (isRecord(dp)) {
    next.desktopPreferences = {
      ...defaultDesktopPreferences(),
      ...dp,
      ...loadInterfaceTypography(storage),
      dockLayout: dp.dockLayout === "full" ? "full" : "compact",
      language: dp.language === "en" ? "en" : "zh",
    } as DesktopPreferences;
  }
  return next;
}

export function profileToSave(state: ProfileState): SavedProfile {
  return {
    settings: state.settings,
    customPresets: state.presets.filter((p) => p.custom === true),
    activePresetId: state.activePresetId,
    localFonts: state.localFonts,
    desktopPreferences: state.desktopPreferences,
  };
}

export interface ProfileSaver {
  // The load has ended (answered, null or failed): saves may go from now on.
  open(): void;
  request(profile: SavedProfile): void;
}

// Two saves in flight may finish in either order and leave the older on disk, so one goes
// at a time; changes made meanwhile collapse into the newest, sent when the first answers.
export function createProfileSaver(
  save: (profile: SavedProfile) => Promise<unknown>,
  onFailure: (error: unknown) => void,
): ProfileSaver {
  let opened = false;
  let inFlight = false;
  let pending: SavedProfile | null = null;
  const send = (profile: SavedProfile) => {
    inFlight = true;
    Promise.resolve()
      .then(() => save(profile))
      .catch(onFailure)
      .finally(() => {
        inFlight = false;
        const next = pending;
        pending = null;
        if (next) send(next);
      });
  };
  return {
    open() {
      opened = true;
    },
    request(profile) {
      if (!opened) return;
      if (inFlight) pending = profile;
      else send(profile);
    },
  };
}
