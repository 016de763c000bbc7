import { act } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { createBridge } from "../index/bridge";
import { outputFormatOptions } from "../index/formats";
import { saveWatchTasks, watchTaskDefaults, type WatchTask } from "../quorvex-app/compression-settings";
import { createPageWatchEditor, useWatchEditor } from "../quorvex-app/watcher/page-editor";
import { WatcherView } from "../quorvex-app/watcher/WatcherView";
import type { WatchEditor } from "../quorvex-app/watcher/watch-tasks";
import { WorkspaceApp } from "../quorvex-app/workspace/WorkspaceApp";
import { workspacePluginsKey } from "../quorvex-app/plugin-list";
import type { Language } from "../tarvo-store/tarvo-store";
import { FakeShell, settle } from "./fake-shell";
import { buttonByText, click, mount, text, typeInto, unmountAll } from "./render";
import { setUp } from "./workspace-fixture";

const linuxAgent = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)";
const ok = { ok: true, paths: null, error: null };

afterEach(async () => {
  await unmountAll();
  localStorage.clear();
});

function Screen({ editor, language, platform }: { editor: WatchEditor; language: Language; platform: unknown }) {
  const state = useWatchEditor(editor);
  return <WatcherView state={state} editor={editor} platform={platform} language={language} />;
}

async function show(options: { tasks?: WatchTask[]; language?: Language; platform?: unknown } = {}) {
  const shell = new FakeShell();
  for (const name of ["validate_watcher", "start_watcher", "stop_watcher"]) shell.answer(name, ok);
  shell.answer("get_watcher_state", { active: false, settings: null });
  const bridge = createBridge(shell, { userAgent: linuxAgent, storage: localStorage });
  if (options.tasks) saveWatchTasks(options.tasks);
  const notices: string[] = [];
  const language = options.language ?? "zh";
  const editor = createPageWatchEditor({ bridge, showNotice: (t) => notices.push(t), language: () => language });
  const m = await mount(<Screen editor={editor} language={language} platform={options.platform ?? bridge.platform} />);
  await act(settle);
  const root = m.container;
  const save = () => root.querySelector<HTMLButtonElement>(".watcher-save")!;
  const byLabel = (label: string) => {
    const field = [...root.querySelectorAll("label.watcher-field")].find((l) => text(l.querySelector(".watcher-field-label")) === label);
    if (!field) throw new Error(`no field ${label}`);
    return field.querySelector("input, select") as HTMLInputElement & HTMLSelectElement;
  };
  const check = (label: string) => {
    const box = [...root.querySelectorAll("label.watcher-check")].find((l) => text(l) === label);
    if (!box) throw new Error(`no check box ${label}`);
    return box.querySelector("input") as HTMLInputElement;
  };
  const emit = async (payload: object) => act(async () => shell.emit("watcher:event", payload));
  return { shell, editor, notices, root, save, byLabel, check, emit };
}

const task = (id: string, folder: string, enabled: boolean, extra: Partial<WatchTask> = {}): WatchTask => ({
  ...watchTaskDefaults(),
  id,
  name: `任务 ${id}`,
  enabled,
  inputFolder: folder,
  ...extra,
});

const choose = async (select: HTMLSelectElement, value: string) =>
  act(async () => {
    select.value = value;
    select.dispatchEvent(new Event("change", { bubbles: true }));
  });

