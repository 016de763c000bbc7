import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { createBridge } from "../index/bridge";
import {
  saveWatchTasks,
  watchTaskDefaults,
  watcherDraftKey,
  type WatchTask,
} from "../quorvex-app/compression-settings";
import {
  appendEvent,
  clampPadding,
  createWatchEditor,
  defaultFolderRename,
  folderName,
  formatLogTime,
  initialWatchEditorState,
  platformLabel,
  taskName,
  type WatcherEvent,
} from "../quorvex-app/watcher/watch-tasks";
import {
  desktopSettingsKey,
  loadDesktopSettings,
  readStoredObject,
  type Language,
} from "../tarvo-store/tarvo-store";
import { FakeShell, settle } from "./fake-shell";

const linuxAgent = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)";
const ok = { ok: true, paths: null, error: null };
const refused = (error: string | null) => ({ ok: false, paths: null, error });

// Records the order of subscriptions and calls as the shell sees them.
class OrderedShell extends FakeShell {
  readonly order: string[] = [];
  override invoke(command: string, args?: object) {
    this.order.push(command);
    return super.invoke(command, args);
  }
  override listen(event: string, handler: (payload: unknown) => void) {
    this.order.push(`listen ${event}`);
    return super.listen(event, handler);
  }
}

const task = (id: string, folder: string, enabled: boolean, extra: Partial<WatchTask> = {}): WatchTask => ({
  ...watchTaskDefaults(),
  id,
  name: id,
  enabled,
  inputFolder: folder,
  ...extra,
});

function setup(saved: WatchTask[] = [], language: Language = "zh") {
  const shell = new OrderedShell();
  for (const name of ["validate_watcher", "start_watcher", "stop_watcher"]) shell.answer(name, ok);
  shell.answer("get_watcher_state", { active: false, settings: null });
  const bridge = createBridge(shell, { userAgent: linuxAgent, storage: localStorage });
  if (saved.length > 0) saveWatchTasks(saved);
  const notices: string[] = [];
  let ids = 0;
  const editor = createWatchEditor(
    {
      bridge,
      saveWatchTasks: (tasks) => saveWatchTasks(tasks),
      saveDraft: (draft) => localStorage.setItem(watcherDraftKey, JSON.stringify(draft)),
      makeId: () => `id${++ids}`,
      showNotice: (text) => notices.push(text),
      language: () => language,
    },
    initialWatchEditorState(loadDesktopSettings(), readStoredObject(localStorage, watcherDraftKey)),
  );
  const commands = () => shell.calls.map((c) => c.name);
  const argsOf = (name: string) => shell.calls.filter((c) => c.name === name).map((c) => JSON.parse(c.args));
  const storedTasks = () => loadDesktopSettings().watchProfiles;
  const clear = () => {
    shell.calls.length = 0;
    notices.length = 0;
  };
  return { shell, bridge, editor, notices, commands, argsOf, storedTasks, clear };
}

beforeEach(() => localStorage.clear());
afterEach(() => localStorage.clear());

