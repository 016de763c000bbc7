import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { compressionSettingsKey, defaultCompressionSettings, type CompressionSettings } from "../quorvex-app/compression-settings";
import type { CompressionOutcome } from "../quorvex-app/pipeline";
import type { QueueItem } from "../quorvex-app/queue-item";
import { clampZoom, wheelZoom, zoomIn, zoomOut } from "../quorvex-app/workspace/preview";
import { compressFake, item } from "./workspace-batch-fixture";
import { setUp } from "./workspace-fixture";

beforeEach(() => {
  localStorage.clear();
  vi.useFakeTimers();
});
afterEach(() => vi.useRealTimers());

const tweak = (quality: number): CompressionSettings => ({ ...defaultCompressionSettings(), quality });

function preview(answer?: (i: QueueItem) => Promise<CompressionOutcome>) {
  const fake = compressFake(answer);
  const t = setUp({ compressQueueItem: fake.compress });
  return { ...t, ...fake, status: (id: string) => t.ws.getState().queue.find((i) => i.id === id)?.status };
}

describe("the live preview schedule", () => {
  it("starts one compression 300 ms after the last of a burst of changes, with the last settings", async () => {
    const p = preview();
    p.ws.addToQueue([item("a.jpg", "image/jpeg")]);
    const start = Date.now();
    const all: CompressionSettings[] = [];
    for (let q = 0; q < 10; q++) {
      if (q > 0) await vi.advanceTimersByTimeAsync(20);
      const s = tweak(50 + q);
      all.push(s);
      p.ws.setSettings(s);
    }
    const last = Date.now();
    expect(last - start).toBe(180);
    await vi.advanceTimersByTimeAsync(299);
    expect(p.calls).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(p.calls).toHaveLength(1);
    expect(p.calls[0].start - last).toBe(300);
    expect(p.calls[0].settings).toBe(all[9]);
    await vi.advanceTimersByTimeAsync(2000);
    expect(p.calls).toHaveLength(1);
    expect(p.status(p.ws.getState().queue[0].id)).toBe("done");
  });

  it("waits 500 ms for a GIF", async () => {
    const p = preview();
    p.ws.addToQueue([item("a.gif", "image/gif")]);
    await vi.advanceTimersByTimeAsync(300);
    expect(p.calls).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(200);
    expect(p.calls).toHaveLength(1);
  });

  it("drops the answer of a compression overtaken by a change and starts one more", async () => {
    const p = preview();
    const [a] = p.ws.addToQueue([item("a.jpg", "image/jpeg")]);
    await vi.advanceTimersByTimeAsync(300);
    expect(p.status(a.id)).toBe("processing");
    const next = tweak(12);
    p.ws.setSettings(next);
    expect(p.status(a.id)).toBe("ready");
    await vi.advanceTimersByTimeAsync(150); // the first answer arrives
    expect(p.status(a.id)).toBe("ready");
    expect(p.revoked).toEqual([]);
    expect(p.calls).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(150);
    expect(p.calls).toHaveLength(2);
    expect(p.calls[1].settings).toBe(next);
    await vi.advanceTimersByTimeAsync(150);
    expect(p.status(a.id)).toBe("done");
  });

  it("starts nothing for an item that has a result, and tries a failed one again", async () => {
    const p = preview();
    const [a, b] = p.ws.addToQueue([item("a.jpg", "image/jpeg"), item("b.jpg", "image/jpeg")]);
    await vi.advanceTimersByTimeAsync(450);
    expect(p.status(a.id)).toBe("done");
    p.ws.selectItem(b.id);
    await vi.advanceTimersByTimeAsync(450);
    p.ws.selectItem(a.id);
    await vi.advanceTimersByTimeAsync(1000);
    expect(p.calls.map((c) => c.name)).toEqual(["a.jpg", "b.jpg"]);
  });

  it("hands a row back as it was when its answer is dropped because another row was selected", async () => {
    const p = preview();
    const [a, b] = p.ws.addToQueue([item("a.jpg", "image/jpeg"), item("b.jpg", "image/jpeg")]);
    await vi.advanceTimersByTimeAsync(300);
    expect(p.status(a.id)).toBe("processing");
    p.ws.selectItem(b.id);
    await vi.advanceTimersByTimeAsync(150); // a's answer arrives and is dropped
    expect([p.status(a.id), p.ws.getState().queue[0].outputBlob]).toEqual(["ready", undefined]);
    await vi.advanceTimersByTimeAsync(1000);
    expect([p.status(a.id), p.status(b.id)]).toEqual(["ready", "done"]);
  });

  it("hands a failed row back with its failure when its new try is dropped, and a failing dropped try changes nothing", async () => {
    let fail = true;
    const p = preview(async (i) => {
      await new Promise((r) => setTimeout(r, 150));
      if (fail) throw new Error(`bad ${i.name}`);
      return { blob: new Blob([new Uint8Array(9)], { type: i.type }), width: 1, height: 1 };
    });
    const [a, b] = p.ws.addToQueue([item("a.jpg", "image/jpeg"), item("b.jpg", "image/jpeg")]);
    await vi.advanceTimersByTimeAsync(450);
    expect(p.status(a.id)).toBe("error");
    // b's try fails too, but the selection has moved back to a by then.
    p.ws.selectItem(b.id);
    await vi.advanceTimersByTimeAsync(300);
    expect(p.status(b.id)).toBe("processing");
    p.ws.selectItem(a.id);
    await vi.advanceTimersByTimeAsync(150);
    expect(p.ws.getState().queue.map((i) => [i.status, i.error])).toEqual([
      ["error", "bad a.jpg"],
      ["ready", undefined],
    ]);
    await vi.advanceTimersByTimeAsync(300);
    expect(p.ws.getState().queue[0]).toMatchObject({ status: "error", error: "bad a.jpg" });
    // a's next try is dropped by a change of selection: its earlier failure shows again.
    fail = false;
    p.ws.selectItem(b.id);
    p.ws.selectItem(a.id);
    await vi.advanceTimersByTimeAsync(300);
    expect(p.status(a.id)).toBe("processing");
    p.ws.selectItem(b.id);
    await vi.advanceTimersByTimeAsync(150);
    expect(p.ws.getState().queue[0]).toMatchObject({ status: "error", error: "bad a.jpg" });
  });

  it.each([
    ["a core text", "当前原生编码不支持该图片格式", "预览失败"],
    ["an interface error", new Error("SVG 没有有效尺寸"), "SVG 没有有效尺寸"],
  ])("shows %s as the item's failure", async (_, failure, shown) => {
    const p = preview(() => Promise.reject(failure));
    const [a] = p.ws.addToQueue([item("a.jpg", "image/jpeg")]);
    await vi.advanceTimersByTimeAsync(300);
    const now = p.ws.getState().queue[0];
    expect([now.status, now.error]).toEqual(["error", shown]);
    // Selecting it anew tries again.
    p.ws.setSettings(tweak(40));
    await vi.advanceTimersByTimeAsync(300);
    expect(p.calls).toHaveLength(2);
    expect(p.status(a.id)).toBe("error");
  });

  it("keeps the original the pipeline loaded into a thumbnail item", async () => {
    const original = new File([new Uint8Array(50)], "a.jpg", { type: "image/jpeg" });
    const p = preview(async (i) => {
      Object.assign(i, { file: original, sourceUrl: "blob:original", thumbnailUrl: "blob:thumb", sourceIsThumbnail: false });
      return { blob: new Blob([new Uint8Array(20)], { type: "image/webp" }), width: 64, height: 48 };
    });
    p.ws.addToQueue([{ ...item("a.jpg", "image/jpeg"), sourceIsThumbnail: true }]);
    await vi.advanceTimersByTimeAsync(300);
    const now = p.ws.getState().queue[0];
    expect(now).toMatchObject({
      status: "done",
      file: original,
      sourceUrl: "blob:original",
      thumbnailUrl: "blob:thumb",
      sourceIsThumbnail: false,
      outputBytes: 20,
      outputType: "image/webp",
      outputWidth: 64,
      keptOriginal: false,
    });
    expect(now.outputUrl).toMatch(/^blob:test\//);
  });

  it("gives a kept original no result URL", async () => {
    const p = preview(async (i) => ({ blob: i.file, width: 8, height: 8, keptOriginal: true, strategy: "kept" }));
    p.ws.addToQueue([item("a.png", "image/png")]);
    await vi.advanceTimersByTimeAsync(300);
    expect(p.ws.getState().queue[0]).toMatchObject({ status: "done", keptOriginal: true, outputUrl: undefined });
  });
});

describe("the settings", () => {
  it("are written at start without touching the queue, and each change resets every result", async () => {
    const p = preview();
    expect(JSON.parse(localStorage.getItem(compressionSettingsKey)!)).toEqual(p.ws.getState().settings);
    const [a] = p.ws.addToQueue([item("a.jpg", "image/jpeg")]);
    await vi.advanceTimersByTimeAsync(450);
    const done = p.ws.getState().queue[0];
    expect(done.status).toBe("done");
    const next = tweak(33);
    p.ws.setSettings(next);
    expect(JSON.parse(localStorage.getItem(compressionSettingsKey)!).quality).toBe(33);
    const reset = p.ws.getState().queue[0];
    expect(reset.id).toBe(a.id);
    expect(reset.status).toBe("ready");
    expect([reset.outputBlob, reset.outputUrl, reset.outputBytes, reset.strategy, reset.error]).toEqual([
      undefined, undefined, undefined, undefined, undefined,
    ]);
    expect(p.revoked).toEqual([done.outputUrl]);
  });

  it("read from storage come back at the next start", () => {
    localStorage.setItem(compressionSettingsKey, JSON.stringify({ quality: 61 }));
    expect(preview().ws.getState().settings.quality).toBe(61);
  });
});

describe("zoom", () => {
  it.each([
    ["＋ ＋ from 100", zoomIn(zoomIn(100)), 156],
    ["＋ from 100", zoomIn(100), 125],
    ["− from 100", zoomOut(100), 80],
    ["− at 10", zoomOut(10), 10],
    ["＋ at 800", zoomIn(800), 800],
    ["two wheel steps down", wheelZoom(wheelZoom(100, 1), 3), 81],
    ["a wheel step up", wheelZoom(100, -1), 110],
    ["a fraction", clampZoom(33.4), 33],
  ])("%s gives %i", (_, got, expected) => expect(got).toBe(expected));

  it("setPreviewZoom leaves fit; a new selection or mode brings the default view back", () => {
    const p = preview();
    const [a, b] = p.ws.addToQueue([item("a.jpg", "image/jpeg"), item("b.jpg", "image/jpeg")]);
    expect(p.ws.getState().preview).toEqual({ mode: "compare", zoom: 100, fit: true, pan: { x: 0, y: 0 }, divider: 52 });
    p.ws.setPreviewZoom(1000.2);
    p.ws.setPreviewPan({ x: 5, y: 6 });
    expect(p.ws.getState().preview).toMatchObject({ zoom: 800, fit: false, pan: { x: 5, y: 6 } });
    p.ws.selectItem(b.id);
    expect(p.ws.getState().preview).toMatchObject({ zoom: 100, fit: true, pan: { x: 0, y: 0 } });
    p.ws.setPreviewZoom(50);
    p.ws.setPreviewMode("result");
    expect(p.ws.getState().preview).toMatchObject({ mode: "result", zoom: 100, fit: true });
    p.ws.selectItem(a.id);
    expect(p.ws.getState().preview.mode).toBe("compare");
  });
});

describe("the wait before a preview's compression", () => {
  const q60 = (over: Partial<CompressionSettings> = {}): CompressionSettings => ({
    ...defaultCompressionSettings(),
    mode: "manual",
    quality: 60,
    ...over,
  });
  const granted = (name = "a.jpg", over: Partial<QueueItem> = {}) =>
    item(name, "image/jpeg", { sourcePath: `/p/${name}`, ...over });

  function waiting(over: Partial<Parameters<typeof setUp>[0]> = {}) {
    const fake = compressFake();
    const decoded: string[] = [];
    const t = setUp({ compressQueueItem: fake.compress, startDecode: (url) => decoded.push(url), ...over });
    t.shell.answer("prepare_image_file", true);
    const prepares = () => t.shell.calls.filter((c) => c.name === "prepare_image_file").map((c) => c.args);
    return { ...t, ...fake, decoded, prepares };
  }

  it("asks the core to read and decode the file at once; the compression still starts after the wait", async () => {
    const p = waiting();
    p.ws.addToQueue([granted()]);
    await vi.advanceTimersByTimeAsync(450);
    expect(p.prepares()).toEqual([]); // the default settings encode from the whole decode
    const start = Date.now();
    p.ws.setSettings(q60());
    await vi.advanceTimersByTimeAsync(0);
    expect(p.prepares()).toEqual([`{"path":"/p/a.jpg","size":1000}`]);
    await vi.advanceTimersByTimeAsync(299);
    expect(p.calls).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(p.calls).toHaveLength(2);
    expect(p.calls[1].start - start).toBe(300);
    // A burst of changes asks each time: the core keeps one, the last.
    p.ws.setSettings(q60({ quality: 61 }));
    p.ws.setSettings(q60({ quality: 62 }));
    await vi.advanceTimersByTimeAsync(600);
    expect(p.prepares()).toHaveLength(3);
    expect(p.calls.map((c) => c.settings.quality)).toEqual([p.calls[0].settings.quality, 60, 62]);
  });

  it("asks nothing while a batch runs or without the bridge member", async () => {
    const p = waiting();
    p.ws.addToQueue([granted()]);
    p.ws.setSettings(q60());
    const batch = p.ws.applyToAll();
    await vi.advanceTimersByTimeAsync(0);
    p.ws.setSettings(q60({ quality: 70 }));
    await vi.advanceTimersByTimeAsync(0);
    expect(p.prepares()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(2000);
    await batch;
    // The batch over, the preview of the new settings waits and asks again.
    expect(p.prepares()).toHaveLength(2);
    const bare = setUp({ compressQueueItem: compressFake().compress });
    const { prepareImageFile: _unused, ...rest } = bare.bridge;
    const without = setUp({ compressQueueItem: compressFake().compress, bridge: rest as typeof bare.bridge });
    without.ws.addToQueue([granted()]);
    without.ws.setSettings(q60());
    await vi.advanceTimersByTimeAsync(450);
    expect(without.ws.getState().queue[0].status).toBe("done");
  });

  it("shows the result as always when the core refuses the prepare", async () => {
    const p = waiting();
    p.shell.reject("prepare_image_file", "坏");
    p.ws.addToQueue([granted()]);
    p.ws.setSettings(q60());
    await vi.advanceTimersByTimeAsync(450);
    expect(p.prepares()).toHaveLength(1);
    expect(p.ws.getState().queue[0].status).toBe("done");
  });

  it("starts the decode of the preview's result by the URL its image gets, and of no batch result", async () => {
    const p = waiting();
    const [a] = p.ws.addToQueue([granted(), granted("b.jpg")]);
    await vi.advanceTimersByTimeAsync(450);
    expect(p.decoded).toEqual([p.ws.getState().queue[0].outputUrl]);
    expect(p.ws.getState().queue[0].id).toBe(a.id);
    p.ws.setSettings(q60());
    const batch = p.ws.applyToAll();
    await vi.advanceTimersByTimeAsync(2000);
    await batch;
    expect(p.ws.getState().queue.map((i) => i.status)).toEqual(["done", "done"]);
    expect(p.decoded).toHaveLength(1);
    const kept = waiting({
      compressQueueItem: async (i) => ({ blob: i.file, width: 8, height: 8, keptOriginal: true }),
    });
    kept.ws.addToQueue([granted()]);
    await vi.advanceTimersByTimeAsync(450);
    expect(kept.ws.getState().queue[0].status).toBe("done");
    expect(kept.decoded).toEqual([]);
  });
});
