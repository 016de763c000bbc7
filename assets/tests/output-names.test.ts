import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  buildOutputName,
  computeOutputSize,
  createSampleImage,
  formatBytes,
  formatSaving,
  formatScale,
  matchesOutputFormat,
  modeForQuality,
  normaliseSuffix,
  outputExtension,
  sameImageType,
  savingPercent,
  type OutputItem,
  type SizeSettings,
} from "../quorvex-app/output-names";

const base: SizeSettings = { scale: 100, resize: false, width: 1920, height: 1080, lockRatio: true };
const src = { width: 4000, height: 3000 };

describe("computeOutputSize", () => {
  it.each<[string, { width: number; height: number }, Partial<SizeSettings>, [number, number]]>([
    ["cap, locked", src, { resize: true }, [1440, 1080]],
    ["cap, unlocked", src, { resize: true, lockRatio: false }, [1920, 1080]],
    ["scale above 100 never enlarges", src, { scale: 250 }, [4000, 3000]],
    ["scale 0 is a thousandth", src, { scale: 0 }, [4, 3]],
    ["scale 0 of a tiny image stays 1×1", { width: 10, height: 7 }, { scale: 0 }, [1, 1]],
    ["half scale", src, { scale: 50 }, [2000, 1500]],
    ["0×0 cap locked is the source", src, { resize: true, width: 0, height: 0 }, [4000, 3000]],
    ["0×0 cap unlocked is the source", src, { resize: true, width: 0, height: 0, lockRatio: false }, [4000, 3000]],
    ["one missing side, locked", src, { resize: true, width: 1000, height: 0 }, [1000, 750]],
    ["cap larger than the scaled size", src, { resize: true, scale: 10 }, [400, 300]],
    ["unlocked cap caps each side alone", src, { resize: true, lockRatio: false, width: 5000, height: 100 }, [4000, 100]],
    ["halves round up", { width: 5, height: 3 }, { scale: 50 }, [3, 2]],
  ])("%s", (_name, size, over, [w, h]) => {
    expect(computeOutputSize(size, { ...base, ...over })).toEqual({ width: w, height: h });
  });
});

describe("buildOutputName", () => {
  const item: OutputItem = { name: "holiday.photo.JPG", type: "image/jpeg", width: 4000, height: 3000, originalBytes: 52000 };
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date(2026, 2, 7, 9, 5, 3));
  });
  afterEach(() => vi.useRealTimers());

  it.each<[string, Partial<OutputItem>, string | undefined, string | undefined, string]>([
    ["defaults", {}, undefined, undefined, "holiday.photo-quorvex.jpg"],
    ["template {name} takes no suffix", {}, "-x", "{name}", "holiday.photo.jpg"],
    ["{ext} in the template: no second extension", { outputWidth: 800, outputHeight: 600 }, undefined, "{name}_{width}x{height}.{ext}", "holiday.photo_800x600.jpg"],
    ["source size without a result", {}, undefined, "{name}_{width}x{height}", "holiday.photo_4000x3000.jpg"],
    ["stem holding {date} is expanded", { name: "shot-{date}.png", type: "image/png" }, undefined, "{name}", "shot-2026-03-07.png"],
    ["date, time, datetime, size", { outputBytes: 1234 }, "", "{date}|{time}|{datetime}|{size}", "2026-03-07-09-05-03-2026-03-07_09-05-03-1234.jpg"],
    [": and / in a template become -", {}, undefined, "a:b/{name}", "a-b-holiday.photo.jpg"],
    [": and / in a stem become -", { name: "x:y/z.png", type: "image/png" }, undefined, undefined, "x-y-z-quorvex.png"],
    ["blank template is the default", {}, "_s", "   ", "holiday.photo_s.jpg"],
    ["output type decides the extension", { outputType: "image/webp" }, undefined, undefined, "holiday.photo-quorvex.webp"],
    ["a name ending in a dot keeps it", { name: "odd.", type: "image/png" }, undefined, undefined, "odd.-quorvex.png"],
    ["control characters are replaced", { name: "a\tb.png", type: "image/png" }, undefined, undefined, "a-b-quorvex.png"],
  ])("%s", (_name, over, suffix, template, want) => {
    expect(buildOutputName({ ...item, ...over }, suffix, template)).toBe(want);
  });
});

