import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createBridge } from "../index/bridge";
import { BatchRenameTool } from "../quorvex-app/rename/BatchRenameTool";
import {
  builtinRenameRules,
  loadLastRenameRequest,
  loadRenameRules,
  renameLastRequestKey,
  renameRulesKey,
  saveLastRenameRequest,
  saveRenameRules,
} from "../quorvex-app/rename/rename-rules";
import { FakeShell } from "./fake-shell";
import { buttonByText, click, mount, text, typeInto, unmountAll } from "./render";

beforeEach(() => {
  localStorage.clear();
  vi.useFakeTimers();
});
afterEach(async () => {
  await unmountAll();
  vi.useRealTimers();
});

describe("rules and storage", () => {
  it("has the four built-ins in order", () => {
    const rules = builtinRenameRules();
    expect(rules.map((r) => r.id)).toEqual(["numbers", "chinese", "english", "initials"]);
    expect(rules.map((r) => r.name)).toEqual(["【1-1】 → 0101", "风景 / 人物", "English word", "New York → NY"]);
    for (const r of rules) {
      expect(r.custom).toBeUndefined();
      expect(r.values).toMatchObject({ firstPadding: 2, secondPadding: 2, wordSeparator: "", preserveOriginal: false, outputFormat: "keep", quality: 86 });
    }
    expect(rules[0].values.folderPattern).toBe("[【\\[]\\s*(\\d+)\\s*-\\s*(\\d+)\\s*[】\\]]");
  });

  it.each([
    ["nothing stored", null, 86],
    ["unreadable", "{oops", 86],
    ["a list", "[1,2]", 86],
    ["quality and a root", JSON.stringify({ quality: 70, rootFolder: "/x" }), 70],
  ])("last request from %s", (_n, stored, quality) => {
    if (stored !== null) localStorage.setItem(renameLastRequestKey, stored);
    const r = loadLastRenameRequest();
    expect(r.quality).toBe(quality);
    expect(r.rootFolder).toBe("");
    expect(r.folderPattern).toBe(builtinRenameRules()[0].values.folderPattern);
  });

  it("stores only custom rules and the request without its root", () => {
    const custom = { id: "custom-1", name: "mine", custom: true as const, values: builtinRenameRules()[1].values };
    saveRenameRules([...builtinRenameRules(), custom]);
    expect(JSON.parse(localStorage.getItem(renameRulesKey)!)).toEqual([custom]);
    localStorage.setItem(renameRulesKey, JSON.stringify([custom, { id: "x", name: "no flag", values: {} }, "junk"]));
    expect(loadRenameRules().map((r) => r.id)).toEqual(["numbers", "chinese", "english", "initials", "custom-1"]);
    localStorage.setItem(renameRulesKey, "not json");
    expect(loadRenameRules()).toHaveLength(4);
    saveLastRenameRequest({ ...loadLastRenameRequest(), rootFolder: "/secret" });
    expect(JSON.parse(localStorage.getItem(renameLastRequestKey)!)).not.toHaveProperty("rootFolder");
  });
});

const planEntry = (i: number, ready: boolean, error: string | null = null) => ({
  source: `/r/a/${i}.png`,
  target: ready ? `/r/a/01_${i}.png` : "",
  sourceName: `${i}.png`,
  targetName: ready ? `01_${i}.png` : "",
  matchedFolder: ready ? "a" : null,
  code: ready ? "0102" : null,
  ready,
  unchanged: false,
  error,
});

function setUp() {
  const shell = new FakeShell();
  shell.answer("select_folder", "/r");
  const bridge = createBridge(shell, { userAgent: "X11; Linux", storage: localStorage });
  const calls = (name: string) => shell.calls.filter((c) => c.name === name).map((c) => JSON.parse(c.args));
  return { shell, bridge, calls };
}
const settle = async () => act(async () => void (await vi.advanceTimersByTimeAsync(0)));
const field = (root: HTMLElement, label: string) =>
  [...root.querySelectorAll("label")].find((l) => l.querySelector("span")?.textContent === label)!.querySelector("input")!;
