// The main window's shell state: the preferences record and its life (storage, the other
// windows, the core's pushes), the presets and the watermark font list, the application
// profile's load and saves, the update checks and the current view. The compression
// settings stay in the workspace; the shell follows them there.
import type { QuorVexBridge } from "../../index/bridge";
import { buildInfo } from "../../index/formats";
import {
  desktopPreferencesKey,
  loadDesktopPreferences,
  loadInterfaceTypography,
  type DesktopPreferences,
} from "../../tarvo-store/tarvo-store";
import { getLaunchAtLogin } from "../../velmora-template/launch-at-login";
import type { UpdateCheckResult } from "../../velmora-template/update-button";
import {
  applyPreset as presetApplied,
  deleteCustomPreset,
  loadActivePresetId,
  loadCompressionPresets,
  makeCustomPreset,
  resolveActivePresetId,
  saveActivePresetId,
  saveCustomPresets,
  type CompressionPreset,
  type CompressionSettings,
} from "../compression-settings";
import { exportSettingsFrom, type ExportSettings } from "../workspace/export-settings";
import type { NoticeTone, Workspace } from "../workspace/workspace";
import { createProfileSaver, mergeFontList, mergeProfile, profileToSave, type ProfileState } from "./profile";
import { createPush, nativeDesktopPreferences, shortcutBindings } from "./pushes";
import { checkUpdates, createUpdateScheduler, loadLastUpdateCheck, updateCheckDue } from "./updates";

export type ShellBridge = Pick<
  QuorVexBridge,
  "loadAppProfile" | "saveAppProfile" | "updateDesktopPreferences" | "configureGlobalShortcuts" | "checkForUpdates"
>;

export const defaultFontList = (): string[] => ["Microsoft YaHei", "PingFang SC", "Arial", "SimSun"];

export interface ShellState {
  preferences: DesktopPreferences;
  presets: CompressionPreset[];
  activePresetId: string;
  fontList: string[];
  view: string;
  preferencesReady: boolean;
  profileLoaded: boolean;
  checking: boolean;
  update: UpdateCheckResult | null;
}

export interface MainShellDeps {
  bridge: ShellBridge | undefined;
  workspace: Workspace;
  storage: Pick<Storage, "getItem" | "setItem">;
  now: () => number;
  setTimeout: (run: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
  getLaunchAtLogin: () => Promise<boolean>;
  version: string;
  // The export fields of the record, copied wherever the export settings live.
  copyExportFields: (dp: DesktopPreferences) => void;
}

type PreferencesUpdate = Partial<DesktopPreferences> | ((dp: DesktopPreferences) => DesktopPreferences);

const json = (value: unknown) => JSON.stringify(value);

function changedFields(before: DesktopPreferences, next: DesktopPreferences): Partial<DesktopPreferences> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(next)) {
    if (json(value) !== json((before as unknown as Record<string, unknown>)[key])) out[key] = value;
  }
  return out as Partial<DesktopPreferences>;
}