describe("small figures", () => {
  it.each([
    [" min. ", "-min"],
    ["_v2", "_v2"],
    ["...", "-quorvex"],
    ["", "-quorvex"],
    ["-ok", "-ok"],
    ["a:b", "-a-b"],
  ])("normaliseSuffix(%j) = %j", (input, want) => expect(normaliseSuffix(input)).toBe(want));

  it.each([
    [0, "0 B"],
    [512, "512 B"],
    [1023, "1023 B"],
    [1024, "1.00 KB"],
    [1536, "1.50 KB"],
    [10240, "10.0 KB"],
    [1048576, "1.00 MB"],
    [2 ** 40, "1024.0 GB"],
  ])("formatBytes(%d) = %s", (n, want) => expect(formatBytes(n)).toBe(want));

  it("formatBytes defaults to 0", () => expect(formatBytes()).toBe("0 B"));

  it.each<[number | undefined, number | undefined, number, string]>([
    [1000, 250, 75, "\u221275%"],
    [1000, 1100, -10, "+10%"],
    [1000, 1000, 0, "0%"],
    [0, 100, 0, "0%"],
    [1000, undefined, 0, "0%"],
  ])("saving %s → %s", (a, b, pct, text) => {
    expect(savingPercent(a, b)).toBe(pct);
    expect(formatSaving(a, b)).toBe(text);
  });

  it.each([
    [0.5, "0.5%"],
    [0.25, "0.3%"],
    [50, "50%"],
    [99.6, "100%"],
  ])("formatScale(%d) = %s", (s, want) => expect(formatScale(s)).toBe(want));

  it.each([
    [100, "lossless"],
    [120, "lossless"],
    [99, "manual"],
  ])("modeForQuality(%d)", (q, want) => expect(modeForQuality(q)).toBe(want));

  it.each([
    ["image/jpeg", "x.png", "jpg"],
    ["image/x-portable-anymap", "scan.PBM", "pbm"],
    ["application/octet-stream", "noext", "png"],
  ])("outputExtension(%s, %s) = %s", (type, name, want) => expect(outputExtension(type, name)).toBe(want));

  it.each([
    ["image/JPG", "image/jpeg", "image/jpeg", true, true],
    ["image/png", "image/webp", "image/webp", false, false],
    ["image/webp", "image/WEBP", "keep", true, true],
    ["image/png", "image/jpeg", "keep", false, true],
  ])("types %s / %s (format %s)", (a, b, format, same, matches) => {
    expect(sameImageType(a, b)).toBe(same);
    expect(matchesOutputFormat(a, format)).toBe(matches);
  });
});

describe("createSampleImage", () => {
  // A canvas whose context records what was drawn and whose PNG encoder answers `blob`.
  function fakeCanvas(blob: Blob | null, withContext = true) {
    const calls: string[] = [];
    const ctx = new Proxy({} as Record<string, unknown>, {
      get(target, key: string) {
        if (key in target) return target[key];
        if (key === "createLinearGradient") return () => ({ addColorStop: (o: number, c: string) => calls.push(`stop ${o} ${c}`) });
        return (...args: unknown[]) => calls.push(`${key} ${args.join(" ")}`);
      },
      set(target, key: string, value) {
        target[key] = value;
        if (key === "font") calls.push(`font ${value}`);
        return true;
      },
    });
    const canvas = {
      getContext: () => (withContext ? ctx : null),
      toBlob: (cb: (b: Blob | null) => void) => cb(blob),
    } as unknown as HTMLCanvasElement;
    return { canvas, calls };
  }

  it("answers a PNG file named quorvex-demo.png with the gradient, circles and texts", async () => {
    const { canvas, calls } = fakeCanvas(new Blob([new Uint8Array([137, 80, 78, 71])]));
    let asked: number[] = [];
    const file = await createSampleImage((w, h) => {
      asked = [w, h];
      return canvas;
    });
    expect(asked).toEqual([1800, 1125]);
    expect([file.name, file.type, file.size]).toEqual(["quorvex-demo.png", "image/png", 4]);
    expect(calls.filter((c) => c.startsWith("stop"))).toEqual(["stop 0 #16271f", "stop 0.48 #397865", "stop 1 #d7ff72"]);
    expect(calls.filter((c) => c.startsWith("arc"))).toHaveLength(18);
    expect(calls).toContain(`arc ${180 + 110 * 17} ${160 + 230} ${96 + 26 * 2} 0 ${Math.PI * 2}`);
    expect(calls).toContain("fillText Quorvex 120 860");
    expect(calls).toContain("fillText 清晰，轻一点。 125 945");
    expect(calls).toContain("font 700 138px Arial");
  });

  it.each([
    ["no 2D context", false, "无法创建演示图片"],
    ["the encoder produces nothing", true, "无法生成演示图片"],
  ])("%s", async (_name, withContext, text) => {
    const { canvas } = fakeCanvas(null, withContext);
    await expect(createSampleImage(() => canvas)).rejects.toThrow(text);
  });

  it("jsdom's own canvas has no context", async () => {
    await expect(createSampleImage()).rejects.toThrow("无法创建演示图片");
  });
});
