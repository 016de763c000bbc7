import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { defaultCompressionSettings, type CompressionSettings } from "../quorvex-app/compression-settings";
import type { QueueItem } from "../quorvex-app/queue-item";
import { PreviewPanel, type PreviewPanelProps } from "../quorvex-app/workspace/PreviewPanel";
import { ResultStrip } from "../quorvex-app/workspace/ResultStrip";
import { SettingsFooter } from "../quorvex-app/workspace/SettingsFooter";
import { defaultPreviewView, type PreviewView } from "../quorvex-app/workspace/workspace";
import { WorkspaceApp } from "../quorvex-app/workspace/WorkspaceApp";
import { item } from "./workspace-batch-fixture";
import { setUp } from "./workspace-fixture";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const zh = <T,>(z: T) => z;
const en = <T,>(_: T, e: T) => e;
const unmounts: (() => Promise<void>)[] = [];
beforeEach(() => localStorage.clear());
afterEach(async () => {
  for (const u of unmounts.splice(0)) await u();
  vi.useRealTimers();
});

async function render(node: React.ReactNode) {
  const root = document.createElement("div");
  document.body.append(root);
  const r = createRoot(root);
  await act(async () => r.render(node));
  unmounts.push(async () => {
    await act(async () => r.unmount());
    root.remove();
  });
  const texts = () => [...root.querySelectorAll("small, b, span, p, strong, button")].map((e) => e.textContent);
  return { root, texts, rerender: (n: React.ReactNode) => act(async () => r.render(n)) };
}

const done = (over: Partial<QueueItem> = {}) =>
  item("photo.jpg", "image/jpeg", {
    status: "done",
    outputBlob: new Blob([new Uint8Array(250)]),
    outputUrl: "blob:out",
    outputBytes: 250,
    outputWidth: 64,
    outputHeight: 48,
    ...over,
  });
const target = (targetSizeKb: number, format = "keep"): CompressionSettings => ({
  ...defaultCompressionSettings(),
  targetSizeKb,
  format,
});

const strip = (i: QueueItem | undefined, settings = target(100), over = {}) => (
  <ResultStrip item={i} settings={settings} queueLength={i ? 1 : 0} exporting={false} batchRunning={false} pickText={zh} {...over} />
);

describe("the result strip", () => {
  it("shows both figures, the saving and the detail line", async () => {
    const { texts } = await render(strip(done()));
    const t = texts();
    for (const want of ["原图", "1000 B", "→", "结果", "250 B", "节省", "−75%", "64 × 48 px · ≤ 100 KB"]) expect(t).toContain(want);
  });

  it.each([
    ["over the target", done({ outputBytes: 100_001 }), target(100), "64 × 48 px · > 100 KB"],
    ["an SVG kept as vector", done({ name: "v.svg", type: "image/svg+xml" }), target(100), "64 × 48 px"],
    ["no target", done({ keptOriginal: true }), target(0), "64 × 48 px · 已保留原图"],
    ["an APNG", done({ strategy: "APNG · 保留全部帧", outputBytes: 200_000 }), target(100), "64 × 48 px · APNG · > 100 KB"],
  ])("reads the detail of %s", async (_, i, settings, line) => {
    const { root } = await render(strip(i, settings));
    expect(root.querySelector(".result-detail span")!.textContent).toBe(line);
    expect(root.textContent!.includes("保留全部帧，未达到目标体积")).toBe(i.strategy !== undefined);
  });

  it("says larger when the result grew, and shows dashes without a result or an item", async () => {
    const { texts, rerender, root } = await render(strip(done({ outputBytes: 1100 })));
    expect(texts()).toContain("体积增加");
    expect(texts()).toContain("+10%");
    await rerender(strip(item("a.jpg", "image/jpeg")));
    expect(texts()).toContain("节省");
    expect(texts().filter((x) => x === "—")).toHaveLength(2);
    expect(root.querySelector(".result-detail")).toBeNull();
    await rerender(strip(undefined));
    expect(texts().filter((x) => x === "—")).toHaveLength(3);
    const buttons = [...root.querySelectorAll("button")];
    expect(buttons.map((b) => b.disabled)).toEqual([true, true]);
  });

  it("blocks export during a batch and names the export under way", async () => {
    const { root, rerender } = await render(strip(done(), target(0), { batchRunning: true }));
    expect([...root.querySelectorAll("button")].map((b) => b.disabled)).toEqual([true, true]);
    await rerender(strip(done(), target(0), { exporting: true }));
    expect(root.textContent).toContain("正在导出");
  });
});

