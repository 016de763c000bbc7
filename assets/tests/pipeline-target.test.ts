import { describe, expect, it } from "vitest";
import { compressQueueItem, targetBudget, targetSearchStep } from "../quorvex-app/pipeline";
import { FakeBridge, makeItem, settingsWith } from "./pipeline-fakes";

const sizeOf = (s: Record<string, unknown>) => [s.quality, `${s.maxWidth}×${s.maxHeight}`, s.resize];

describe("target-size search", () => {
  it("walks quality, then scale, for nine attempts and answers the closest result", async () => {
    // Each answer is marked with its attempt number, and claims the original was kept.
    const bridge = new FakeBridge((_c, i) => ({ bytes: new Uint8Array(392_000).fill(i), keptOriginal: true }));
    const item = makeItem({ width: 1000, height: 800, originalBytes: 500_000 });
    const settings = settingsWith({ mode: "balanced", quality: 95, scale: 100, targetSizeKb: 100, preventLarger: true });

    const out = await compressQueueItem(item, settings, bridge);

    expect(bridge.calls.map((c) => c.member)).toEqual(Array(9).fill("compressImageData"));
    expect(bridge.calls.map((c) => sizeOf(c.settings))).toEqual([
      [88, "1000×800", false],
      [51, "1000×800", false],
      [38, "1000×800", false],
      [52, "480×384", true],
      [66, "230×184", true],
      [70, "110×88", true],
      [70, "53×42", true],
      [70, "25×20", true],
      [70, "12×10", true],
    ]);
    for (const { settings: s } of bridge.calls) {
      expect(s).toMatchObject({
        mode: "manual",
        preventLarger: false,
        scale: 100,
        resizeMode: "exact",
        exportMode: "same-folder",
        exportSuffix: "-quorvex",
      });
      expect(Object.keys(s)).toHaveLength(12);
      expect(s).not.toHaveProperty("targetSizeKb");
    }
    expect(out.strategy).toBe("最接近 100 KB · 88% · 100% 尺寸");
    expect(out).not.toHaveProperty("keptOriginal");
    // The first attempt's bytes.
    const bytes = new Uint8Array(await out.blob.arrayBuffer());
    expect([bytes.length, bytes[0], bytes[391_999]]).toEqual([392_000, 0, 0]);
  });

  it.each([
    // answer sizes per attempt, calls made, strategy
    [[392_000, 200_000, 98_000], 3, "≤ 100 KB · 38% · 100% 尺寸"],
    [[98_001, 98_001, 98_001, 60_000], 4, "≤ 100 KB · 55% · 100% 尺寸"],
    [[50_000], 1, "≤ 100 KB · 88% · 100% 尺寸"],
  ])("stops at the first result within the budget (%j)", async (sizes, calls, strategy) => {
    const bridge = new FakeBridge((_c, i) => ({ bytes: sizes[i], keptOriginal: false }));
    const out = await compressQueueItem(
      makeItem({ originalBytes: 500_000 }),
      settingsWith({ quality: 95, targetSizeKb: 100 }),
      bridge,
    );
    expect(bridge.calls).toHaveLength(calls);
    expect(out.blob.size).toBe(sizes[calls - 1]);
    expect(out.strategy).toBe(strategy);
  });

  it("keeps the smallest result; a later one of equal size does not replace it", async () => {
    const sizes = [400_000, 300_000, 300_000, 350_000, 300_000, 320_000, 310_000, 330_000, 305_000];
    const bridge = new FakeBridge((_c, i) => ({ bytes: sizes[i] }));
    const out = await compressQueueItem(makeItem({ originalBytes: 500_000 }), settingsWith({ quality: 80, targetSizeKb: 100 }), bridge);
    expect(bridge.calls).toHaveLength(9);
    expect(out.blob.size).toBe(300_000);
    expect(out.strategy).toBe(`最接近 100 KB · ${bridge.calls[1].settings.quality}% · 100% 尺寸`);
  });

  it("answers the original unchanged when it is already within the budget and nothing forces a re-encode", async () => {
    const bridge = new FakeBridge();
    const item = makeItem({ originalBytes: 90_000, bytes: 90_000 });
    const out = await compressQueueItem(item, settingsWith({ format: "keep", targetSizeKb: 100 }), bridge);
    expect(bridge.calls).toHaveLength(0);
    expect(out).toEqual({ blob: item.file, width: 1000, height: 800, keptOriginal: true, strategy: "原图已低于 100 KB" });
  });

  it.each([
    ["scale 50", { scale: 50 }],
    ["another format", { format: "image/webp" }],
    ["the pixel cap", { resize: true }],
    ["an active image watermark", { watermark: { enabled: true, kind: "image" as const, imageDataUrl: "data:image/png;base64,AAAA" } }],
  ])("re-encodes a small original for %s", async (_name, over) => {
    const bridge = new FakeBridge(() => ({ bytes: 50_000 }));
    const out = await compressQueueItem(
      makeItem({ originalBytes: 90_000, bytes: 90_000 }),
      settingsWith({ format: "keep", targetSizeKb: 100, ...over }),
      bridge,
    );
    expect(bridge.calls.length).toBeGreaterThanOrEqual(1);
    expect(out.strategy).toMatch(/^≤ 100 KB · /);
  });

  it("an attempt that fails ends the search with the core's text", async () => {
    const bridge = new FakeBridge((_c, i) => (i === 1 ? { reject: "图片数据无法解码：bad" } : { bytes: 400_000 }));
    const failure = await compressQueueItem(makeItem({ originalBytes: 500_000 }), settingsWith({ targetSizeKb: 100 }), bridge).catch(
      (e: unknown) => e,
    );
    expect(failure).toBe("图片数据无法解码：bad");
    expect(bridge.calls).toHaveLength(2);
  });

  it("rounds the target and treats a negative one as none", async () => {
    const bridge = new FakeBridge(() => ({ bytes: 400 }));
    const out = await compressQueueItem(makeItem(), settingsWith({ mode: "manual", quality: 80, targetSizeKb: -3 }), bridge);
    expect(out.strategy).toBe("JPG · 80%");
    const fit = await compressQueueItem(makeItem({ originalBytes: 5000 }), settingsWith({ targetSizeKb: 1.4 }), bridge);
    expect(fit.strategy).toBe("≤ 1 KB · 88% · 100% 尺寸");
  });
});