describe("saving a watch task", () => {
  it("validates, stores at the end and starts, scanning only for a task that is new", async () => {
    const s = setup();
    s.editor.updateDraft({ inputFolder: "/w" });
    await s.editor.saveWatchTask();
    expect(s.commands()).toEqual(["validate_watcher", "start_watcher"]);
    const [start] = s.argsOf("start_watcher");
    expect(start.scanExisting).toBe(true);
    expect(start.settings.profiles.map((p: WatchTask) => p.inputFolder)).toEqual(["/w"]);
    expect(start.settings.inputFolder).toBe("/w");
    const stored = s.storedTasks();
    expect(stored).toHaveLength(1);
    expect(stored[0].id).toMatch(/^watch-/);
    expect([stored[0].name, stored[0].enabled, stored[0].inputFolders]).toEqual(["w", true, []]);
    expect(loadDesktopSettings().watchFolders).toEqual(["/w"]);
    expect(s.notices).toEqual(["监控任务已保存并启用"]);
    expect([s.editor.getState().selectedId, s.editor.getState().nameField]).toEqual([stored[0].id, "w"]);

    s.clear();
    await s.editor.saveWatchTask();
    expect(s.argsOf("start_watcher")[0].scanExisting).toBe(false);
    expect(s.storedTasks().map((t) => t.id)).toEqual([stored[0].id]);
  });

  it("stores nothing and starts nothing when the core refuses the rules", async () => {
    const s = setup();
    s.shell.answer("validate_watcher", refused("监测文件夹不存在：/w"));
    s.editor.updateDraft({ inputFolder: "/w" });
    await s.editor.saveWatchTask();
    expect(s.commands()).toEqual(["validate_watcher"]);
    expect(s.notices).toEqual(["监测文件夹不存在：/w"]);
    expect(localStorage.getItem(desktopSettingsKey)).toBeNull();
    expect(s.editor.getState().selectedId).toBeNull();
  });

  it.each([
    ["validation without a text", "validate_watcher", "监控规则无效"],
    ["start without a text", "start_watcher", "无法启动文件夹监测"],
  ])("answers the fallback for a %s", async (_case, command, notice) => {
    const s = setup();
    s.shell.answer(command, refused(null));
    s.editor.updateDraft({ inputFolder: "/w" });
    await s.editor.saveWatchTask();
    expect(s.notices).toEqual([notice]);
    // A refused start leaves the task saved.
    expect(s.storedTasks()).toHaveLength(command === "start_watcher" ? 1 : 0);
  });

  it("asks for a folder first and calls nothing", async () => {
    const s = setup();
    await s.editor.saveWatchTask();
    expect(s.commands()).toEqual([]);
    expect(s.notices).toEqual(["请先选择要监测的文件夹"]);
  });

  it("ends without a notice when a call fails as a call", async () => {
    const s = setup();
    s.shell.reject("validate_watcher", "调用失败");
    s.editor.updateDraft({ inputFolder: "/w" });
    await s.editor.saveWatchTask();
    expect([s.notices, s.storedTasks()]).toEqual([[], []]);
    s.shell.answer("validate_watcher", ok);
    s.shell.reject("start_watcher", "调用失败");
    await s.editor.saveWatchTask();
    expect([s.notices, s.storedTasks().length]).toEqual([[], 1]);
  });

  it("keeps an edited disabled task disabled, moves it last and starts the other enabled tasks", async () => {
    const A = task("A", "/a", true);
    const B = task("B", "/b", false);
    const C = task("C", "/c", true);
    const s = setup([B, A, C]);
    s.editor.editWatchTask(s.storedTasks()[0]);
    s.editor.updateDraft({ quality: 50 });
    s.editor.setNameField("  Shots  ");
    await s.editor.saveWatchTask();
    expect(s.storedTasks().map((t) => [t.id, t.enabled, t.name])).toEqual([
      ["A", true, "A"],
      ["C", true, "C"],
      ["B", false, "Shots"],
    ]);
    const [check] = s.argsOf("validate_watcher");
    const [start] = s.argsOf("start_watcher");
    for (const sent of [check, start]) {
      expect([sent.settings.id, sent.settings.quality]).toEqual(["B", 50]);
      expect(sent.settings.profiles.map((p: WatchTask) => p.id)).toEqual(["A", "C"]);
    }
    expect(start.scanExisting).toBe(false);
  });

  it("validates a lone disabled task against itself and starts nothing", async () => {
    const s = setup([task("B", "/b", false)]);
    await s.editor.saveWatchTask();
    expect(s.commands()).toEqual(["validate_watcher"]);
    expect(s.argsOf("validate_watcher")[0].settings.profiles.map((p: WatchTask) => p.id)).toEqual(["B"]);
  });
});