function panel(i: QueueItem | undefined, over: Partial<PreviewPanelProps> = {}, view: Partial<PreviewView> = {}) {
  const calls: Record<string, unknown[]> = {};
  const rec = (name: string) => (...args: unknown[]) => {
    (calls[name] ??= []).push(args.length <= 1 ? args[0] : args);
  };
  const node = (
    <PreviewPanel
      item={i}
      settings={target(0)}
      view={{ ...defaultPreviewView, ...view }}
      pickText={zh}
      onMode={rec("mode")}
      onZoom={rec("zoom")}
      onActualPixels={rec("actual")}
      onFit={rec("fit")}
      onPan={rec("pan")}
      onDivider={rec("divider")}
      onChooseImages={rec("choose")}
      {...over}
    />
  );
  return { node, calls };
}

describe("the preview panel", () => {
  it("labels the comparison, and says when the sizes differ", async () => {
    const { root, rerender } = await render(panel(done()).node);
    expect(root.textContent).toContain("原图 · 1000 B");
    expect(root.textContent).toContain("实时结果 · 250 B");
    expect(root.textContent).not.toContain("对比模式会对齐显示尺寸");
    await rerender(panel(item("photo.jpg", "image/jpeg", { status: "processing" })).node);
    expect(root.textContent).toContain("实时结果 · 计算中");
    expect(root.textContent).toContain("正在计算真实输出体积");
    await rerender(panel(done({ outputWidth: 32, outputHeight: 24 })).node);
    expect(root.textContent).toContain("对比模式会对齐显示尺寸；切到“结果”查看缩小后的真实比例");
    await rerender(panel(done({ name: "v.svg", type: "image/svg+xml" })).node);
    expect(root.textContent).toContain("实时结果 · 250 B · 64 × 48");
  });

  it("zooms from the toolbar and the wheel, and the wheel keeps the page still", async () => {
    const p = panel(done(), {}, { fit: false, zoom: 125 });
    const { root } = await render(p.node);
    const click = (label: string) => act(async () => root.querySelector<HTMLElement>(`[aria-label="${label}"]`)!.click());
    await click("放大预览");
    await click("缩小预览");
    expect(p.calls.zoom).toEqual([156, 100]);
    expect(root.querySelector('[aria-label="切换 1:1 实际像素"]')!.textContent).toBe("125%");
    const wheel = new WheelEvent("wheel", { deltaY: 40, cancelable: true, bubbles: true });
    await act(async () => root.querySelector(".preview-stage")!.dispatchEvent(wheel));
    expect(wheel.defaultPrevented).toBe(true);
    expect(p.calls.zoom).toEqual([156, 100, 113]);
  });

  it("pans by dragging the stage, but not from a button, and moves the divider by its handle", async () => {
    const captured: number[] = [];
    Object.assign(HTMLElement.prototype, {
      setPointerCapture: (id: number) => captured.push(id),
      releasePointerCapture: () => {},
      hasPointerCapture: () => true,
    });
    const p = panel(done(), {}, { pan: { x: 10, y: 20 } });
    const { root } = await render(p.node);
    const stage = root.querySelector(".preview-stage")!;
    const pointer = (target: Element, type: string, x: number, y = 0) =>
      act(async () => target.dispatchEvent(new PointerEvent(type, { bubbles: true, button: 0, clientX: x, clientY: y, pointerId: 7 })));
    await pointer(stage, "pointerdown", 100, 100);
    await pointer(stage, "pointermove", 130, 90);
    await pointer(stage, "pointerup", 130, 90);
    await pointer(stage, "pointermove", 200, 200);
    expect(p.calls.pan).toEqual([{ x: 40, y: 10 }]);
    expect(captured).toEqual([7]);

    const layer = root.querySelector(".preview-layer")!;
    layer.getBoundingClientRect = () => ({ left: 100, width: 200, top: 0, height: 100 }) as DOMRect;
    const handle = root.querySelector("[data-divider]")!;
    expect(handle.textContent).toBe("‹ ›");
    await pointer(handle, "pointerdown", 150);
    await pointer(handle, "pointermove", 250);
    expect(p.calls.divider).toEqual([25, 75]);
    expect(p.calls.pan).toHaveLength(1); // the handle never pans
    delete (HTMLElement.prototype as { setPointerCapture?: unknown }).setPointerCapture;
    delete (HTMLElement.prototype as { hasPointerCapture?: unknown }).hasPointerCapture;
    delete (HTMLElement.prototype as { releasePointerCapture?: unknown }).releasePointerCapture;
  });

  it("shows the original or the result with its size, and 1:1 at actual pixels", async () => {
    const { root, rerender } = await render(panel(done({ outputWidth: 32, outputHeight: 24 }), {}, { mode: "result" }).node);
    expect(root.textContent).toContain("结果 · 32 × 24 px");
    expect(root.querySelector<HTMLImageElement>(".preview-image")!.getAttribute("src")).toBe("blob:out");
    expect(root.textContent).not.toContain("1:1 ·");
    await rerender(panel(done(), {}, { mode: "original", fit: false }).node);
    expect(root.textContent).toContain("原图 · 64 × 48 px");
    expect(root.textContent).toContain("1:1 · 一个图像像素对应一个屏幕像素");
    expect(root.querySelector<HTMLElement>(".preview-layer")!.style.width).toBe("64px");
  });

  it("disables copy and upload without a result and offers the import with an empty queue", async () => {
    const p = panel(item("a.jpg", "image/jpeg"));
    const { root, rerender } = await render(p.node);
    const byTitle = (t: string) => root.querySelector<HTMLButtonElement>(`[title="${t}"]`)!;
    expect([byTitle("复制结果图").disabled, byTitle("上传并复制图片链接").disabled]).toEqual([true, true]);
    await rerender(panel(done(), { uploading: true }).node);
    expect([byTitle("复制结果图").disabled, byTitle("上传并复制图片链接").textContent]).toEqual([false, "···"]);
    const empty = panel(undefined);
    await rerender(empty.node);
    expect(root.textContent).toContain("导入一张图片开始");
    expect(root.textContent).toContain("SVG\u00a0\u00a0 JPG\u00a0\u00a0 PNG\u00a0\u00a0 WebP\u00a0\u00a0 GIF");
    await act(async () => root.querySelector<HTMLElement>(".preview-empty")!.click());
    expect(empty.calls.choose).toHaveLength(1);
  });
});