describe("search arithmetic", () => {
  it.each([
    [1, 1000],
    [2, 1960],
    [7, 6860],
    [100, 98_000],
    [333, 326_340],
  ])("budget of %d KB is %d bytes", (kb, bytes) => expect(targetBudget(kb)).toBe(bytes));

  it.each([
    // attempt, quality, scale, bytes over a 98,000 budget → next quality and scale
    [0, 88, 100, 392_000, 51, 100],
    [0, 88, 100, 110_000, 75, 100], // 1.15 u = 1.02 → factor 0.86
    [1, 40, 100, 392_000, 38, 100],
    [1, 38, 100, 392_000, 52, 48], // quality floor reached: scale steps in
    [3, 70, 100, 99_000, 70, 86], // f capped at 0.86; quality stays at most 70
    [4, 46, 0.3, 99_000, 60, 0.2], // the candidate is not below 0.3: one tenth less
    [4, 46, 0.2, 99_000, 60, 0.1],
    [5, 70, 0.1, 392_000, 70, 0.1], // never below 0.1
    [3, 20, 50, 98_001, 46, 43], // quality raised to at least 46
  ])("attempt %d at %d percent and %d percent with %d bytes → %d percent, %d percent", (attempt, q, c, bytes, nq, nc) => {
    expect(targetSearchStep(attempt, q, c, 98_000, bytes)).toEqual({ quality: nq, scale: nc });
  });
});