describe("switching, removing and picking", () => {
  it("disabling the only enabled task stops the watcher without a validation", async () => {
    const s = setup([task("A", "/a", true), task("B", "/b", false)]);
    await s.editor.toggleWatchTask(s.storedTasks()[0]);
    expect(s.commands()).toEqual(["stop_watcher"]);
    expect(s.storedTasks().map((t) => t.enabled)).toEqual([false, false]);
  });

  it("enabling one of two disabled tasks validates and starts with it alone", async () => {
    const s = setup([task("A", "/a", false), task("B", "/b", false)]);
    await s.editor.toggleWatchTask(s.storedTasks()[1]);
    expect(s.commands()).toEqual(["validate_watcher", "start_watcher"]);
    for (const sent of [...s.argsOf("validate_watcher"), ...s.argsOf("start_watcher")]) {
      expect(sent.settings.id).toBe("B");
      expect(sent.settings.profiles.map((p: WatchTask) => p.id)).toEqual(["B"]);
    }
    expect(s.argsOf("start_watcher")[0].scanExisting).toBe(false);
    expect(s.storedTasks().map((t) => t.enabled)).toEqual([false, true]);
  });

  it("a refused switch saves nothing and shows the core's text", async () => {
    const s = setup([task("A", "/a", false)]);
    s.shell.answer("validate_watcher", refused("监测目标必须是文件夹"));
    await s.editor.toggleWatchTask(s.storedTasks()[0]);
    expect([s.commands(), s.notices, s.storedTasks()[0].enabled]).toEqual([["validate_watcher"], ["监测目标必须是文件夹"], false]);
  });

  it("removing validates nothing, restarts the rest and lets go of a selected task", async () => {
    const s = setup([task("A", "/a", true), task("B", "/b", true)]);
    expect(s.editor.getState().selectedId).toBe("A");
    await s.editor.deleteWatchTask(s.storedTasks()[0]);
    expect(s.commands()).toEqual(["start_watcher"]);
    expect(s.argsOf("start_watcher")[0].settings.profiles.map((p: WatchTask) => p.id)).toEqual(["B"]);
    const st = s.editor.getState();
    expect([st.selectedId, st.nameField, st.draft]).toEqual([null, "", watchTaskDefaults()]);

    s.clear();
    s.editor.editWatchTask(s.storedTasks()[0]);
    s.shell.reject("stop_watcher", "调用失败");
    await s.editor.deleteWatchTask(s.storedTasks()[0]);
    expect([s.commands(), s.notices, s.storedTasks(), s.editor.getState().selectedId]).toEqual([["stop_watcher"], [], [], null]);
  });

  it("removing a task that is not selected keeps the form", async () => {
    const s = setup([task("A", "/a", true), task("B", "/b", false)]);
    await s.editor.deleteWatchTask(s.storedTasks()[1]);
    expect([s.editor.getState().selectedId, s.editor.getState().draft.inputFolder]).toEqual(["A", "/a"]);
  });

  it.each([
    ["a chosen input folder", "input", "/pics", { inputFolder: "/pics" }],
    ["a chosen output folder", "output", "/out", { outputFolder: "/out" }],
    ["a cancelled picker", "input", null, {}],
    ["a failing picker", "output", new Error("no dialog"), {}],
  ])("pickWatchFolder with %s", async (_case, kind, answer, change) => {
    const s = setup();
    if (answer instanceof Error) s.shell.reject("select_folder", answer);
    else s.shell.answer("select_folder", answer);
    await s.editor.pickWatchFolder(kind as "input" | "output");
    expect(s.argsOf("select_folder")).toEqual([{ kind }]);
    expect(s.editor.getState().draft).toEqual({ ...watchTaskDefaults(), ...change });
    expect(s.notices).toEqual([]);
  });

  it("chooseWatchOutput sets the output folder, or picks one for a fixed folder", async () => {
    const s = setup();
    await s.editor.chooseWatchOutput("same-folder");
    expect(s.editor.getState().draft.outputFolder).toBe("@same-folder");
    await s.editor.chooseWatchOutput("subfolder");
    expect(s.editor.getState().draft.outputFolder).toBe("");
    s.shell.answer("select_folder", "/fixed");
    await s.editor.chooseWatchOutput("fixed-folder");
    expect([s.editor.getState().draft.outputFolder, s.argsOf("select_folder")]).toEqual(["/fixed", [{ kind: "output" }]]);
  });

  it.each([
    ["a folder", { answer: "/home/u/Desktop" }, "/home/u/Desktop", "已选择系统截图目录，可直接开始监测"],
    ["no folder", { answer: null }, "", "未找到系统截图目录，请手动选择文件夹"],
    ["an interface failure", { reject: new Error("桌面桥接不可用") }, "", "桌面桥接不可用"],
    ["a core failure", { reject: "读取失败：denied" }, "", "无法读取系统截图目录"],
  ])("useScreenshotFolder with %s", async (_case, how, folder, notice) => {
    const s = setup();
    if ("reject" in how) s.shell.reject("suggest_screenshot_folder", how.reject);
    else s.shell.answer("suggest_screenshot_folder", how.answer);
    await s.editor.useScreenshotFolder();
    expect([s.editor.getState().draft.inputFolder, s.notices]).toEqual([folder, [notice]]);
  });
});