export function createMainShell(over: Partial<MainShellDeps> & { workspace: Workspace }) {
  const deps: MainShellDeps = {
    bridge: typeof window === "undefined" ? undefined : window.quorVex,
    storage: globalThis.localStorage,
    now: () => Date.now(),
    setTimeout: (run, ms) => globalThis.setTimeout(run, ms),
    clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
    getLaunchAtLogin,
    version: buildInfo.version,
    copyExportFields: (dp) => over.workspace.adoptExportSettings(dp),
    ...over,
  };
  const ws = deps.workspace;
  const settings = () => ws.getState().settings;

  const preferences = loadDesktopPreferences(deps.storage);
  const presets = loadCompressionPresets(deps.storage);
  let state: ShellState = {
    preferences,
    presets,
    activePresetId: resolveActivePresetId(loadActivePresetId(deps.storage), presets, settings()),
    fontList: defaultFontList(),
    view: "workspace",
    preferencesReady: false,
    profileLoaded: false,
    checking: false,
    update: null,
  };
  ws.setLanguage(preferences.language);
  saveActivePresetId(state.activePresetId, deps.storage);

  const listeners = new Set<() => void>();
  const profileListeners = new Set<() => void>();
  let gone = false;
  let started = false;

  const notice = (text: string, tone?: NoticeTone) => ws.showNotice(text, tone);
  const t = (zh: string, en: string) => ws.pickText(zh, en);

  const saver = createProfileSaver(
    (profile) => (deps.bridge ? deps.bridge.saveAppProfile(profile) : Promise.resolve()),
    () => notice(t("本机应用配置保存失败", "Could not save the local app profile"), "failure"),
  );
  const profileState = (): ProfileState => ({
    settings: settings(),
    presets: state.presets,
    activePresetId: state.activePresetId,
    localFonts: state.fontList,
    desktopPreferences: state.preferences,
  });
  const requestSave = () => {
    if (state.profileLoaded) saver.request(profileToSave(profileState()));
  };

  const pushPreferences = createPush((value: ReturnType<typeof nativeDesktopPreferences>) =>
    deps.bridge ? deps.bridge.updateDesktopPreferences(value) : Promise.resolve(),
  );
  const pushShortcuts = createPush(
    (value: ReturnType<typeof shortcutBindings>) =>
      deps.bridge ? deps.bridge.configureGlobalShortcuts(value) : Promise.resolve(),
    () => notice(t("部分全局快捷键被其他软件占用，请重新设置", "Some global shortcuts are already used by another app"), "failure"),
  );
  const push = () => {
    if (!deps.bridge) return;
    pushPreferences(nativeDesktopPreferences(state.preferences));
    pushShortcuts(shortcutBindings(state.preferences));
  };

  const scheduler = createUpdateScheduler({
    due: () =>
      updateCheckDue(state.preferences.updateCheckFrequency, loadLastUpdateCheck(deps.storage), deps.now()),
    run: () => void runCheck(false),
    setTimeout: deps.setTimeout,
    clearTimeout: deps.clearTimeout,
  });

  function emit() {
    for (const l of [...listeners]) l();
  }

  // Profile members changed: the active-preset rule, the stores of the presets, a save.
  function set(patch: Partial<ShellState>) {
    const before = state;
    state = { ...state, ...patch };
    const presetsChanged = state.presets !== before.presets;
    if (presetsChanged || state.activePresetId !== before.activePresetId) settle(presetsChanged);
    if (
      presetsChanged ||
      state.activePresetId !== before.activePresetId ||
      state.fontList !== before.fontList ||
      state.preferences !== before.preferences
    ) {
      requestSave();
    }
    emit();
  }

  function settle(presetsChanged: boolean) {
    const id = resolveActivePresetId(state.activePresetId, state.presets, settings());
    state = { ...state, activePresetId: id };
    saveActivePresetId(id, deps.storage);
    if (presetsChanged) saveCustomPresets(state.presets, deps.storage);
  }

  // The compression settings changed in the workspace; or its export settings, which a
  // chosen export folder changes there: those go into the record.
  let lastSettings: CompressionSettings = settings();
  let lastExport: ExportSettings = ws.getState().exportSettings;
  ws.subscribe(() => {
    const exported = ws.getState().exportSettings;
    if (exported !== lastExport) {
      lastExport = exported;
      if (json(exported) !== json(exportSettingsFrom(state.preferences))) setPreferences(exported);
    }
    const now = settings();
    if (now === lastSettings) return;
    lastSettings = now;
    const id = resolveActivePresetId(state.activePresetId, state.presets, now);
    if (id !== state.activePresetId) {
      state = { ...state, activePresetId: id };
      saveActivePresetId(id, deps.storage);
      emit();
    }
    requestSave();
  });

  function followPreventLarger(dp: DesktopPreferences) {
    const current = settings();
    if (current.preventLarger !== dp.preventLarger) ws.setSettings({ ...current, preventLarger: dp.preventLarger });
  }

  function setPreferences(update: PreferencesUpdate) {
    const before = state.preferences;
    let next = typeof update === "function" ? update(before) : { ...before, ...update };
    if (json(next) === json(before)) return;
    if (state.preferencesReady) {
      // Another window may have written the record since this page read it, and its storage
      // event may still be on its way: its fields stay, with this change over them.
      const stored = loadDesktopPreferences(deps.storage);
      if (json(stored) !== json(before)) next = { ...stored, ...changedFields(before, next) };
    }
    state = { ...state, preferences: next };
    if (state.preferencesReady) {
      try {
        deps.storage.setItem(desktopPreferencesKey, json(next));
      } catch (error) {
        console.warn(`Could not write ${desktopPreferencesKey}:`, error);
      }
      deps.copyExportFields(next);
      followPreventLarger(next);
      push();
    }
    ws.setLanguage(next.language);
    if (next.updateCheckFrequency !== before.updateCheckFrequency || next.language !== before.language) {
      if (started) scheduler.decide();
    }
    requestSave();
    emit();
  }

  async function runCheck(asked: boolean) {
    if (!deps.bridge) return;
    const bridge = deps.bridge;
    await checkUpdates(asked, {
      checkForUpdates: () => bridge.checkForUpdates(),
      storage: deps.storage,
      now: deps.now,
      version: deps.version,
      pickText: t,
      showNotice: notice,
      setChecking: (checking) => {
        if (!gone) set({ checking });
      },
      setResult: (update) => {
        if (!gone) set({ update });
      },
    });
  }

  async function loadProfile(bridge: ShellBridge) {
    let answer: unknown = null;
    try {
      answer = await bridge.loadAppProfile();
    } catch {
      answer = null; // the values from local storage stay and are saved at once
    }
    if (gone) return;
    if (answer !== null && answer !== undefined) {
      const merged = mergeProfile(answer, profileState(), deps.storage);
      if (merged.settings !== settings()) ws.setSettings(merged.settings);
      if (merged.desktopPreferences !== state.preferences) setPreferences(merged.desktopPreferences);
      set({ presets: merged.presets, activePresetId: merged.activePresetId, fontList: merged.localFonts });
      // The active-preset rule runs on the profile's own settings even when the id is unchanged.
      settle(false);
      followPreventLarger(state.preferences);
    }
    state = { ...state, profileLoaded: true };
    saver.open();
    requestSave();
    emit();
    for (const l of [...profileListeners]) l();
  }

  function start() {
    if (started) return;
    started = true;
    const bridge = deps.bridge;
    if (bridge) void loadProfile(bridge);
    deps.copyExportFields(state.preferences);
    followPreventLarger(state.preferences);
    state = { ...state, preferencesReady: true };
    emit();
    if (!bridge) return;
    push();
    deps.getLaunchAtLogin().then(
      (on) => {
        if (!gone && on !== state.preferences.launchAtStartup) setPreferences({ launchAtStartup: on });
      },
      () => {
        if (!gone) notice(t("无法读取系统开机启动状态", "Could not read the launch-at-login setting"), "failure");
      },
    );
    scheduler.decide();
  }

  // Another window wrote the record.
  function handleStorage(event: Pick<StorageEvent, "key">) {
    if (event.key !== null && event.key !== desktopPreferencesKey) return;
    const reloaded = loadDesktopPreferences(deps.storage);
    if (json(reloaded) !== json(state.preferences)) setPreferences(reloaded);
  }

  function handleTypography() {
    setPreferences((dp) => ({ ...dp, ...loadInterfaceTypography(deps.storage) }));
  }

  function applyPreset(preset: CompressionPreset) {
    const applied = presetApplied(preset);
    ws.setSettings(applied.settings);
    set({ activePresetId: applied.activePresetId });
    notice(t(`已应用预设：${preset.name}`, `Preset applied: ${preset.name}`));
  }

  function savePreset(name: string): boolean {
    const trimmed = name.trim();
    if (trimmed === "") return false;
    const preset = makeCustomPreset(trimmed, settings());
    set({ presets: [...state.presets, preset], activePresetId: preset.id });
    notice(t(`已保存预设：${trimmed}`, `Preset saved: ${trimmed}`));
    return true;
  }

  function deletePreset() {
    const preset = state.presets.find((p) => p.id === state.activePresetId);
    if (!preset || preset.custom !== true) return;
    const next = deleteCustomPreset(state.presets, preset.id);
    set({ presets: next.presets, activePresetId: next.activePresetId });
    notice(t(`已删除预设：${preset.name}`, `Preset deleted: ${preset.name}`));
  }

  return {
    getState: () => state,
    version: deps.version,
    subscribe(listener: () => void) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    // Runs once the profile load has ended (at once when it already has).
    onProfileLoaded(listener: () => void) {
      if (state.profileLoaded) listener();
      else profileListeners.add(listener);
    },
    start,
    setPreferences,
    handleStorage,
    handleTypography,
    setView: (view: string) => {
      if (view !== state.view) set({ view });
    },
    checkUpdates: (asked: boolean) => runCheck(asked),
    dismissUpdate: () => set({ update: null }),
    applyPreset,
    savePreset,
    deletePreset,
    addFonts: (families: readonly string[]) => {
      const next = mergeFontList(state.fontList, families);
      if (next.length !== state.fontList.length) set({ fontList: next });
    },
    dispose() {
      gone = true;
      scheduler.dispose();
      listeners.clear();
      profileListeners.clear();
    },
  };
}

export type MainShell = ReturnType<typeof createMainShell>;
