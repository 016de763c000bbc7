import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { defaultCompressionSettings } from "../quorvex-app/compression-settings";
import type { CompressionOutcome } from "../quorvex-app/pipeline";
import type { QueueItem } from "../quorvex-app/queue-item";
import { batchConcurrencyKey } from "../velmora-template/batch-planner";
import { answerMs, compressFake, item, type Call } from "./workspace-batch-fixture";
import { setUp } from "./workspace-fixture";
import { batchHeading } from "../quorvex-app/workspace/batch-run";

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem(batchConcurrencyKey, "4");
  vi.useFakeTimers();
});
afterEach(() => vi.useRealTimers());

const delayed = <T>(value: () => T | Promise<T>) =>
  new Promise<T>((resolve, reject) =>
    setTimeout(() => {
      try {
        Promise.resolve(value()).then(resolve, reject);
      } catch (error) {
        reject(error);
      }
    }, answerMs),
  );
const result = (i: QueueItem): CompressionOutcome => ({ blob: new Blob([new Uint8Array(250)], { type: i.type }), width: 64, height: 48 });

function batch(answer?: (i: QueueItem) => Promise<CompressionOutcome>, over: Parameters<typeof setUp>[0] = {}) {
  const fake = compressFake(answer);
  const t = setUp({ compressQueueItem: fake.compress, ...over });
  const rows = () => t.ws.getState().queue.map((i) => [i.name, i.status, i.error] as const);
  return { ...t, ...fake, rows };
}

const overlap = (a: Call, b: Call) => a.start < b.end! && b.start < a.end!;
const concurrent = (calls: Call[]) => Math.max(...calls.map((c) => calls.filter((d) => overlap(c, d)).length));