describe("a task made by a tool", () => {
  it("starts before it saves, so a refused start leaves the stored record as it was", async () => {
    const s = setup([task("A", "/a", true)]);
    const before = localStorage.getItem(desktopSettingsKey);
    s.shell.answer("select_folder", "/w");
    s.shell.answer("start_watcher", refused("无法监测 /w"));
    expect(await s.editor.createWatchTaskFromTool({ format: "image/webp" }, "格式转换")).toBe("无法监测 /w");
    expect(s.commands()).toEqual(["select_folder", "validate_watcher", "start_watcher"]);
    expect(localStorage.getItem(desktopSettingsKey)).toBe(before);
    expect(s.editor.getState().tasks.map((t) => t.id)).toEqual(["A"]);
  });

  it("saves and selects a started task and answers its name", async () => {
    const s = setup([task("A", "/a", true), task("B", "/b", false)]);
    s.shell.answer("select_folder", "/w");
    const answer = await s.editor.createWatchTaskFromTool({ format: "image/webp" }, "格式转换");
    expect(answer).toBe("监控任务“格式转换 · w”已开始；可在设置中显示“文件夹监测”进行管理");
    const made = s.storedTasks()[2];
    expect([made.id, made.name, made.format, made.enabled, made.inputFolder]).toEqual(["watch-id1", "格式转换 · w", "image/webp", true, "/w"]);
    const [start] = s.argsOf("start_watcher");
    expect([start.scanExisting, start.settings.id, start.settings.profiles.map((p: WatchTask) => p.id)]).toEqual([
      true,
      "watch-id1",
      ["A", "watch-id1"],
    ]);
    const st = s.editor.getState();
    expect([st.selectedId, st.nameField, st.draft.format]).toEqual(["watch-id1", "格式转换 · w", "image/webp"]);
    expect(JSON.parse(localStorage.getItem(watcherDraftKey)!).inputFolder).toBe("/w");
  });

  it.each([
    ["a cancelled pick", { select: null }, "已取消创建监控任务", ["select_folder"]],
    ["a refused validation", { validate: refused("监测目标必须是文件夹") }, "监测目标必须是文件夹", ["validate_watcher"]],
    ["a refused validation without text", { validate: refused(null) }, "监控规则无效", ["validate_watcher"]],
    ["a start refused without text", { start: refused(null) }, "无法启动文件夹监测", ["validate_watcher", "start_watcher"]],
    ["a failing call", { rejectStart: "监测设置不可用" }, "监测设置不可用", ["validate_watcher", "start_watcher"]],
  ])("answers for %s and stores nothing", async (_case, how, answer, sent) => {
    const s = setup();
    if ("select" in how) s.shell.answer("select_folder", how.select);
    if ("validate" in how) s.shell.answer("validate_watcher", how.validate);
    if ("start" in how) s.shell.answer("start_watcher", how.start);
    if ("rejectStart" in how) s.shell.reject("start_watcher", how.rejectStart);
    const settings = "select" in how ? {} : { inputFolder: "/given" };
    expect(await s.editor.createWatchTaskFromTool(settings, "尺寸调整")).toBe(answer);
    expect(s.commands()).toEqual(sent);
    expect(localStorage.getItem(desktopSettingsKey)).toBeNull();
  });

  it("answers in English", async () => {
    const s = setup([], "en");
    s.shell.answer("select_folder", "/");
    expect(await s.editor.createWatchTaskFromTool({}, "Resize")).toBe(
      "Watch task “Resize · Folder” is running; show Folder Watch in Settings to manage it",
    );
  });
});

