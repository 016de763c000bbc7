import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createBridge } from "../index/bridge";
import {
  conversionAnswerFailure,
  converterWatchTask,
  defaultConverterState,
  defaultResizeState,
  estimateResizeOutput,
  fieldNumber,
  formatToolBytes,
  resizeFileSettings,
  resizeWatchTask,
  runToolPool,
  type ResizeState,
} from "../quorvex-app/tools/tool-logic";
import { FormatConverterTool } from "../quorvex-app/tools/FormatConverterTool";
import { ResizeTool } from "../quorvex-app/tools/ResizeTool";
import { FakeShell } from "./fake-shell";
import { buttonByText, click, mount, selectIn, text, unmountAll } from "./render";

afterEach(async () => {
  await unmountAll();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("formatToolBytes", () => {
  it.each([
    [undefined, "—"],
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [1048575, "1024.0 KB"],
    [1048576, "1.00 MB"],
    [5 * 1048576 + 524288, "5.50 MB"],
  ])("%s → %s", (bytes, shown) => expect(formatToolBytes(bytes)).toBe(shown));
});

describe("resize settings and estimate", () => {
  const big = { width: 4000, height: 3000, path: "/p/a.jpg" };
  const with_ = (c: Partial<ResizeState>): ResizeState => ({ ...defaultResizeState(), ...c });
  it("sends the exact record for a set width", () => {
    expect(JSON.stringify({ paths: [big.path], settings: resizeFileSettings(with_({ method: "width", width: 1000 }), big) })).toBe(
      '{"paths":["/p/a.jpg"],"settings":{"mode":"manual","quality":82,"scale":25,"format":"keep","stripMetadata":true,"preventLarger":false,"exportMode":"same-folder","exportSuffix":"-resized","resize":false,"resizeMode":"shrink","maxWidth":1000,"maxHeight":1080}}',
    );
  });
  it.each([
    ["width 1000 on 4000×3000", with_({ method: "width", width: 1000 }), big, { scale: 25, resize: false }, "1000 × 750 px", "aspect"],
    ["width 1000 on 100×50 clamps", with_({ method: "width", width: 1000 }), { path: "/s", width: 100, height: 50 }, { scale: 800 }, "800 × 400 px", "aspect"],
    ["height 540 on 4000×3000", with_({ method: "height", height: 540 }), big, { scale: 18, resize: false }, "720 × 540 px", "aspect"],
    ["fit caps the ratio at 8", with_({ method: "fit" }), { path: "/q", width: 100, height: 100 }, { scale: 100, resize: true, resizeMode: "fit" }, "800 × 800 px", "aspect"],
    ["exact", with_({ method: "exact" }), big, { scale: 100, resize: true, resizeMode: "exact" }, "1920 × 1080 px", "exact"],
    ["scale 50", with_({ scale: 50 }), big, { scale: 50, resize: false, maxWidth: 1920, maxHeight: 1080 }, "2000 × 1500 px", "aspect"],
    [
      "unknown width under set width",
      with_({ method: "width", width: 1000 }),
      { path: "/u", width: 0, height: 300 },
      { scale: 800, resize: true, resizeMode: "shrink", maxWidth: 1000, maxHeight: 4294967295 },
      "-",
      "aspect",
    ],
    [
      "unknown height under set height",
      with_({ method: "height", height: 600 }),
      { path: "/u" },
      { scale: 800, resize: true, resizeMode: "shrink", maxWidth: 4294967295, maxHeight: 600 },
      "-",
      "aspect",
    ],
  ])("%s", (_name, state, entry, fields, estimate, note) => {
    expect(resizeFileSettings(state, entry)).toMatchObject(fields);
    expect(estimateResizeOutput(state, entry)).toEqual({ text: estimate, note });
  });
  it("keeps the chosen format and mode unless the source format is kept", () => {
    expect(resizeFileSettings(with_({ format: "image/png", mode: "small" }), big)).toMatchObject({ format: "image/png", mode: "small", quality: 45 });
    expect(resizeFileSettings(with_({ format: "auto", mode: "small" }), big)).toMatchObject({ format: "keep", mode: "small" });
    expect(resizeFileSettings(with_({ placement: "fixed-folder", folder: "/o" }), big)).toMatchObject({ exportMode: "fixed-folder", fixedFolder: "/o" });
  });
  it.each([
    ["abc", 1],
    ["", 1],
    ["0", 1],
    ["900", 800],
    ["12.5", 12.5],
  ])("scale entry %j gives %s", (typed, value) => expect(fieldNumber(typed, 1, 800)).toBe(value));
});

describe("watch task records", () => {
  it.each([
    ["width", { scale: 800, resize: true, resizeMode: "shrink", maxWidth: 1920, maxHeight: 4294967295 }],
    ["height", { scale: 800, resize: true, resizeMode: "shrink", maxWidth: 4294967295, maxHeight: 1080 }],
    ["fit", { scale: 100, resize: true, resizeMode: "fit", maxWidth: 1920, maxHeight: 1080 }],
    ["scale", { scale: 200, resize: false, resizeMode: "shrink", maxWidth: 1920, maxHeight: 1080 }],
  ] as const)("resize by %s", (method, fields) => {
    expect(resizeWatchTask({ ...defaultResizeState(), method })).toEqual({
      ...fields,
      mode: "manual",
      quality: 82,
      format: "keep",
      outputFolder: "@same-folder",
      outputSuffix: "-resized",
    });
  });
  it("converter", () => {
    expect(converterWatchTask(defaultConverterState())).toEqual({
      outputFolder: "@same-folder",
      outputSuffix: "-converted",
      mode: "balanced",
      quality: 82,
      format: "image/webp",
      scale: 100,
      resize: false,
      preventLarger: false,
    });
    expect(converterWatchTask({ ...defaultConverterState(), placement: "fixed-folder", folder: "/o" }).outputFolder).toBe("/o");
  });
});

describe("conversion answer checks", () => {
  it.each([
    [{ output: "/p/x.png", error: null }, "image/jpeg", "转换结果不是 JPG 格式"],
    [{ output: "/p/x.JPG", error: null }, "image/jpeg", null],
    [{ output: null, error: null }, "image/jpeg", "转换未生成文件"],
    [{ output: null, error: "坏文件" }, "image/webp", null],
    [{ output: "/p/x.webp.png", error: null }, "image/webp", "转换结果不是 WEBP 格式"],
  ])("%j as %s", (answer, format, zh) => expect(conversionAnswerFailure(answer, format)?.zh ?? null).toBe(zh));
});

describe("runToolPool", () => {
  it("takes items in order with at most four at once and finishes when all are done", async () => {
    vi.useFakeTimers();
    let active = 0;
    let most = 0;
    const started: number[] = [];
    const delays = [50, 10, 30, 5, 40, 5, 5, 20, 1, 1];
    let finished = false;
    const run = runToolPool(delays.map((d, i) => ({ d, i })), async ({ d, i }) => {
      started.push(i);
      most = Math.max(most, ++active);
      await new Promise((r) => setTimeout(r, d));
      active -= 1;
    }).then(() => (finished = true));
    await vi.advanceTimersByTimeAsync(1000);
    await run;
    expect(finished).toBe(true);
    expect(most).toBe(4);
    expect(started).toEqual([0, 1, 2, 3, 4, 5, 6, 7, 8, 9]);
  });
  it("one item makes one worker; no items completes at once", async () => {
    const seen: string[] = [];
    await runToolPool(["a"], async (x) => void seen.push(x));
    await runToolPool([], async () => void seen.push("never"));
    expect(seen).toEqual(["a"]);
  });
});

// --- the screens over the real bridge and a fake core ---

const entry = (i: number, extra: object = {}) => ({
  name: `f${i}.png`,
  type: "image/png",
  path: `/p/f${i}.png`,
  originalBytes: 2048,
  width: 40,
  height: 30,
  animated: false,
  thumbnailType: "image/png",
  thumbnailData: "iVBORw0K",
  ...extra,
});

function setUpTool(entries: object[]) {
  vi.useFakeTimers();
  const shell = new FakeShell();
  shell.answer("select_image_entries", { entries: entries, failures: [] });
  const bridge = createBridge(shell, { userAgent: "X11; Linux", storage: localStorage });
  const calls = (name: string) => shell.calls.filter((c) => c.name === name).map((c) => JSON.parse(c.args));
  return { shell, bridge, calls };
}

const settle = async (ms = 0) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

describe("converter runs", () => {
  it("runs one path per call, four at a time, in list order, and drops answers of removed items", async () => {
    const t = setUpTool(Array.from({ length: 10 }, (_, i) => entry(i)));
    let outstanding = 0;
    let most = 0;
    t.shell.answerWith("quick_compress_paths", async (args) => {
      const { paths } = args as { paths: string[] };
      most = Math.max(most, ++outstanding);
      await new Promise((r) => setTimeout(r, 300));
      outstanding -= 1;
      return [{ source: paths[0], output: paths[0].replace(".png", "-converted.webp"), originalBytes: 2048, outputBytes: 512, error: null }];
    });
    const m = await mount(<FormatConverterTool bridge={t.bridge} language="zh" />);
    await click(buttonByText(m.container, "添加图片"));
    await settle();
    expect(text(m.container)).toContain("已加入 10 张图片");
    await click(buttonByText(m.container, "开始转换"));
    expect(text(m.container)).toContain("正在并行转换…");
    expect(buttonByText(m.container, "转换中…").disabled).toBe(true);
    expect(m.container.querySelector("fieldset")!.disabled).toBe(true);
    expect(buttonByText(m.container, "添加图片").disabled).toBe(true);
    // The converter leaves remove available during a run.
    const removeLast = [...m.container.querySelectorAll<HTMLButtonElement>('button[aria-label="移除"]')].at(-1)!;
    expect(removeLast.disabled).toBe(false);
    await click(removeLast);
    await settle(2000);
    expect(most).toBe(4);
    const sent = t.calls("quick_compress_paths");
    expect(sent.map((c) => c.paths)).toEqual(Array.from({ length: 10 }, (_, i) => [`/p/f${i}.png`]));
    expect(JSON.stringify(sent[0].settings)).toBe(
      '{"mode":"balanced","quality":82,"scale":100,"format":"image/webp","stripMetadata":true,"preventLarger":false,"exportMode":"same-folder","exportSuffix":"-converted"}',
    );
    expect(text(m.container)).toContain("已处理 10 / 10");
    expect(m.container.querySelectorAll(".tool-results li")).toHaveLength(9);
    expect(m.container.querySelectorAll(".tool-queue li")).toHaveLength(9);
    expect(text(m.container)).toContain("f0-converted.webp");
    expect(text(m.container)).toContain("2.0 KB → 512 B");
  });

  it.each([
    [{ output: "/p/x.png", error: null }, "转换结果不是 JPG 格式", "失败"],
    [{ output: "/p/x.JPG", error: null }, "x.JPG", "已保存"],
    [{ output: null, error: null }, "转换未生成文件", "失败"],
  ])("JPEG answer %j shows %s", async (answer, shown, mark) => {
    const t = setUpTool([entry(1)]);
    t.shell.answer("quick_compress_paths", [{ source: "/p/f1.png", ...answer }]);
    const m = await mount(<FormatConverterTool bridge={t.bridge} language="zh" />);
    await click(buttonByText(m.container, "添加图片"));
    await settle();
    await click(buttonByText(m.container, "JPEG照片与广泛兼容"));
    await click(buttonByText(m.container, "开始转换"));
    await settle();
    const row = m.container.querySelector(".tool-results li")!;
    expect(text(row)).toContain(shown);
    expect(text(row)).toContain(mark);
    expect(text(m.container)).toContain("已处理 1 / 1");
  });

  it("a failed call marks its item with the failure's text", async () => {
    const t = setUpTool([entry(1)]);
    t.shell.reject("quick_compress_paths", "参数无法读取");
    const m = await mount(<FormatConverterTool bridge={t.bridge} language="en" />);
    await click(buttonByText(m.container, "Add images"));
    await settle();
    await click(buttonByText(m.container, "Convert"));
    await settle();
    expect(text(m.container.querySelector(".tool-results li"))).toContain("参数无法读取");
    expect(text(m.container)).toContain("Processed 1 / 1");
  });
});

describe("resize runs", () => {
  it("counts an answer without output as done and disables import, remove and clear while running", async () => {
    const t = setUpTool([entry(1), entry(2, { width: 0, height: 0 })]);
    t.shell.answerWith("quick_compress_paths", async () => {
      await new Promise((r) => setTimeout(r, 100));
      return [{ output: null, error: null }];
    });
    const m = await mount(<ResizeTool bridge={t.bridge} language="zh" />);
    await click(buttonByText(m.container, "添加图片"));
    await settle();
    await selectIn(m.container, "scale", "width");
    await click(buttonByText(m.container, "调整尺寸"));
    for (const label of ["添加图片", "导入文件夹", "清空"]) expect(buttonByText(m.container, label).disabled).toBe(true);
    expect(m.container.querySelector<HTMLButtonElement>('button[aria-label="移除 f1.png"]')!.disabled).toBe(true);
    await settle(500);
    expect(text(m.container)).toContain("已处理 2 / 2");
    expect(m.container.querySelectorAll(".tool-results li.is-done")).toHaveLength(2);
    const [known, unknown] = t.calls("quick_compress_paths").map((c) => c.settings);
    expect(known).toMatchObject({ scale: 800, resize: false, maxWidth: 1920, maxHeight: 1080 });
    expect(unknown).toMatchObject({ scale: 800, resize: true, maxWidth: 1920, maxHeight: 4294967295 });
  });

  it("shows the estimate of the selected item and locks the computed side", async () => {
    const t = setUpTool([entry(1, { width: 4000, height: 3000 }), entry(2, { width: 100, height: 50 })]);
    const m = await mount(<ResizeTool bridge={t.bridge} language="zh" />);
    await click(buttonByText(m.container, "添加图片"));
    await settle();
    expect(text(m.container.querySelector(".tool-estimate"))).toContain("8000 × 6000 px");
    await selectIn(m.container, "scale", "width");
    const width = m.container.querySelector<HTMLInputElement>(".tool-sides input")!;
    await act(async () => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(width, "1000");
      width.dispatchEvent(new Event("input", { bubbles: true }));
    });
    expect(text(m.container.querySelector(".tool-estimate"))).toContain("1000 × 750 px");
    const height = m.container.querySelectorAll<HTMLInputElement>(".tool-sides input")[1];
    expect(height.disabled).toBe(true);
    expect(height.value).toBe("750");
    await click(m.container.querySelectorAll(".tool-pick")[1]);
    expect(text(m.container.querySelector(".tool-estimate"))).toContain("800 × 400 px");
  });
});

describe("enabling", () => {
  it("a custom folder with none chosen disables both tools' run and watch buttons", async () => {
    const t = setUpTool([entry(1)]);
    const maker = vi.fn(async () => "ok");
    const conv = await mount(<FormatConverterTool bridge={t.bridge} language="zh" createWatchTaskFromTool={maker} />);
    await click(buttonByText(conv.container, "添加图片"));
    await settle();
    expect(buttonByText(conv.container, "保存为监控任务").disabled).toBe(false);
    await selectIn(conv.container, "same-folder", "fixed-folder");
    expect(buttonByText(conv.container, "开始转换").disabled).toBe(true);
    expect(buttonByText(conv.container, "保存为监控任务").disabled).toBe(true);
    const rs = await mount(<ResizeTool bridge={t.bridge} language="zh" createWatchTaskFromTool={maker} />);
    await click(buttonByText(rs.container, "添加图片"));
    await settle();
    await selectIn(rs.container, "same-folder", "fixed-folder");
    expect(buttonByText(rs.container, "调整尺寸").disabled).toBe(true);
    expect(buttonByText(rs.container, "保存监控任务").disabled).toBe(true);
    expect(text(rs.container)).toContain("选择输出文件夹后即可处理。");
    t.shell.answer("select_folder", "/out");
    await click(buttonByText(rs.container, "选择文件夹…"));
    await settle();
    expect(buttonByText(rs.container, "调整尺寸").disabled).toBe(false);
    expect(t.calls("select_folder")).toEqual([{ kind: "output" }]);
  });

  it("SVG disables the mode list and shows its hint; the slider appears only for manual quality", async () => {
    const t = setUpTool([]);
    const m = await mount(<FormatConverterTool bridge={t.bridge} language="zh" />);
    expect(m.container.querySelector('input[type="range"]')).toBeNull();
    await selectIn(m.container, "balanced", "manual");
    expect(m.container.querySelector('input[type="range"]')).not.toBeNull();
    expect(text(m.container)).toContain("编码质量 82%");
    await selectIn(m.container, "image/webp", "image/svg+xml");
    expect(text(m.container)).toContain("SVG 使用无损清理");
    expect([...m.container.querySelectorAll("select")].find((s) => s.value === "manual")!.disabled).toBe(true);
    expect(text(m.container)).toContain("SVG → SVG");
  });
});

describe("queue", () => {
  it("releases preview URLs on remove, clear and unmount", async () => {
    const made: string[] = [];
    vi.spyOn(URL, "createObjectURL").mockImplementation(() => {
      made.push(`blob:t/${made.length}`);
      return made.at(-1)!;
    });
    const revoked = vi.spyOn(URL, "revokeObjectURL").mockImplementation(() => {});
    const t = setUpTool([entry(1), entry(2), entry(3, { thumbnailData: "" })]);
    const m = await mount(<FormatConverterTool bridge={t.bridge} language="zh" />);
    await click(buttonByText(m.container, "添加图片"));
    await settle();
    expect(made).toHaveLength(2);
    expect(m.container.querySelectorAll(".tool-thumb")).toHaveLength(1);
    await click(m.container.querySelector('button[aria-label="移除"]'));
    expect(revoked.mock.calls.map((c) => c[0])).toEqual(["blob:t/0"]);
    await click(buttonByText(m.container, "清空"));
    expect(revoked.mock.calls.map((c) => c[0])).toEqual(["blob:t/0", "blob:t/1"]);
    await click(buttonByText(m.container, "添加图片"));
    await settle();
    await m.unmount();
    expect(revoked.mock.calls.map((c) => c[0])).toEqual(["blob:t/0", "blob:t/1", "blob:t/2", "blob:t/3"]);
  });

  it("takes drops while shown, reports drop and picker failures, and stops listening when gone", async () => {
    const t = setUpTool([]);
    t.shell.answer("read_image_entries_from_paths", { entries: [entry(5)], failures: [] });
    const m = await mount(<ResizeTool bridge={t.bridge} language="en" />);
    await settle();
    await act(async () => t.shell.drag({ type: "drop", paths: ["/d/f5.png"] }));
    await settle();
    expect(text(m.container)).toContain("Added 1 images");
    expect(t.calls("read_image_entries_from_paths")).toEqual([{ paths: ["/d/f5.png"] }]);
    // A dropped folder's images come with the files it could not read named; one without
    // images says so.
    t.shell.answer("read_image_entries_from_paths", {
      entries: [entry(7), entry(8)],
      failures: [{ name: "x.tga", path: "/d/sub/x.tga", error: "TGA header is truncated" }],
    });
    await act(async () => t.shell.drag({ type: "drop", paths: ["/d/sub"] }));
    await settle();
    expect(text(m.container)).toContain("Added 2 images; 1 could not be read: x.tga (the file is incomplete or damaged)");
    t.shell.answer("read_image_entries_from_paths", { entries: [], failures: [] });
    await act(async () => t.shell.drag({ type: "drop", paths: ["/d/empty"] }));
    await settle();
    expect(text(m.container)).toContain("No supported images were found");
    t.shell.reject("select_image_folder_entries", "文件夹无法读取");
    await click(buttonByText(m.container, "Import folder"));
    await settle();
    expect(text(m.container)).toContain("文件夹无法读取");
    await m.unmount();
    await act(async () => t.shell.drag({ type: "drop", paths: ["/d/f6.png"] }));
    await settle();
    expect(t.calls("read_image_entries_from_paths")).toHaveLength(3);
  });
});

describe("watch tasks", () => {
  it.each([
    ["converter", FormatConverterTool, "保存为监控任务", "格式转换", { outputFolder: "@same-folder", format: "image/webp", resize: false }],
    ["resize", ResizeTool, "保存监控任务", "尺寸调整", { outputFolder: "@same-folder", outputSuffix: "-resized", scale: 200 }],
  ] as const)("%s hands its record and label over and shows the answer", async (_n, Tool, button, label, fields) => {
    const t = setUpTool([]);
    const maker = vi.fn(async () => "已创建监控任务");
    const m = await mount(<Tool bridge={t.bridge} language="zh" createWatchTaskFromTool={maker} />);
    await click(buttonByText(m.container, button));
    await settle();
    expect(maker).toHaveBeenCalledWith(expect.objectContaining(fields), label);
    expect(text(m.container)).toContain("已创建监控任务");
    maker.mockRejectedValueOnce(new Error("无法监测 /w"));
    await click(buttonByText(m.container, button));
    await settle();
    expect(text(m.container)).toContain("无法监测 /w");
  });
});