describe("the watcher view", () => {
  it("shows the intro, the platform, the empty log and a save button that waits for a folder", async () => {
    const v = await show();
    const all = text(v.root);
    for (const piece of [
      "02 / AUTO FLOW",
      "放进文件夹，自动变轻。",
      "● Linux 客户端已连接",
      "网页端受浏览器安全限制，无法持续读取本地文件夹",
      "READY",
      "本地自动化",
      "＋ 新任务",
      "⌁ 使用系统截图文件夹",
      "每个任务可以使用不同目录和处理规则",
      "选择来源文件夹",
      "默认：来源/Quorvex",
      "最近活动",
      "等待新图片",
      "启动监测后，处理记录会出现在这里",
    ]) {
      expect(all).toContain(piece);
    }
    expect(all).not.toContain("暂停此任务");
    expect(text(v.save())).toBe("✓ 保存并启用任务");
    expect(v.save().disabled).toBe(true);
    expect(v.byLabel("任务名称").placeholder).toBe("例如：桌面截图");
    expect(v.byLabel("任务名称").maxLength).toBe(40);

    v.shell.answer("suggest_screenshot_folder", "/home/u/Desktop");
    await click(buttonByText(v.root, "⌁ 使用系统截图文件夹"));
    expect(v.save().disabled).toBe(false);
    expect(v.byLabel("任务名称").placeholder).toBe("Desktop");
    expect(text(v.root.querySelector("[data-route=input] strong"))).toBe("/home/u/Desktop");
    expect(v.notices).toEqual(["已选择系统截图目录，可直接开始监测"]);
  });

  it.each([
    ["darwin", "zh", "● macOS 客户端已连接"],
    ["win32", "en", "● Windows app connected"],
    ["web", "en", "● Desktop app connected"],
  ])("names the platform %s", async (platform, language, line) => {
    const v = await show({ platform, language: language as Language });
    expect(text(v.root.querySelector(".watcher-connected"))).toBe(line);
  });

  it("shows the tasks with their dots, and the selected task's switch, removal and save label", async () => {
    const v = await show({ tasks: [task("a", "/a", true), task("b", "/b", false)] });
    const tabs = [...v.root.querySelectorAll<HTMLButtonElement>("[data-task-id]")];
    expect(tabs.map((b) => [text(b), b.getAttribute("aria-pressed"), !!b.querySelector(".is-on")])).toEqual([
      ["任务 a", "true", true],
      ["任务 b", "false", false],
    ]);
    expect(text(v.save())).toBe("✓ 保存并更新监控");
    expect(v.byLabel("任务名称").value).toBe("任务 a");
    buttonByText(v.root, "暂停此任务");
    await click(tabs[1]);
    buttonByText(v.root, "启用此任务");
    expect(text(v.root.querySelector("[data-route=input] strong"))).toBe("/b");
    await click(buttonByText(v.root, "＋ 新任务"));
    expect(v.root.querySelector(".watcher-task-actions")).toBeNull();
    expect(text(v.save())).toBe("✓ 保存并启用任务");
  });

  it("offers keep and the fourteen output formats in order, keep labelled by the mode", async () => {
    const v = await show();
    const format = v.byLabel("输出格式");
    expect([...format.options].map((o) => o.value)).toEqual(["keep", ...outputFormatOptions.map((r) => r.value)]);
    expect(text(format.options[0])).toBe("智能择优格式");
    await choose(format, "image/webp");
    expect(v.editor.getState().draft.format).toBe("image/webp");
    const quality = v.byLabel("画质");
    await typeInto(quality, "70");
    expect([v.editor.getState().draft.quality, v.editor.getState().draft.mode]).toEqual([70, "manual"]);
    expect(text(format.options[0])).toBe("保持原格式");
    await typeInto(quality, "100");
    expect(v.editor.getState().draft.mode).toBe("lossless");
    await click(buttonByText(v.root, "更小体积"));
    expect([v.editor.getState().draft.mode, v.editor.getState().draft.quality]).toEqual(["small", 45]);
    expect(text(v.root.querySelector(".watcher-range output"))).toBe("45%");
    await typeInto(v.byLabel("等比例尺寸"), "0.5");
    expect(v.editor.getState().draft.scale).toBe(0.5);
    expect(text(v.root.querySelectorAll(".watcher-range output")[1])).toBe("0.5%");
  });

  it("derives the save location from the output folder", async () => {
    const v = await show({ tasks: [task("a", "/a", true, { outputFolder: "/out" })] });
    const where = v.byLabel("保存位置");
    expect(where.value).toBe("fixed-folder");
    await choose(where, "same-folder");
    expect([where.value, v.editor.getState().draft.outputFolder]).toEqual(["same-folder", "@same-folder"]);
    expect(text(v.root.querySelector("[data-route=output] strong"))).toBe("每张原图所在文件夹");
    await choose(where, "subfolder");
    expect([where.value, v.editor.getState().draft.outputFolder]).toEqual(["subfolder", ""]);
  });

  it("shows the check boxes with their defaults when a stored task lacks them, and the resize rule while on", async () => {
    const bare = { id: "a", name: "a", enabled: true, inputFolder: "/a", resize: true } as unknown as WatchTask;
    const v = await show({ tasks: [bare] });
    expect(
      ["仅格式或尺寸不符合时处理", "处理完成后系统通知", "处理完成后弹出悬浮窗", "按父文件夹内容命名输出图片"].map((l) => v.check(l).checked),
    ).toEqual([false, true, false, false]);
    expect(v.byLabel("尺寸规则").value).toBe("shrink");
    await typeInto(v.byLabel("宽"), "0");
    await typeInto(v.byLabel("高"), "800");
    expect([v.editor.getState().draft.maxWidth, v.editor.getState().draft.maxHeight]).toEqual([1, 800]);
    await click(v.check("按目标尺寸处理（可放大）"));
    expect(v.root.textContent).not.toContain("尺寸规则");
  });

  it("shows the parent-folder fields while the rule is on, with the paddings clamped", async () => {
    const v = await show({ tasks: [task("a", "/a", true)] });
    expect(v.root.textContent).not.toContain("父目录匹配规则（正则）");
    await click(v.check("按父文件夹内容命名输出图片"));
    expect(v.byLabel("父目录匹配规则（正则）").value).toBe("[【\\[]\\s*(\\d+)\\s*-\\s*(\\d+)\\s*[】\\]]");
    expect(v.byLabel("输出文件名模板").value).toBe("{code}_{name}");
    expect(v.root.textContent).toContain("{code} {name} {name:words} {folder} {match} {1} {2} {1:words} {1:initials}");
    expect(v.byLabel("词语连接符").placeholder).toBe("留空、-、_ 或空格");
    const first = v.root.querySelector<HTMLInputElement>('[aria-label="第一组补齐位数"]')!;
    const second = v.root.querySelector<HTMLInputElement>('[aria-label="第二组补齐位数"]')!;
    await typeInto(first, "13");
    await typeInto(second, "0");
    expect([v.editor.getState().draft.folderRename?.firstPadding, v.editor.getState().draft.folderRename?.secondPadding]).toEqual([12, 1]);
    expect(v.editor.getState().draft.folderRename?.rootFolder).toBe("/a");
    await click(v.check("按父文件夹内容命名输出图片"));
    expect("folderRename" in v.editor.getState().draft).toBe(false);
  });

  it("follows the watcher in the header and shows every kind of log row", async () => {
    const v = await show({ language: "en" });
    expect(text(v.root.querySelector(".watcher-log-head"))).toBe("Recent activityWaiting for new images");
    const base = { id: "1", file: null, output: null, originalBytes: null, outputBytes: null, message: null, time: 1700000000000 };
    await v.emit({ ...base, type: "started" });
    expect(text(v.root.querySelector(".watcher-state"))).toBe("MONITORING");
    await v.emit({ ...base, type: "success", file: "/w/a.png", output: "/w/Quorvex/a.webp", originalBytes: 2048, outputBytes: 1024 });
    await v.emit({ ...base, type: "success", file: "/w/b.png", output: "/w/Quorvex/b.webp", originalBytes: 1000, outputBytes: 1500 });
    await v.emit({ ...base, type: "error", message: "Watch failed" });
    await v.emit({ ...base, type: "stopped" });
    expect(text(v.root.querySelector(".watcher-state"))).toBe("READY");
    const rows = [...v.root.querySelectorAll(".watcher-log-row")];
    expect(rows.map((r) => [text(r.querySelector(".watcher-log-icon")), text(r.querySelector(".watcher-log-file"))])).toEqual([
      ["•", "Folder watch stopped"],
      ["!", "Watch failed"],
      ["✓", "/w/b.png"],
      ["✓", "/w/a.png"],
      ["•", "Folder watch started"],
    ]);
    expect(text(rows[3].querySelector("small"))).toContain(" · 2.00 KB → 1.00 KB −50%");
    expect(rows[3].querySelector(".is-saving")).not.toBeNull();
    expect(text(rows[2].querySelector(".is-larger"))).toBe("+50%");
    expect(text(rows[0].querySelector("small"))).not.toContain("→");
    expect(text(v.root.querySelector(".watcher-log-head"))).toBe("Recent activity5 records");
  });
});