describe("apply to all", () => {
  it("runs animations alone and up to four stills together, then shows the notice", async () => {
    const b = batch();
    const kinds = "AASSSSSA";
    b.ws.addToQueue([...kinds].map((k, n) => item(`${k}${n}.png`, "image/png", { animated: k === "A" })));
    const run = b.ws.applyToAll();
    expect(b.ws.getState()).toMatchObject({ busy: true, batchRunning: true });
    await vi.advanceTimersByTimeAsync(5000);
    await run;
    expect(b.calls.map((c) => c.name)).toEqual([...kinds].map((k, n) => `${k}${n}.png`));
    const anims = b.calls.filter((c) => c.animated);
    const stills = b.calls.filter((c) => !c.animated);
    for (const a of anims) expect(b.calls.filter((c) => c !== a && overlap(a, c))).toEqual([]);
    expect(concurrent(stills)).toBe(4);
    expect(b.rows().every(([, status]) => status === "done")).toBe(true);
    expect(b.notices).toContain("全部图片已处理完成");
    expect(b.ws.getState()).toMatchObject({ busy: false, batchRunning: false });
    // The preview that follows finds the current item done and starts nothing.
    await vi.advanceTimersByTimeAsync(1000);
    expect(b.calls).toHaveLength(8);
  });

  it("marks a failing item and finishes the others, notice included", async () => {
    const b = batch((i) => delayed(() => (i.name === "b.jpg" ? Promise.reject("当前原生编码不支持该图片格式") : result(i))));
    b.ws.addToQueue(["a.jpg", "b.jpg", "c.jpg"].map((n) => item(n, "image/jpeg")));
    const run = b.ws.applyToAll();
    await vi.advanceTimersByTimeAsync(1000);
    await run;
    expect(b.rows()).toEqual([
      ["a.jpg", "done", undefined],
      ["b.jpg", "error", "压缩失败"],
      ["c.jpg", "done", undefined],
    ]);
    expect(b.notices).toContain("全部图片已处理完成");
  });

  it("writes each result to the library, and a failing write marks the item", async () => {
    const saved: string[] = [];
    const b = batch(undefined, {
      saveResultToLibrary: async (i) => {
        saved.push(`${i.name}:${i.outputBytes}`);
        if (i.name === "b.jpg") throw new Error("资源库写入失败");
      },
    });
    b.ws.addToQueue(["a.jpg", "b.jpg"].map((n) => item(n, "image/jpeg")));
    const run = b.ws.applyToAll();
    await vi.advanceTimersByTimeAsync(1000);
    await run;
    expect(saved).toEqual(["a.jpg:250", "b.jpg:250"]);
    expect(b.rows()).toEqual([
      ["a.jpg", "done", undefined],
      ["b.jpg", "error", "资源库写入失败"],
    ]);
  });

  it("stops when the settings change: the rest is skipped, nothing under way is written, the stop is told", async () => {
    localStorage.setItem(batchConcurrencyKey, "2");
    const b = batch();
    b.ws.addToQueue(["a", "b", "c", "d"].map((n) => item(`${n}.jpg`, "image/jpeg")));
    const run = b.ws.applyToAll();
    await vi.advanceTimersByTimeAsync(100);
    b.ws.setSettings({ ...defaultCompressionSettings(), quality: 20 });
    await vi.advanceTimersByTimeAsync(60);
    await run;
    expect(b.calls.map((c) => c.name)).toEqual(["a.jpg", "b.jpg"]);
    expect(b.rows().map(([, s]) => s)).toEqual(["ready", "ready", "ready", "ready"]);
    expect(b.notices).toEqual(["已停止：处理了 0 / 4 张"]);
    // With the batch over, the preview comes back for the current item.
    await vi.advanceTimersByTimeAsync(450);
    expect(b.calls.map((c) => c.name)).toEqual(["a.jpg", "b.jpg", "a.jpg"]);
    expect(b.rows()[0][1]).toBe("done");
  });

  it.each([
    ["zh", "已停止：处理了 2 / 5 张", "正在处理 2 / 5"],
    ["en", "Stopped: processed 2 / 5 images", "Processing 2 / 5"],
  ] as const)("says a run cleared half-way stopped, never that it completed (%s)", async (language, stopped, heading) => {
    localStorage.setItem(batchConcurrencyKey, "1");
    const b = batch(undefined, { language });
    b.ws.addToQueue(["a", "b", "c", "d", "e"].map((n) => item(`${n}.jpg`, "image/jpeg")));
    const run = b.ws.applyToAll();
    expect(b.ws.getState().batchProgress).toEqual({ done: 0, total: 5 });
    await vi.waitFor(() => expect(b.ws.getState().batchProgress?.done).toBe(2), { interval: 1, timeout: 5000 });
    const seen = batchHeading(b.ws.getState().batchProgress!, b.ws.pickText);
    b.ws.clearQueue();
    await vi.advanceTimersByTimeAsync(2000);
    await run;
    expect(seen).toBe(heading);
    expect(b.notices).toEqual([stopped]);
    expect(b.ws.getState()).toMatchObject({ busy: false, batchRunning: false, batchProgress: null, queue: [] });
  });

  it("skips an item removed before its turn and drops the result of one removed under way", async () => {
    localStorage.setItem(batchConcurrencyKey, "1");
    const b = batch();
    const [a, , c] = b.ws.addToQueue(["a", "b", "c"].map((n) => item(`${n}.jpg`, "image/jpeg")));
    const run = b.ws.applyToAll();
    await vi.advanceTimersByTimeAsync(10);
    b.ws.removeQueueItem(a.id);
    b.ws.removeQueueItem(c.id);
    await vi.advanceTimersByTimeAsync(1000);
    await run;
    expect(b.calls.map((x) => x.name)).toEqual(["a.jpg", "b.jpg"]);
    expect(b.rows()).toEqual([["b.jpg", "done", undefined]]);
    // The removed item's dropped result made no URL.
    expect([...b.urls.keys()]).toHaveLength(1);
  });

  it("does nothing while busy or with an empty queue, and leaves later items out", async () => {
    const b = batch();
    await b.ws.applyToAll();
    expect(b.calls).toEqual([]);
    b.ws.addToQueue([item("a.jpg", "image/jpeg")]);
    b.ws.setBusy(true);
    await b.ws.applyToAll();
    await vi.advanceTimersByTimeAsync(1000);
    expect(b.calls).toEqual([]);
    b.ws.setBusy(false);
    b.ws.setExporting(false);
    const run = b.ws.applyToAll();
    b.ws.addToQueue([item("late.jpg", "image/jpeg")]);
    void b.ws.applyToAll(); // a second press during the batch
    await vi.advanceTimersByTimeAsync(1000);
    await run;
    expect(b.calls.map((x) => x.name)).toEqual(["a.jpg"]);
    expect(b.rows().map(([n, s]) => `${n}:${s}`)).toEqual(["a.jpg:done", "late.jpg:ready"]);
  });

  it("waits for a preview under way and drops its answer", async () => {
    const b = batch();
    b.ws.addToQueue([item("a.jpg", "image/jpeg")]);
    await vi.advanceTimersByTimeAsync(300); // the preview starts
    expect(b.calls).toHaveLength(1);
    const run = b.ws.applyToAll();
    await vi.advanceTimersByTimeAsync(100);
    expect(b.calls).toHaveLength(1); // the batch waits for the preview loop
    await vi.advanceTimersByTimeAsync(1000);
    await run;
    expect(b.calls).toHaveLength(2);
    expect(b.calls[1].start).toBeGreaterThanOrEqual(b.calls[0].end!);
    expect(b.rows()).toEqual([["a.jpg", "done", undefined]]);
  });
});