const choose = async (root: HTMLElement, label: string, value: string) => {
  const select = [...root.querySelectorAll("label")].find((l) => l.querySelector("span")?.textContent === label)!.querySelector("select")!;
  await act(async () => {
    select.value = value;
    select.dispatchEvent(new Event("change", { bubbles: true }));
  });
};
const previewButton = (root: HTMLElement) => buttonByText(root, "⌕ 扫描并预览");

describe("the rename screen", () => {
  it("previews, shows at most 200 rows, drops the plan on an edit and applies", async () => {
    const t = setUp();
    const entries = [
      ...Array.from({ length: 280 }, (_, i) => planEntry(i, true)),
      ...Array.from({ length: 20 }, (_, i) => planEntry(280 + i, false, "目标文件已存在")),
      ...Array.from({ length: 50 }, (_, i) => planEntry(300 + i, false, "父目录中没有匹配项")),
    ];
    t.shell.answer("preview_batch_rename", { entries, matched: 300, renamed: 0, skipped: 70, failed: 20 });
    const m = await mount(<BatchRenameTool bridge={t.bridge} language="zh" />);
    expect(previewButton(m.container).disabled).toBe(true);
    await click(buttonByText(m.container, "⌑扫描根目录选择包含多级子目录的文件夹选择"));
    await settle();
    expect(t.calls("select_folder")).toEqual([{ kind: "input" }]);
    expect(text(m.container)).toContain("/r");
    await click(previewButton(m.container));
    await settle();
    expect(t.calls("preview_batch_rename")[0].request).toMatchObject({ rootFolder: "/r", renameTemplate: "{code}_{name}" });
    expect(m.container.querySelectorAll(".rename-rows li")).toHaveLength(200);
    expect(text(m.container)).toContain("300 个匹配 · 20 个冲突");
    expect(text(m.container)).toContain("找到 350 张图片，300 张匹配规则");
    expect(text(m.container.querySelector(".rename-rows li"))).toBe("0.png→01_0.png0102");
    const apply = buttonByText(m.container, "执行处理");
    expect(apply.disabled).toBe(false);

    await typeInto(field(m.container, "父目录匹配规则（正则）"), "(\\d+)");
    expect(buttonByText(m.container, "执行处理").disabled).toBe(true);
    expect(m.container.querySelector(".rename-plan")).toBeNull();
    expect(JSON.parse(localStorage.getItem(renameLastRequestKey)!)).toMatchObject({ folderPattern: "(\\d+)" });
    expect(JSON.parse(localStorage.getItem(renameLastRequestKey)!)).not.toHaveProperty("rootFolder");

    await click(previewButton(m.container));
    await settle();
    t.shell.reject("apply_batch_rename", "无法移动文件");
    await click(buttonByText(m.container, "执行处理"));
    await settle();
    expect(text(m.container)).toContain("无法移动文件");
    expect(m.container.querySelectorAll(".rename-rows li")).toHaveLength(200);

    t.shell.answer("apply_batch_rename", { entries: entries.slice(0, 3), matched: 3, renamed: 2, skipped: 1, failed: 0 });
    await click(buttonByText(m.container, "执行处理"));
    await settle();
    expect(m.container.querySelector(".rename-result")?.textContent).toBe("✓ 已处理 2 张，跳过 1 张");
    // The plan shown afterwards is what the run did; the folder is not offered again.
    expect(t.calls("preview_batch_rename")).toHaveLength(2);
    expect(m.container.querySelectorAll(".rename-rows li")).toHaveLength(3);
  });

  it("never offers the files a run has just renamed again until the root folder changes", async () => {
    const t = setUp();
    const before = { ...planEntry(0, true), source: "/r/0102/c.png", sourceName: "c.png", target: "/r/0102/0102_c.png", targetName: "0102_c.png" };
    const after = { ...before, source: "/r/0102/0102_c.png", sourceName: "0102_c.png", target: "/r/0102/0102_0102_c.png", targetName: "0102_0102_c.png" };
    const other = { ...before, source: "/r/0103/d.png", sourceName: "d.png", target: "/r/0103/0103_d.png", targetName: "0103_d.png", code: "0103" };
    t.shell.answer("preview_batch_rename", { entries: [before], matched: 1, renamed: 0, skipped: 0, failed: 0 });
    const m = await mount(<BatchRenameTool bridge={t.bridge} language="en" />);
    await click(buttonByText(m.container, "⌑Root folderChoose a folder with nested imagesChoose"));
    await settle();
    await click(buttonByText(m.container, "⌕ Scan and preview"));
    await settle();
    t.shell.answer("apply_batch_rename", { entries: [before], matched: 1, renamed: 1, skipped: 0, failed: 0 });
    await click(buttonByText(m.container, "Apply changes"));
    await settle();
    // The result line beside the button, and what was done.
    expect(m.container.querySelector(".rename-result")?.textContent).toBe("✓ Processed 1; skipped 0");
    expect(text(m.container.querySelector(".rename-rows li"))).toBe("c.png→0102_c.png0102");
    const apply = buttonByText(m.container, "Apply changes");
    expect(apply.disabled).toBe(true);
    await click(apply);
    await settle();
    expect(t.calls("apply_batch_rename")).toHaveLength(1);
    // A new scan of the folder holds the renamed file back; a file new to the run is offered.
    t.shell.answer("preview_batch_rename", { entries: [after, other], matched: 2, renamed: 0, skipped: 0, failed: 0 });
    await click(buttonByText(m.container, "⌕ Scan and preview"));
    await settle();
    const rows = [...m.container.querySelectorAll(".rename-rows li")].map(text);
    expect(rows).toEqual(["0102_c.png→Just renamed; left as it is0102", "d.png→0103_d.png0103"]);
    expect(m.container.querySelector(".rename-rows li")?.className).toBe("is-done");
    expect(text(m.container)).toContain("1 matches");
    // The other file alone would be renamed.
    t.shell.answer("apply_batch_rename", { entries: [other], matched: 1, renamed: 1, skipped: 0, failed: 0 });
    await click(buttonByText(m.container, "Apply changes"));
    await settle();
    expect(t.calls("apply_batch_rename")).toHaveLength(2);
    // Another root folder: nothing is held back any more.
    t.shell.answer("select_folder", "/s");
    await click(buttonByText(m.container, "⌑Root folder/rChoose"));
    await settle();
    t.shell.answer("preview_batch_rename", { entries: [after], matched: 1, renamed: 0, skipped: 0, failed: 0 });
    await click(buttonByText(m.container, "⌕ Scan and preview"));
    await settle();
    expect(buttonByText(m.container, "Apply changes").disabled).toBe(false);
  });

  it("a rejected preview shows the core's text and no plan", async () => {
    const t = setUp();
    t.shell.answer("preview_batch_rename", { entries: [planEntry(1, true)], matched: 1, renamed: 0, skipped: 0, failed: 0 });
    const m = await mount(<BatchRenameTool bridge={t.bridge} language="zh" />);
    await click(buttonByText(m.container, "⌑扫描根目录选择包含多级子目录的文件夹选择"));
    await settle();
    await click(previewButton(m.container));
    await settle();
    expect(m.container.querySelector(".rename-plan")).not.toBeNull();
    t.shell.reject("preview_batch_rename", "规则无效");
    await click(previewButton(m.container));
    await settle();
    expect(text(m.container.querySelector(".rename-console"))).toContain("规则无效");
    expect(m.container.querySelector(".rename-plan")).toBeNull();
    expect(buttonByText(m.container, "执行处理").disabled).toBe(true);
  });

  it("a plan with no ready entry cannot be applied", async () => {
    const t = setUp();
    t.shell.answer("preview_batch_rename", { entries: [planEntry(1, false, "父目录中没有匹配项")], matched: 0, renamed: 0, skipped: 1, failed: 0 });
    const m = await mount(<BatchRenameTool bridge={t.bridge} language="zh" />);
    await click(buttonByText(m.container, "⌑扫描根目录选择包含多级子目录的文件夹选择"));
    await settle();
    await click(previewButton(m.container));
    await settle();
    expect(text(m.container.querySelector(".rename-rows li"))).toContain("父目录中没有匹配项");
    expect(buttonByText(m.container, "执行处理").disabled).toBe(true);
  });

  it("saves, updates and deletes custom rules; built-ins are never overwritten", async () => {
    localStorage.setItem(renameLastRequestKey, JSON.stringify({ quality: 70, rootFolder: "/x" }));
    const t = setUp();
    const m = await mount(<BatchRenameTool bridge={t.bridge} language="zh" />);
    expect(text(m.container)).toContain("选择包含多级子目录的文件夹");
    const update = () => buttonByText(m.container, "覆盖保存");
    const del = () => buttonByText(m.container, "删除");
    expect([update().disabled, del().disabled]).toEqual([true, true]);
    await choose(m.container, "已保存规则", "english");
    expect(field(m.container, "新文件名模板").value).toBe("{1}_{name}");
    expect([update().disabled, del().disabled]).toEqual([true, true]);

    await typeInto(field(m.container, "新规则名称"), "   ");
    await click(buttonByText(m.container, "另存为"));
    expect(text(m.container)).toContain("先填写规则名称");

    await typeInto(field(m.container, "新规则名称"), "  我的规则  ");
    await click(buttonByText(m.container, "另存为"));
    expect(text(m.container)).toContain("规则已保存");
    expect(field(m.container, "新规则名称").value).toBe("");
    const stored = JSON.parse(localStorage.getItem(renameRulesKey)!);
    expect(stored).toHaveLength(1);
    expect(stored[0]).toMatchObject({ name: "我的规则", custom: true, values: { renameTemplate: "{1}_{name}", quality: 86 } });
    expect(stored[0].id).toMatch(/^custom-/);
    expect(stored[0].values).not.toHaveProperty("rootFolder");
    expect([...m.container.querySelectorAll("option")].map((o) => text(o))).toContain("★ 我的规则");
    expect(update().disabled).toBe(false);

    await typeInto(field(m.container, "新文件名模板"), "{2}_{name}");
    await click(update());
    expect(text(m.container)).toContain("已覆盖保存当前规则");
    expect(JSON.parse(localStorage.getItem(renameRulesKey)!)[0].values.renameTemplate).toBe("{2}_{name}");

    await click(del());
    expect(text(m.container)).toContain("自定义规则已删除");
    expect(JSON.parse(localStorage.getItem(renameRulesKey)!)).toEqual([]);
    expect(update().disabled).toBe(true);
  });

  it.each([
    ["数字补齐位数", 0, "abc", "1"],
    ["数字补齐位数", 1, "40", "12"],
    ["数字补齐位数", 1, "0", "1"],
  ])("the number field %s #%i takes %j → %s", async (label, index, typed, shown) => {
    const t = setUp();
    const m = await mount(<BatchRenameTool bridge={t.bridge} language="zh" />);
    const box = [...m.container.querySelectorAll(".tool-field")].find((l) => l.querySelector("span")?.textContent === label)!;
    const input = box.querySelectorAll("input")[index];
    await typeInto(input, typed);
    expect(input.value).toBe(shown);
  });

  it("conversion quality shows only for a format other than keep and clamps", async () => {
    const t = setUp();
    const m = await mount(<BatchRenameTool bridge={t.bridge} language="zh" />);
    expect(text(m.container)).not.toContain("转换质量");
    await choose(m.container, "输出格式", "image/webp");
    const q = field(m.container, "转换质量");
    await typeInto(q, "x");
    expect(q.value).toBe("1");
    await typeInto(q, "500");
    expect(q.value).toBe("100");
  });

  it("hands the whole request to the watch-task maker", async () => {
    const t = setUp();
    const maker = vi.fn(async () => "已添加监控任务");
    const m = await mount(<BatchRenameTool bridge={t.bridge} language="zh" createWatchTaskFromTool={maker} />);
    await click(buttonByText(m.container, "◎ 按此配置添加监控任务"));
    await settle();
    const [settings, label] = maker.mock.calls[0] as unknown as [Record<string, unknown>, string];
    expect(label).toBe("批量重命名");
    expect(settings).toMatchObject({ inputFolder: "", mode: "lossless", format: "keep", quality: 86 });
    expect(settings.folderRename).toEqual({ ...builtinRenameRules()[0].values, rootFolder: "" });
    expect(text(m.container)).toContain("已添加监控任务");
    await choose(m.container, "输出格式", "image/png");
    await click(buttonByText(m.container, "◎ 按此配置添加监控任务"));
    await settle();
    expect(maker.mock.calls[1][0]).toMatchObject({ mode: "manual", format: "image/png" });
  });
});
