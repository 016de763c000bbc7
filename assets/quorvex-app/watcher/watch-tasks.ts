// The watch-task editor's state and operations: the task list saved in the desktop
// settings, the working copy the form edits, the watcher-running flag and the activity
// log. The bridge, the store functions, the id maker and the notice line come in as
// parameters, so every road runs in tests without a window.
import type { QuorVexBridge } from "../../index/bridge";
import { isRecord, pickLanguageText, type DesktopSettings, type Language } from "../../tarvo-store/tarvo-store";
import {
  watchTaskDefaults,
  type BatchRenameRequest,
  type WatchTask,
  type WatchTaskDefaults,
} from "../compression-settings";
import { failureMessage, failureText } from "../workspace/failure";

// The task the form edits; its id, name and switch mean nothing until it is saved.
export type WatchDraft = WatchTaskDefaults & Partial<Omit<WatchTask, keyof WatchTaskDefaults>>;

export interface WatcherEvent {
  id: string;
  type: string;
  file: string | null;
  output: string | null;
  originalBytes: number | null;
  outputBytes: number | null;
  message: string | null;
  time: number;
}

export interface CommandOutcome {
  ok: boolean;
  paths: string[] | null;
  error: string | null;
}

export type WatchBridge = Pick<
  QuorVexBridge,
  | "validateWatcher"
  | "startWatcher"
  | "stopWatcher"
  | "getWatcherState"
  | "onWatcherEvent"
  | "selectFolder"
  | "suggestScreenshotFolder"
>;

export type WatchOutputChoice = "same-folder" | "subfolder" | "fixed-folder";

export interface WatchEditorState {
  tasks: readonly WatchTask[];
  selectedId: string | null;
  nameField: string;
  draft: WatchDraft;
  running: boolean;
  log: readonly WatcherEvent[];
}

export interface WatchEditorDeps {
  bridge: WatchBridge | undefined;
  // The settings store's task-list save (it raises the settings change).
  saveWatchTasks: (tasks: WatchTask[]) => void;
  // Keeps the working copy for the next page.
  saveDraft: (draft: WatchDraft) => void;
  makeId: () => string;
  showNotice: (text: string, tone?: "success" | "failure") => void;
  language: () => Language;
  // The library's intake of watch results, when the page has one.
  takeWatcherResult?: (event: WatcherEvent, bridge: WatchBridge) => void;
}

export const logLimit = 30;
export const folderPatternDefault = "[【\\[]\\s*(\\d+)\\s*-\\s*(\\d+)\\s*[】\\]]";
export const renameTemplateHint = "{code} {name} {name:words} {folder} {match} {1} {2} {1:words} {1:initials}";

// Pure pieces

const lastPart = (path: string): string => {
  const parts = path.split(/[/\\]/).filter((p) => p !== "");
  return parts.length > 0 ? parts[parts.length - 1] : "";
};

export function taskName(field: string, existing: string | undefined, inputFolder: string, language: Language): string {
  const typed = field.trim();
  if (typed !== "") return typed;
  if (existing) return existing;
  return lastPart(inputFolder) || pickLanguageText(language, "监控任务", "Watch task");
}

export function folderName(path: string, language: Language = "zh"): string {
  return lastPart(path) || pickLanguageText(language, "文件夹", "Folder");
}

export function clampPadding(value: unknown): number {
  const n = typeof value === "number" ? value : typeof value === "string" && value.trim() !== "" ? Number(value) : NaN;
  if (!Number.isFinite(n) || n < 1) return 1;
  return Math.min(12, Math.trunc(n));
}

export function defaultFolderRename(inputFolder: string): BatchRenameRequest {
  return {
    rootFolder: inputFolder,
    folderPattern: folderPatternDefault,
    renameTemplate: "{code}_{name}",
    firstPadding: 2,
    secondPadding: 2,
    wordSeparator: "",
    preserveOriginal: true,
    outputFormat: "keep",
    quality: 86,
  };
}

export function appendEvent(log: readonly WatcherEvent[], event: WatcherEvent): WatcherEvent[] {
  return [event, ...log].slice(0, logLimit);
}