describe("the workspace holds the editor", () => {
  it("subscribes once to watcher events, only then asks for the state, and lights the tab while it runs", async () => {
    localStorage.setItem(workspacePluginsKey, JSON.stringify([{ id: "watcher", kind: "builtin", enabled: true }]));
    const fx = setUp();
    const shell = new FakeShell();
    const order: string[] = [];
    const listen = shell.listen.bind(shell);
    shell.listen = (event, handler) => {
      order.push(`listen ${event}`);
      return listen(event, handler);
    };
    shell.answerWith("get_watcher_state", async () => {
      order.push("get_watcher_state");
      return { active: true, settings: null };
    });
    const bridge = createBridge(shell, { userAgent: linuxAgent, storage: localStorage });
    const editor = createPageWatchEditor({ bridge, showNotice: () => {}, language: () => "zh" });
    const m = await mount(
      <WorkspaceApp workspace={fx.ws} bridge={{ ...bridge, onFileDrop: () => () => {} }} watchEditor={editor} />,
    );
    await act(settle);
    expect(order.filter((o) => o.includes("watcher"))).toEqual(["listen watcher:event", "get_watcher_state"]);
    expect(shell.listenerCount("watcher:event")).toBe(1);
    const live = () => m.container.querySelector('[data-tab-id="watcher"] .workspace-tab-live');
    expect([editor.getState().running, live()?.getAttribute("aria-label")]).toEqual([true, "监测中"]);
    await act(async () => shell.emit("watcher:event", { id: "1", type: "stopped", time: 1 }));
    expect([editor.getState().running, editor.getState().log.length, live()]).toEqual([false, 1, null]);
    await act(async () => shell.emit("watcher:event", { id: "2", type: "started", time: 2 }));
    expect(live()).not.toBeNull();
    await m.unmount();
    expect(shell.listenerCount("watcher:event")).toBe(0);
  });
});
