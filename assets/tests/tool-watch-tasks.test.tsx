// The three tools' watch-task buttons through the page's real watch editor, wired as the
// views table wires it, over the fake shell and the real desktop settings in local storage.
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createBridge } from "../index/bridge";
import { saveWatchTasks, watchTaskDefaults, type WatchTask } from "../quorvex-app/compression-settings";
import { loadLastRenameRequest } from "../quorvex-app/rename/rename-rules";
import { renderView, type ViewContext } from "../quorvex-app/shell/view-table";
import { createPageWatchEditor } from "../quorvex-app/watcher/page-editor";
import { loadDesktopSettings } from "../tarvo-store/tarvo-store";
import { FakeShell } from "./fake-shell";
import { buttonByText, click, mount, selectIn, text, unmountAll } from "./render";

const ok = { ok: true, paths: null, error: null };

beforeEach(() => {
  localStorage.clear();
  vi.useFakeTimers();
});
afterEach(async () => {
  await unmountAll();
  vi.useRealTimers();
});

const settle = async () => act(async () => void (await vi.advanceTimersByTimeAsync(0)));

// A task the user already runs: the new one joins it in the core's profiles and in the stored list.
const running: WatchTask = { ...watchTaskDefaults(), id: "watch-old", name: "旧任务 · old", enabled: true, inputFolder: "/old" };

async function openView(view: string, folder: string | null = "/w", validated: object = ok) {
  saveWatchTasks([running]);
  const shell = new FakeShell();
  shell.answer("select_folder", folder);
  shell.answer("validate_watcher", validated);
  shell.answer("start_watcher", ok);
  shell.answer("get_watcher_state", { active: false, settings: null });
  const bridge = createBridge(shell, { userAgent: "X11; Linux", storage: localStorage });
  const pageNotices: string[] = [];
  const editor = createPageWatchEditor({ bridge, showNotice: (s) => pageNotices.push(s), language: () => "zh" });
  const context: ViewContext = {
    bridge,
    language: "zh",
    theme: "light",
    pickText: (zh) => zh,
    showNotice: (s) => pageNotices.push(s),
    plugins: [],
    watch: { editor, state: editor.getState() },
  };
  const m = await mount(<>{renderView(view, context)}</>);
  const calls = (name: string) => shell.calls.filter((c) => c.name === name).map((c) => JSON.parse(c.args));
  return { m, editor, calls };
}

const watchButton: Record<string, string> = { rename: "◎ 按此配置添加监控任务", convert: "保存为监控任务", resize: "保存监控任务" };

describe("watch tasks from the tools through the page's editor", () => {
  it.each([
    {
      view: "rename",
      name: "批量重命名 · w",
      prepare: async () => {},
      fields: () => ({ folderRename: { ...loadLastRenameRequest(), rootFolder: "" }, mode: "lossless", format: "keep" }),
    },
    {
      view: "convert",
      name: "格式转换 · w",
      prepare: async () => {},
      fields: () => ({
        outputFolder: "@same-folder",
        outputSuffix: "-converted",
        format: "image/webp",
        quality: 82,
        resize: false,
        preventLarger: false,
      }),
    },
    {
      view: "resize",
      name: "尺寸调整 · w",
      prepare: async (root: ParentNode) => selectIn(root, "scale", "width"),
      fields: () => ({ scale: 800, resize: true, resizeMode: "shrink", maxHeight: 4294967295, outputSuffix: "-resized" }),
    },
  ])("$view starts, validates and stores its task", async ({ view, name, prepare, fields }) => {
    const { m, editor, calls } = await openView(view);
    await prepare(m.container);
    await click(buttonByText(m.container, watchButton[view]));
    await settle();

    expect(calls("select_folder")).toEqual([{ kind: "input" }]);
    const [validated] = calls("validate_watcher");
    const settings = validated.settings;
    const asked: Record<string, unknown> = fields();
    expect(settings).toMatchObject({ ...asked, inputFolder: "/w", name, enabled: true });
    // The rename request travels whole, nothing added to it.
    if ("folderRename" in asked) expect(settings.folderRename).toEqual(asked.folderRename);
    // The core hears of every enabled task, the new one among them.
    expect(settings.profiles.map((p: WatchTask) => p.id)).toEqual(["watch-old", settings.id]);
    const { profiles: _p, ...own } = settings;
    expect(settings.profiles[1]).toEqual(own);
    expect(calls("start_watcher")).toEqual([{ settings, scanExisting: true }]);

    const stored = loadDesktopSettings().watchProfiles;
    expect(stored).toHaveLength(2);
    expect(stored[0]).toEqual(running);
    expect(stored[1]).toEqual(own);
    expect(loadDesktopSettings().watchFolders).toEqual(["/old", "/w"]);
    expect(editor.getState().selectedId).toBe(settings.id);
    expect(text(m.container)).toContain(`监控任务“${name}”已开始`);
  });

  it.each(["rename", "convert", "resize"])("%s: a cancelled folder choice starts and stores nothing", async (view) => {
    const { m, calls } = await openView(view, null);
    await click(buttonByText(m.container, watchButton[view]));
    await settle();
    expect(text(m.container)).toContain("已取消创建监控任务");
    expect(calls("validate_watcher")).toEqual([]);
    expect(calls("start_watcher")).toEqual([]);
    expect(loadDesktopSettings().watchProfiles).toEqual([running]);
  });

  it("a task the core refuses is neither started nor stored, and its reason is shown", async () => {
    const { m, calls } = await openView("convert", "/w", { ok: false, paths: null, error: "文件夹 /w 无法监测" });
    await click(buttonByText(m.container, "保存为监控任务"));
    await settle();
    expect(calls("validate_watcher")).toHaveLength(1);
    expect(calls("start_watcher")).toEqual([]);
    expect(text(m.container)).toContain("文件夹 /w 无法监测");
    expect(loadDesktopSettings().watchProfiles).toEqual([running]);
  });
});