export function formatLogTime(time: number, language: Language): string {
  return new Date(time).toLocaleTimeString(language === "en" ? "en-US" : "zh-CN", { hour: "2-digit", minute: "2-digit" });
}

export function platformLabel(platform: unknown): string {
  if (platform === "darwin") return "macOS";
  if (platform === "win32") return "Windows";
  if (platform === "linux") return "Linux";
  return "Desktop";
}

// The core's record for a set of enabled tasks: one task's fields plus every task as a profile.
export function coreSettingsFor(base: WatchDraft, enabled: readonly WatchTask[]): Record<string, unknown> {
  return { ...base, profiles: [...enabled] };
}

// What "保存位置" shows for an output folder.
export function outputChoiceFor(outputFolder: string): WatchOutputChoice {
  if (outputFolder === "@same-folder") return "same-folder";
  return outputFolder !== "" ? "fixed-folder" : "subfolder";
}

const optionalTypes: Record<string, string> = {
  outputSuffix: "string",
  renameTemplate: "string",
  targetSizeKb: "number",
};

// The defaults with a stored task or draft laid over them. A stored value of another type
// than the field's keeps the default, so a damaged draft cannot reach the form or the core.
export function overlayDraft(stored: unknown): WatchDraft {
  const draft: WatchDraft = watchTaskDefaults();
  if (!isRecord(stored)) return draft;
  const out = draft as unknown as Record<string, unknown>;
  for (const [key, value] of Object.entries(stored)) {
    if (key in out) {
      if (key === "inputFolders" ? Array.isArray(value) : typeof value === typeof out[key]) out[key] = value;
    } else if (key === "folderRename") {
      if (isRecord(value)) out[key] = value;
    } else if (key === "id" || key === "name") {
      if (typeof value === "string") out[key] = value;
    } else if (key === "enabled") {
      if (typeof value === "boolean") out[key] = value;
    } else if (optionalTypes[key] === typeof value) {
      out[key] = value;
    }
  }
  return draft;
}

export function initialWatchEditorState(settings: Pick<DesktopSettings, "watchProfiles">, storedDraft: unknown): WatchEditorState {
  const tasks = settings.watchProfiles;
  const first = tasks[0];
  return {
    tasks,
    selectedId: first ? first.id : null,
    nameField: first && typeof first.name === "string" ? first.name : "",
    draft: overlayDraft(first ?? storedDraft),
    running: false,
    log: [],
  };
}

// A watcher event as the core sends it; anything else is not one.
export function readWatcherEvent(payload: unknown): WatcherEvent | null {
  if (!isRecord(payload) || typeof payload.type !== "string") return null;
  const text = (v: unknown) => (typeof v === "string" ? v : null);
  const size = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : null);
  return {
    id: typeof payload.id === "string" ? payload.id : "",
    type: payload.type,
    file: text(payload.file),
    output: text(payload.output),
    originalBytes: size(payload.originalBytes),
    outputBytes: size(payload.outputBytes),
    message: text(payload.message),
    time: typeof payload.time === "number" ? payload.time : 0,
  };
}

const outcomeOf = (answer: unknown): CommandOutcome => {
  const a = isRecord(answer) ? answer : {};
  return {
    ok: a.ok === true,
    paths: Array.isArray(a.paths) ? (a.paths as string[]) : null,
    error: typeof a.error === "string" && a.error !== "" ? a.error : null,
  };
};

// The store