describe("names, fields and the working copy", () => {
  it.each([
    ["", undefined, "/Users/a/Desktop/", "zh", "Desktop"],
    ["", undefined, "/", "zh", "监控任务"],
    ["", undefined, "/", "en", "Watch task"],
    ["  Shots  ", undefined, "/x", "zh", "Shots"],
    ["   ", "Old", "/x", "zh", "Old"],
    ["", undefined, "C:\\Users\\a\\Pictures\\", "zh", "Pictures"],
  ])("taskName(%j, %j, %j, %s) is %j", (field, existing, folder, language, name) => {
    expect(taskName(field, existing, folder, language as Language)).toBe(name);
  });

  it.each([
    ["/a/b/", "zh", "b"],
    ["", "zh", "文件夹"],
    ["\\", "en", "Folder"],
  ])("folderName(%j) is %j", (path, language, name) => expect(folderName(path, language as Language)).toBe(name));

  it.each([
    ["x", 1],
    ["0", 1],
    ["", 1],
    ["-3", 1],
    ["13", 12],
    ["7", 7],
    [7.8, 7],
  ])("clampPadding(%j) is %d", (value, want) => expect(clampPadding(value)).toBe(want));

  it.each([
    ["darwin", "macOS"],
    ["win32", "Windows"],
    ["linux", "Linux"],
    [undefined, "Desktop"],
  ])("platformLabel(%j) is %s", (platform, label) => expect(platformLabel(platform)).toBe(label));

  it("switches the parent-folder rule on with exactly its defaults, and off without a key", () => {
    const s = setup();
    s.editor.updateDraft({ inputFolder: "/shots" });
    s.editor.setFolderRename(true);
    expect(s.editor.getState().draft.folderRename).toEqual({
      rootFolder: "/shots",
      folderPattern: "[【\\[]\\s*(\\d+)\\s*-\\s*(\\d+)\\s*[】\\]]",
      renameTemplate: "{code}_{name}",
      firstPadding: 2,
      secondPadding: 2,
      wordSeparator: "",
      preserveOriginal: true,
      outputFormat: "keep",
      quality: 86,
    });
    expect(defaultFolderRename("/shots")).toEqual(s.editor.getState().draft.folderRename);
    s.editor.setFolderRename(false);
    expect("folderRename" in s.editor.getState().draft).toBe(false);
    expect("folderRename" in JSON.parse(localStorage.getItem(watcherDraftKey)!)).toBe(false);
  });

  it.each([
    ["the first saved task", "task", "/saved", "A"],
    ["the stored draft when no task is saved", "draft", "/drafted", null],
    ["the defaults alone", "none", "", null],
  ])("starts the working copy from %s", (_case, source, folder, selected) => {
    if (source === "draft") localStorage.setItem(watcherDraftKey, JSON.stringify({ inputFolder: "/drafted", quality: "high" }));
    const s = setup(source === "task" ? [task("A", "/saved", false, { quality: 40 }), task("B", "/b", true)] : []);
    const st = s.editor.getState();
    expect([st.draft.inputFolder, st.selectedId, st.nameField]).toEqual([folder, selected, selected ?? ""]);
    // A stored value of the wrong type keeps the default.
    expect(st.draft.quality).toBe(source === "task" ? 40 : 92);
  });

  it("writes the working copy on every change and on a new task", () => {
    const s = setup([task("A", "/a", true)]);
    expect(localStorage.getItem(watcherDraftKey)).toBeNull();
    s.editor.updateDraft({ scale: 50 });
    expect(JSON.parse(localStorage.getItem(watcherDraftKey)!)).toMatchObject({ inputFolder: "/a", scale: 50 });
    s.editor.newWatchTask();
    expect(JSON.parse(localStorage.getItem(watcherDraftKey)!)).toEqual(watchTaskDefaults());
  });
});