describe("the settings footer", () => {
  const footer = (i: QueueItem | undefined, queueLength: number, pickText = zh, batchRunning = false) => (
    <SettingsFooter item={i} queueLength={queueLength} batchRunning={batchRunning} exporting={false} pickText={pickText} onApplyToAll={() => {}} />
  );

  it.each([
    ["zh", 2, zh, "按此参数应用到全部 · 2 张"],
    ["en", 1, en, "Apply to all · 1 image"],
    ["en", 2, en, "Apply to all · 2 images"],
  ])("counts the queue in %s (%i)", async (_, n, pick, label) => {
    const { root } = await render(footer(item("a.jpg", "image/jpeg"), n, pick));
    expect(root.querySelector("button")!.textContent).toBe(label);
  });

  it("shows the live result and is busy during a batch", async () => {
    const { root, rerender } = await render(footer(item("a.jpg", "image/jpeg", { status: "processing" }), 1));
    expect(root.querySelector(".settings-live b")!.textContent).toBe("计算中…");
    await rerender(footer(done(), 1, zh, true));
    expect(root.querySelector(".settings-live b")!.textContent).toBe("250 B");
    const button = root.querySelector("button")!;
    expect([button.disabled, button.getAttribute("aria-busy"), button.textContent]).toEqual([true, "true", "正在应用… · 1 张"]);
    await rerender(footer(undefined, 0));
    expect(root.querySelector(".settings-live")).toBeNull();
    expect(root.querySelector("button")!.disabled).toBe(true);
  });
});

describe("the workspace screen", () => {
  it("previews the dropped image and applies to all from the footer", async () => {
    vi.useFakeTimers();
    const t = setUp({
      compressQueueItem: async (i) => ({ blob: new Blob([new Uint8Array(Math.round(i.originalBytes / 4))]), width: 64, height: 48 }),
    });
    const { root } = await render(<WorkspaceApp workspace={t.ws} />);
    await act(async () => {
      t.ws.addToQueue([item("a.jpg", "image/jpeg"), item("b.jpg", "image/jpeg")]);
    });
    await act(async () => vi.advanceTimersByTimeAsync(300));
    expect(root.textContent).toContain("实时结果 · 250 B");
    const apply = [...root.querySelectorAll("button")].find((b) => b.textContent!.includes("按此参数应用到全部"))!;
    expect(apply.textContent).toBe("按此参数应用到全部 · 2 张");
    await act(async () => apply.click());
    await act(async () => vi.advanceTimersByTimeAsync(100));
    expect(t.ws.getState().queue.map((i) => i.status)).toEqual(["done", "done"]);
    expect(root.querySelector("[role=status]")!.textContent).toContain("全部图片已处理完成");
  });
});