export function createWatchEditor(deps: WatchEditorDeps, initial: WatchEditorState) {
  let state = initial;
  const listeners = new Set<() => void>();
  const set = (patch: Partial<WatchEditorState>) => {
    state = { ...state, ...patch };
    for (const l of [...listeners]) l();
  };
  const t = <T>(zh: T, en: T): T => pickLanguageText(deps.language(), zh, en);

  const bridge = (): WatchBridge => {
    if (!deps.bridge) throw new Error(t("桌面桥接不可用", "The desktop bridge is unavailable"));
    return deps.bridge;
  };

  function setDraft(draft: WatchDraft) {
    set({ draft });
    deps.saveDraft(draft);
  }

  function updateDraft(patch: Partial<WatchDraft>) {
    setDraft({ ...state.draft, ...patch });
  }

  // On: the rule's defaults over the watched folder; off: no rule at all (the key goes).
  function setFolderRename(on: boolean) {
    const { folderRename: _dropped, ...rest } = state.draft;
    setDraft(on ? { ...rest, folderRename: defaultFolderRename(rest.inputFolder) } : rest);
  }

  function setNameField(nameField: string) {
    set({ nameField });
  }

  function saveList(tasks: WatchTask[]) {
    deps.saveWatchTasks(tasks);
    set({ tasks });
  }

  const enabledOf = (tasks: readonly WatchTask[]) => tasks.filter((task) => task.enabled === true);

  // Starts the watcher for the enabled tasks, or stops it when there are none.
  function follow(enabled: readonly WatchTask[]): Promise<unknown> {
    return enabled.length > 0
      ? bridge().startWatcher(coreSettingsFor(enabled[0], enabled), false)
      : bridge().stopWatcher();
  }

  async function saveWatchTask(): Promise<void> {
    const { draft, selectedId, nameField, tasks } = state;
    if (draft.inputFolder === "") {
      deps.showNotice(t("请先选择要监测的文件夹", "Choose a folder to watch first"), "failure");
      return;
    }
    const id = selectedId ?? `watch-${deps.makeId()}`;
    const existing = tasks.find((task) => task.id === id);
    const task: WatchTask = {
      ...draft,
      id,
      name: taskName(nameField, existing?.name, draft.inputFolder, deps.language()),
      enabled: existing ? existing.enabled === true : true,
      inputFolders: [],
    };
    const list = [...tasks.filter((other) => other.id !== id), task];
    const enabled = enabledOf(list);
    try {
      const checked = outcomeOf(await bridge().validateWatcher(coreSettingsFor(task, enabled.length > 0 ? enabled : [task])));
      if (!checked.ok) {
        deps.showNotice(checked.error ?? t("监控规则无效", "Invalid watch rules"), "failure");
        return;
      }
      saveList(list);
      set({ selectedId: id, nameField: task.name });
      if (enabled.length > 0) {
        const started = outcomeOf(await bridge().startWatcher(coreSettingsFor(task, enabled), !existing));
        if (!started.ok) {
          deps.showNotice(started.error ?? t("无法启动文件夹监测", "Could not start folder watching"), "failure");
          return;
        }
      }
      deps.showNotice(t("监控任务已保存并启用", "Watch task saved and enabled"));
    } catch {
      // A call that failed as a call ends the operation without a notice.
    }
  }

  function editWatchTask(task: WatchTask) {
    set({ selectedId: task.id, nameField: typeof task.name === "string" ? task.name : "" });
    setDraft(overlayDraft(task));
  }

  function newWatchTask() {
    set({ selectedId: null, nameField: "" });
    setDraft(watchTaskDefaults());
  }

  async function toggleWatchTask(task: WatchTask): Promise<void> {
    const list = state.tasks.map((other) => (other.id === task.id ? { ...other, enabled: other.enabled !== true } : other));
    const enabled = enabledOf(list);
    try {
      if (enabled.length > 0) {
        const checked = outcomeOf(await bridge().validateWatcher(coreSettingsFor(enabled[0], enabled)));
        if (!checked.ok) {
          deps.showNotice(checked.error ?? t("监控规则无效", "Invalid watch rules"), "failure");
          return;
        }
      }
      saveList(list);
      await follow(enabled);
    } catch {
      // As for saving: no notice.
    }
  }

  async function deleteWatchTask(task: WatchTask): Promise<void> {
    const list = state.tasks.filter((other) => other.id !== task.id);
    saveList(list);
    // The task is gone whatever the core answers, so the form lets go of it first.
    if (state.selectedId === task.id) newWatchTask();
    try {
      await follow(enabledOf(list));
    } catch {
      // As for saving: no notice.
    }
  }

  async function pickWatchFolder(kind: "input" | "output"): Promise<void> {
    let path: unknown;
    try {
      path = await bridge().selectFolder(kind);
    } catch {
      return;
    }
    if (typeof path !== "string" || path === "") return;
    updateDraft(kind === "input" ? { inputFolder: path } : { outputFolder: path });
  }

  async function chooseWatchOutput(choice: WatchOutputChoice): Promise<void> {
    if (choice === "same-folder") updateDraft({ outputFolder: "@same-folder" });
    else if (choice === "subfolder") updateDraft({ outputFolder: "" });
    else await pickWatchFolder("output");
  }

  async function useScreenshotFolder(): Promise<void> {
    try {
      const folder = await bridge().suggestScreenshotFolder();
      if (typeof folder !== "string" || folder === "") {
        deps.showNotice(t("未找到系统截图目录，请手动选择文件夹", "The screenshot folder was not found; choose it manually"), "failure");
        return;
      }
      updateDraft({ inputFolder: folder });
      deps.showNotice(t("已选择系统截图目录，可直接开始监测", "Screenshot folder selected; folder watching is ready"));
    } catch (error) {
      deps.showNotice(failureMessage(error, t("无法读取系统截图目录", "Could not read the screenshot folder")), "failure");
    }
  }

  // Turns a tool's settings into a running task; answers the text the tool shows.
  async function createWatchTaskFromTool(settings: Partial<WatchTask>, label: string): Promise<string> {
    try {
      let folder: unknown = settings.inputFolder;
      if (typeof folder !== "string" || folder === "") folder = await bridge().selectFolder("input");
      if (typeof folder !== "string" || folder === "") return t("已取消创建监控任务", "Watch task creation cancelled");
      const name = `${label} · ${folderName(folder, deps.language())}`;
      const task: WatchTask = {
        ...watchTaskDefaults(),
        ...settings,
        id: `watch-${deps.makeId()}`,
        name,
        enabled: true,
        inputFolder: folder,
        inputFolders: [],
      };
      const list = [...state.tasks, task];
      const core = coreSettingsFor(task, enabledOf(list));
      const checked = outcomeOf(await bridge().validateWatcher(core));
      if (!checked.ok) return checked.error ?? t("监控规则无效", "Invalid watch rules");
      // Started before it is saved: a task the core refuses is never stored.
      const started = outcomeOf(await bridge().startWatcher(core, true));
      if (!started.ok) return started.error ?? t("无法启动文件夹监测", "Could not start folder watching");
      saveList([...state.tasks, task]);
      set({ selectedId: task.id, nameField: name });
      setDraft(task);
      return t(
        `监控任务“${name}”已开始；可在设置中显示“文件夹监测”进行管理`,
        `Watch task “${name}” is running; show Folder Watch in Settings to manage it`,
      );
    } catch (error) {
      return failureText(error);
    }
  }

  function takeEvent(payload: unknown) {
    const event = readWatcherEvent(payload);
    if (!event) return;
    const patch: Partial<WatchEditorState> = { log: appendEvent(state.log, event) };
    if (event.type === "started") patch.running = true;
    else if (event.type === "stopped") patch.running = false;
    set(patch);
    if (deps.takeWatcherResult && deps.bridge) deps.takeWatcherResult(event, deps.bridge);
  }

  // Listens for the page's life. The listener comes first, so a start made while the state
  // is being asked for is seen by one of the two; an answer older than an event is dropped.
  function attach(): () => void {
    const b = deps.bridge;
    if (!b) return () => {};
    let runningEvents = 0;
    const stop = b.onWatcherEvent((payload) => {
      const type = isRecord(payload) ? payload.type : undefined;
      if (type === "started" || type === "stopped") runningEvents++;
      takeEvent(payload);
    });
    const seen = runningEvents;
    b.getWatcherState().then(
      (answer) => {
        if (runningEvents === seen && isRecord(answer)) set({ running: answer.active === true });
      },
      () => {}, // the flag stays as the events set it
    );
    return stop;
  }

  return {
    getState: () => state,
    subscribe: (listener: () => void) => {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    attach,
    updateDraft,
    setFolderRename,
    setNameField,
    saveWatchTask,
    editWatchTask,
    newWatchTask,
    toggleWatchTask,
    deleteWatchTask,
    pickWatchFolder,
    chooseWatchOutput,
    useScreenshotFolder,
    createWatchTaskFromTool,
    takeEvent,
  };
}

export type WatchEditor = ReturnType<typeof createWatchEditor>;