describe("watcher events", () => {
  const event = (n: number, type = "success"): WatcherEvent => ({
    id: `${n}-1`,
    type,
    file: `/w/${n}.png`,
    output: null,
    originalBytes: null,
    outputBytes: null,
    message: null,
    time: 1700000000000 + n,
  });

  it("subscribes before asking for the state, keeps the 30 newest and follows started and stopped", async () => {
    const s = setup();
    const detach = s.editor.attach();
    await settle();
    expect(s.shell.order.slice(0, 2)).toEqual(["listen watcher:event", "get_watcher_state"]);
    for (let n = 1; n <= 31; n++) s.shell.emit("watcher:event", event(n));
    let log = s.editor.getState().log;
    expect(log).toHaveLength(30);
    expect([log[0].file, log[29].file]).toEqual(["/w/31.png", "/w/2.png"]);
    s.shell.emit("watcher:event", event(32, "started"));
    expect(s.editor.getState().running).toBe(true);
    s.shell.emit("watcher:event", event(33, "error"));
    expect(s.editor.getState().running).toBe(true);
    s.shell.emit("watcher:event", event(34, "stopped"));
    log = s.editor.getState().log;
    expect([s.editor.getState().running, log[0].type, log.length]).toEqual([false, "stopped", 30]);
    detach();
    expect(s.shell.listenerCount("watcher:event")).toBe(0);
  });

  it("takes the running flag from the state, unless an event came first", async () => {
    const s = setup();
    s.shell.answer("get_watcher_state", { active: true, settings: {} });
    s.editor.attach();
    await settle();
    expect(s.editor.getState().running).toBe(true);

    const late = setup();
    let answer: (v: unknown) => void = () => {};
    late.shell.answerWith("get_watcher_state", () => new Promise((r) => (answer = r)));
    late.editor.attach();
    await settle();
    late.shell.emit("watcher:event", event(1, "started"));
    answer({ active: false, settings: null });
    await settle();
    expect(late.editor.getState().running).toBe(true);
  });

  it("hands every event once to the library's intake when the page has one", async () => {
    const shell = new FakeShell();
    const bridge = createBridge(shell, { userAgent: linuxAgent, storage: localStorage });
    const taken: [string, unknown][] = [];
    const editor = createWatchEditor(
      {
        bridge,
        saveWatchTasks: () => {},
        saveDraft: () => {},
        makeId: () => "x",
        showNotice: () => {},
        language: () => "zh",
        takeWatcherResult: (e, b) => taken.push([e.type, b]),
      },
      initialWatchEditorState({ watchProfiles: [] }, null),
    );
    editor.attach();
    await settle();
    shell.emit("watcher:event", event(1));
    shell.emit("watcher:event", event(2, "stopped"));
    expect(taken).toEqual([
      ["success", bridge],
      ["stopped", bridge],
    ]);
  });

  it("keeps the newest first in appendEvent", () => {
    const log = appendEvent([event(1)], event(2));
    expect(log.map((e) => e.id)).toEqual(["2-1", "1-1"]);
  });

  it("reads times as two-digit hours and minutes in the language's manner", () => {
    const zone = process.env.TZ;
    process.env.TZ = "UTC";
    try {
      expect(formatLogTime(1700000000000, "zh")).toBe("22:13");
      expect(formatLogTime(1700000000000, "en")).toBe("10:13 PM");
    } finally {
      process.env.TZ = zone;
    }
  });
});
