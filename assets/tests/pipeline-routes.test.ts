import { afterEach, describe, expect, it, vi } from "vitest";
import type { WatermarkSettings } from "../quorvex-app/compression-settings";
import { compressQueueItem, routeCompression, sizeGuardQualities, sourceWorthPreparing } from "../quorvex-app/pipeline";
import {
  animatedWebpBytes,
  FakeBridge,
  FakeCanvas,
  fakeView,
  makeItem,
  pngBytes,
  settingsWith,
  textMark,
  type CoreReply,
  type Encoder,
} from "./pipeline-fakes";

const exportKeys = { exportMode: "same-folder", exportSuffix: "-quorvex" };

const apng = (over = {}) => makeItem({ name: "anim.png", type: "image/png", bytes: pngBytes(true), width: 64, height: 48, ...over });
const webpAnim = () => makeItem({ name: "moving.webp", type: "image/webp", bytes: animatedWebpBytes() });
const svg = () => makeItem({ name: "logo.svg", type: "image/svg+xml", bytes: new TextEncoder().encode("<svg/>") });
const gif = (over = {}) => makeItem({ name: "anim.gif", type: "image/gif", ...over });
const imageMark: Partial<WatermarkSettings> = { enabled: true, kind: "image", imageDataUrl: "data:image/png;base64,QUJD" };
const blindMark: Partial<WatermarkSettings> = { enabled: true, kind: "blind", text: " id-7 " };

const failureOf = (p: Promise<unknown>) => p.then(() => "resolved", (e: unknown) => e);

describe("failures of the pipeline itself", () => {
  it.each([
    ["APNG with a text mark", apng(), { watermark: textMark }, "APNG 暂不支持水印 / APNG watermarking is not supported"],
    [
      "APNG to WebP",
      apng(),
      { format: "image/webp" },
      "APNG 目前只支持保留 PNG 动画格式 / APNG output must stay PNG to preserve animation",
    ],
    ["animated WebP to PNG", webpAnim(), { format: "image/png" }, "动态 WebP 只能输出 GIF 或动态 WebP"],
    ["animated WebP to JPEG with a mark", webpAnim(), { format: "image/jpeg", watermark: textMark }, "动态 WebP 只能输出 GIF 或动态 WebP"],
    ["SVG kept with a text mark", svg(), { format: "keep", watermark: textMark }, "SVG 保留矢量时不支持水印，请先选择 PNG 或 WebP 输出"],
    ["SVG to SVG with a blind mark", svg(), { format: "image/svg+xml", watermark: blindMark }, "SVG 保留矢量时不支持水印，请先选择 PNG 或 WebP 输出"],
    ["JPEG to SVG", makeItem(), { format: "image/svg+xml" }, "SVG 输出仅支持已有 SVG 矢量图；位图请选 PNG、WebP 等格式"],
    ["thumbnail without a path", makeItem({ sourceIsThumbnail: true }), {}, "无法读取原始图片"],
    ["thumbnail whose original is gone", makeItem({ sourceIsThumbnail: true, sourcePath: "/gone.jpg" }), {}, "原始图片已移动或无法读取"],
  ])("%s", async (_name, item, over, message) => {
    const bridge = new FakeBridge();
    const failure = await failureOf(compressQueueItem(item, settingsWith(over), bridge, fakeView().options));
    expect(failure).toBeInstanceOf(Error);
    expect((failure as Error).message).toBe(message);
    expect(bridge.calls).toHaveLength(0);
  });

  it("passes a core rejection on as the plain string", async () => {
    const bridge = new FakeBridge(() => ({ reject: "当前原生编码不支持该图片格式" }));
    const failure = await failureOf(compressQueueItem(makeItem(), settingsWith(), bridge));
    expect(typeof failure).toBe("string");
    expect(failure).toBe("当前原生编码不支持该图片格式");
  });
});

describe("routes to the core", () => {
  it("sends an unmarked SVG with its own size box and stored target", async () => {
    for (const [extension, strategy] of [
      ["svg", "SVG · 保留矢量 · 保守优化"],
      ["png", "PNG · SVG 转换"],
    ]) {
      const bridge = new FakeBridge(() => ({ extension, keptOriginal: true }));
      const out = await compressQueueItem(svg(), settingsWith({ targetSizeKb: 50, scale: 80 }), bridge);
      expect(bridge.calls).toHaveLength(1);
      expect(bridge.calls[0].settings).toEqual({
        mode: "lossless",
        quality: 92,
        scale: 80,
        format: "keep",
        stripMetadata: true,
        preventLarger: true,
        resize: false,
        resizeMode: "fit",
        maxWidth: 1920,
        maxHeight: 1080,
        targetSizeKb: 50,
        ...exportKeys,
      });
      expect([out.strategy, out.keptOriginal]).toEqual([strategy, true]);
    }
    const bridge = new FakeBridge(() => ({ extension: "svg" }));
    await compressQueueItem(svg(), settingsWith({ lockRatio: false, resize: true, width: 300, height: 200 }), bridge);
    expect(bridge.calls[0].settings).toMatchObject({ resize: true, resizeMode: "exact", maxWidth: 300, maxHeight: 200 });
  });

  it.each([
    ["JPEG to PNG", makeItem(), "image/png", true, false],
    ["JPEG kept", makeItem(), "keep", true, true],
    ["image/jpg to JPEG", makeItem({ type: "image/jpg" }), "image/jpeg", true, true],
    ["JPEG kept, guard off", makeItem(), "keep", false, false],
  ])("still image, %s: the preventLarger sent", async (_name, item, format, preventLarger, sent) => {
    const bridge = new FakeBridge();
    await compressQueueItem(item, settingsWith({ format, preventLarger }), bridge);
    expect(bridge.calls[0].member).toBe("compressImageData");
    expect(bridge.calls[0].settings.preventLarger).toBe(sent);
  });

  it("still image: output-size fields, strategy by mode and keptOriginal from the answer", async () => {
    const bridge = new FakeBridge(() => ({ extension: "jpg", keptOriginal: true, width: 500, height: 400 }));
    const item = makeItem({ width: 1000, height: 800 });
    const out = await compressQueueItem(item, settingsWith({ scale: 50 }), bridge);
    expect(bridge.calls[0].settings).toEqual({
      mode: "lossless",
      quality: 92,
      format: "keep",
      stripMetadata: true,
      preventLarger: true,
      scale: 100,
      resize: true,
      resizeMode: "exact",
      maxWidth: 500,
      maxHeight: 400,
      ...exportKeys,
    });
    expect(bridge.calls[0].bytes).toEqual(new Uint8Array(await item.file.arrayBuffer()));
    expect(bridge.calls[0].name).toBe("photo.jpg");
    expect(out).toMatchObject({ width: 500, height: 400, keptOriginal: true, strategy: "JPG · lossless" });
    expect(out.blob.type).toBe("image/jpeg");
    const manual = await compressQueueItem(item, settingsWith({ mode: "manual", quality: 79.6 }), bridge);
    expect(manual.strategy).toBe("JPG · 80%");
  });

  it.each([
    // format, mode, quality, scale, target, answer, strategy
    ["keep", "manual", 100, 100, 0, { width: 64, height: 48 }, "APNG · Lossless · 64 × 48"],
    ["image/png", "lossless", 60, 100, 0, { width: 64, height: 48 }, "APNG · Lossless · 64 × 48"],
    ["keep", "manual", 100, 50, 0, { width: 32, height: 24 }, "APNG · 32 × 24"],
    ["keep", "manual", 90, 100, 0, { width: 64, height: 48 }, "APNG · 64 × 48"],
    ["keep", "manual", 100, 100, 50, { width: 64, height: 48, bytes: 50_000 }, "APNG · 64 × 48 · ≤ 50 KB"],
    ["keep", "manual", 100, 100, 50, { width: 64, height: 48, bytes: 50_001 }, "APNG · 64 × 48 · > 50 KB"],
  ])("APNG %s in mode %s at %d percent, scale %d, target %d", async (format, mode, quality, scale, target, answer, strategy) => {
    const bridge = new FakeBridge(() => ({ ...(answer as CoreReply), extension: "png", mimeType: "image/png" }));
    const out = await compressQueueItem(
      apng(),
      settingsWith({ format, mode: mode as "manual", quality, scale, targetSizeKb: target }),
      bridge,
    );
    expect(bridge.calls).toHaveLength(1);
    const sent = bridge.calls[0].settings;
    expect(Object.keys(sent)).toHaveLength(13);
    expect(sent).toMatchObject({ quality: mode === "lossless" ? 100 : quality, targetSizeKb: target, scale: 100 });
    expect(out.strategy).toBe(strategy);
    expect(out.keptOriginal).toBe(false);
  });

  it("a plain PNG is not taken for an APNG", async () => {
    const bridge = new FakeBridge(() => ({ extension: "png" }));
    const out = await compressQueueItem(makeItem({ name: "still.png", type: "image/png", bytes: pngBytes(false) }), settingsWith(), bridge);
    expect(out.strategy).toBe("PNG · lossless");
  });

  it.each([
    ["GIF kept", gif(), "keep", "gif", "动态 GIF · 92%"],
    ["GIF to WebP", gif(), "image/webp", "webp", "动态 WebP · 92%"],
    ["animated WebP to GIF", webpAnim(), "image/gif", "gif", "动态 GIF · 92%"],
    ["animated WebP kept", webpAnim(), "keep", "webp", "动态 WebP · 92%"],
  ])("animation route: %s", async (_name, item, format, extension, strategy) => {
    const bridge = new FakeBridge(() => ({ extension, keptOriginal: true }));
    const out = await compressQueueItem(item, settingsWith({ format }), bridge);
    expect(bridge.calls.map((c) => c.member)).toEqual(["compressAnimationData"]);
    expect(Object.keys(bridge.calls[0].settings)).toHaveLength(12);
    expect(bridge.calls[0].settings.preventLarger).toBe(true);
    expect([out.strategy, out.keptOriginal]).toEqual([strategy, true]);
  });

  it("animation watermark route: the visible layer goes as PNG at the output size", async () => {
    const view = fakeView();
    const bridge = new FakeBridge(() => ({ extension: "gif", keptOriginal: true }));
    const item = gif({ width: 200, height: 100 });
    const out = await compressQueueItem(item, settingsWith({ scale: 50, watermark: { ...textMark, text: "  mark " } }), bridge, view.options);
    expect(view.canvases.map((c) => [c.width, c.height, c.encodes])).toEqual([[100, 50, [["image/png", undefined]]]]);
    const call = bridge.calls[0];
    expect(call.member).toBe("compressAnimationWithWatermarkData");
    expect(call.settings).toMatchObject({ preventLarger: false, maxWidth: 100, maxHeight: 50, resize: true });
    expect(Object.keys(call.settings)).toHaveLength(12);
    expect(call.watermark).toEqual({ kind: "visible", data: new Uint8Array(500), opacity: 28, text: "mark", blindStrength: 3 });
    expect([out.strategy, out.keptOriginal]).toEqual(["动态 GIF · 92% · 文字水印", true]);
  });

  it.each([
    ["blind", gif(), blindMark, "webp", "动态 WebP · 92% · 盲水印", 0],
    ["image", webpAnim(), imageMark, "webp", "动态 WebP · 92% · 图片水印", 1],
    ["text", gif(), textMark, "gif", "动态 GIF · 92% · 文字水印", 1],
  ])("animation watermark of kind %s", async (kind, item, mark, extension, strategy, layers) => {
    const view = fakeView();
    const bridge = new FakeBridge(() => ({ extension }));
    const out = await compressQueueItem(item, settingsWith({ watermark: mark }), bridge, view.options);
    expect(view.canvases).toHaveLength(layers);
    const sent = bridge.calls[0].watermark as { kind: string; data: Uint8Array; text: string };
    expect([sent.kind, sent.data.length > 0, sent.text]).toEqual([
      kind === "blind" ? "blind" : "visible",
      kind !== "blind",
      (mark.text ?? "Quorvex").trim(),
    ]);
    expect(out.strategy).toBe(strategy);
  });

  it.each([
    ["no 2D context", { noContext: true }, "无法生成动图水印图层"],
    ["an undecodable image mark", { decodeBitmap: () => Promise.reject(new Error("InvalidStateError")) }, "无法生成动图水印图层"],
    ["no PNG from the layer", { encoder: (() => null) as Encoder }, "无法编码动图水印图层"],
  ])("animation watermark layer fails with %s", async (_name, over, message) => {
    const bridge = new FakeBridge();
    const failure = await failureOf(compressQueueItem(gif(), settingsWith({ watermark: imageMark }), bridge, fakeView(over).options));
    expect((failure as Error).message).toBe(message);
    expect(bridge.calls).toHaveLength(0);
  });

  it("image watermark route: the data URL's base64 part and the placement keys", async () => {
    const bridge = new FakeBridge(() => ({ extension: "png", keptOriginal: true }));
    const out = await compressQueueItem(makeItem(), settingsWith({ scale: 50, format: "image/png", watermark: imageMark }), bridge);
    const call = bridge.calls[0];
    expect(call.member).toBe("compressImageWithWatermarkData");
    expect(call.settings).toMatchObject({ mode: "manual", preventLarger: false, maxWidth: 500, maxHeight: 400 });
    expect(Object.keys(call.settings)).toHaveLength(12);
    expect(call.watermark).toEqual({
      data: "QUJD",
      imageScale: 18,
      opacity: 28,
      rotation: -28,
      layout: "tile",
      density: 55,
      positionX: 82,
      positionY: 88,
    });
    expect(out.strategy).toBe("PNG · 92% · 50% · 图片水印");
    expect(out).not.toHaveProperty("keptOriginal");

    await compressQueueItem(makeItem(), settingsWith({ watermark: { ...imageMark, imageDataUrl: "not a data url" } }), bridge);
    expect(bridge.calls[1].watermark?.data).toBe("");
  });
});

describe("original of a thumbnail item", () => {
  const urls: Blob[] = [];
  const realCreate = URL.createObjectURL;
  afterEach(() => {
    URL.createObjectURL = realCreate;
    urls.length = 0;
  });

  it.each([
    ["with a preview", { previewData: new Uint8Array([9, 9]) }, "image/webp", 2],
    ["with a typed preview", { previewData: new Uint8Array([9]), previewType: "image/png" }, "image/png", 1],
    ["without a preview", {}, "image/jpeg", 4],
  ])("is read once and replaces the thumbnail in the item (%s)", async (_name, preview, urlType, urlBytes) => {
    URL.createObjectURL = vi.fn((blob: Blob) => {
      urls.push(blob);
      return `blob:new-${urls.length}`;
    });
    const bridge = new FakeBridge();
    bridge.payloads = [{ name: "big.jpg", type: "", data: new Uint8Array([1, 2, 3, 4]), ...preview }];
    const item = makeItem({ sourceIsThumbnail: true, sourcePath: "/pics/big.jpg", sourceUrl: "blob:thumb", bytes: 2 });
    await compressQueueItem(item, settingsWith(), bridge);
    await compressQueueItem(item, settingsWith(), bridge);
    expect(bridge.reads).toEqual([["/pics/big.jpg"]]);
    expect(item).toMatchObject({ sourceIsThumbnail: false, thumbnailUrl: "blob:thumb", sourceUrl: "blob:new-1" });
    expect([item.file.name, item.file.type, item.file.size]).toEqual(["big.jpg", "image/jpeg", 4]);
    expect(urls.map((b) => [b.type, b.size])).toEqual([[urlType, urlBytes]]);
    expect(bridge.calls.map((c) => [...c.bytes])).toEqual([
      [1, 2, 3, 4],
      [1, 2, 3, 4],
    ]);
  });
});

describe("original of a thumbnail item the core sent no preview for", () => {
  const realCreate = URL.createObjectURL;
  afterEach(() => {
    URL.createObjectURL = realCreate;
  });

  // A TGA the core cannot decode, a TIFF whose content it could not read, and a JPEG the
  // web view shows itself.
  it.each<[string, string, string, "shown" | "refused" | null, string]>([
    ["a TGA", "shot.tga", "image/x-tga", "shown", "image/png"],
    ["a TIFF no decoder reads", "scan.tif", "image/tiff", "refused", "image/tiff"],
    ["a JPEG", "big.jpg", "image/jpeg", null, "image/jpeg"],
  ])("%s is shown through decodeImage when the web view may not show it", async (_name, name, type, decoded, shownType) => {
    const shown: Blob[] = [];
    URL.createObjectURL = vi.fn((blob: Blob) => {
      shown.push(blob);
      return "blob:original";
    });
    const decodeImage = vi.fn(async (file: File) => {
      if (decoded === "refused") throw new Error("ImproperImageHeader");
      return { blob: new Blob([new Uint8Array(5)], { type: "image/png" }), width: 6, height: 4, source: file };
    });
    const bridge = new FakeBridge();
    bridge.payloads = [{ name, type, data: new Uint8Array([1, 2, 3]) }];
    const item = makeItem({ name, type, sourceIsThumbnail: true, sourcePath: `/pics/${name}`, sourceUrl: "blob:thumb" });
    await compressQueueItem(item, settingsWith(), bridge, { decodeImage });
    expect(decodeImage.mock.calls.map(([f]) => f.name)).toEqual(decoded ? [name] : []);
    expect(shown.map((b) => b.type)).toEqual([shownType]);
    expect(item).toMatchObject({ sourceIsThumbnail: false, thumbnailUrl: "blob:thumb", sourceUrl: "blob:original" });
    expect(bridge.calls.map((c) => [...c.bytes])).toEqual([[1, 2, 3]]);
  });
});

describe("original of a thumbnail item whose colours the web view would not show", () => {
  const realCreate = URL.createObjectURL;
  afterEach(() => {
    URL.createObjectURL = realCreate;
  });

  it("is shown as the core's sRGB PNG of a WebP with an ICC profile", async () => {
    const shown: Blob[] = [];
    URL.createObjectURL = vi.fn((blob: Blob) => {
      shown.push(blob);
      return "blob:original";
    });
    const webp = new Uint8Array([...new TextEncoder().encode("RIFF\0\0\0\0WEBPVP8X"), 10, 0, 0, 0, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]);
    const decodeImage = vi.fn();
    const bridge = new FakeBridge((call, i) => (i === 0 ? { mimeType: "image/png", bytes: 3 } : {}));
    bridge.payloads = [{ name: "a.webp", type: "image/webp", data: webp }];
    const item = makeItem({ name: "a.webp", type: "image/webp", sourceIsThumbnail: true, sourcePath: "/pics/a.webp", sourceUrl: "blob:thumb" });
    await compressQueueItem(item, settingsWith(), bridge, { decodeImage });
    expect(decodeImage).not.toHaveBeenCalled();
    expect(shown.map((b) => [b.type, b.size])).toEqual([["image/png", 3]]);
    expect(bridge.calls[0]).toMatchObject({ member: "compressImageData", name: "a.webp", settings: { format: "image/png" } });
    expect([...bridge.calls[0].bytes]).toEqual([...webp]);
    expect(item).toMatchObject({ sourceIsThumbnail: false, sourceUrl: "blob:original" });
    expect(item.file.size).toBe(webp.length);
  });
});

describe("canvas route", () => {
  const png = () => makeItem({ name: "shot.png", type: "image/png", width: 40, height: 20 });

  it("draws a JPEG on white, lays the text layer over it and encodes with the canvas", async () => {
    const view = fakeView();
    const bridge = new FakeBridge();
    const out = await compressQueueItem(png(), settingsWith({ format: "image/jpeg", quality: 80, watermark: textMark }), bridge, view.options);
    expect(bridge.calls).toHaveLength(0);
    const [main, layer] = view.canvases;
    const ops = main.context.ops.filter(([op]) => op === "fillRect" || op === "drawImage");
    expect(ops).toEqual([
      ["fillRect", "#ffffff", 0, 0, 40, 20],
      ["drawImage", expect.objectContaining({ width: 10 }), 1, 0, 0, 40, 20],
      ["drawImage", layer, 0.28, 0, 0],
    ]);
    expect(main.context.globalAlpha).toBe(1);
    expect(main.encodes).toEqual([["image/jpeg", 0.8]]);
    expect([main.context.imageSmoothingEnabled, main.context.imageSmoothingQuality]).toEqual([true, "high"]);
    expect(out).toEqual({ blob: expect.any(Blob), width: 40, height: 20 });
    expect(out.blob.type).toBe("image/jpeg");
  });

  it("has WebP made by the core from the canvas PNG", async () => {
    const view = fakeView();
    const bridge = new FakeBridge(() => ({ mimeType: "image/webp", extension: "webp", keptOriginal: true }));
    const out = await compressQueueItem(
      makeItem({ name: "holiday.photo.jpg", width: 30, height: 30 }),
      settingsWith({ format: "image/webp", quality: 70, scale: 50, watermark: textMark }),
      bridge,
      view.options,
    );
    expect(view.canvases[0].encodes).toEqual([["image/png", undefined]]);
    expect(bridge.calls.map((c) => [c.member, c.name, c.bytes.length])).toEqual([["compressImageData", "holiday.photo.png", 500]]);
    expect(bridge.calls[0].settings).toEqual({
      mode: "manual",
      quality: 70,
      scale: 100,
      format: "image/webp",
      stripMetadata: true,
      preventLarger: false,
      ...exportKeys,
    });
    expect(out).toEqual({ blob: expect.any(Blob), width: 15, height: 15 });
    expect(out.blob.type).toBe("image/webp");
  });

  it("converts a HEIC through the core first, then outputs WebP", async () => {
    const view = fakeView();
    const bridge = new FakeBridge((c) => (c.settings.format === "image/png" ? { mimeType: "image/png", bytes: 7 } : { mimeType: "image/webp" }));
    const out = await compressQueueItem(
      makeItem({ name: "IMG_1.HEIC", type: "image/heic" }),
      settingsWith({ watermark: blindMark }),
      bridge,
      view.options,
    );
    expect(bridge.calls[0].settings).toEqual({
      mode: "manual",
      quality: 100,
      scale: 100,
      format: "image/png",
      stripMetadata: false,
      preventLarger: false,
      ...exportKeys,
    });
    expect(view.decoded.map((b) => [b.type, b.size])).toEqual([["image/png", 7]]);
    expect(bridge.calls[1].name).toBe("IMG_1.png");
    expect(out.blob.type).toBe("image/webp");
  });

  it("a BMP with an invisible mark comes out as palette PNG after the mark is embedded", async () => {
    const view = fakeView();
    const out = await compressQueueItem(
      makeItem({ name: "scan.bmp", type: "image/bmp", width: 16, height: 8 }),
      settingsWith({ watermark: blindMark }),
      new FakeBridge(),
      view.options,
    );
    const main = view.canvases[0];
    expect(main.context.ops.map(([op]) => op).filter((op) => op !== "save" && op !== "restore")).toEqual([
      "drawImage",
      "getImageData",
      "putImageData",
      "getImageData",
    ]);
    // White pixels nudged: the first block carries the first payload bit, a 0.
    expect(main.context.pixels.slice((1 * 16 + 1) * 4, (1 * 16 + 1) * 4 + 4)).toEqual(new Uint8ClampedArray([252, 252, 252, 255]));
    expect(main.encodes).toEqual([]);
    expect(out.blob.type).toBe("image/png");
    expect([...new Uint8Array(await out.blob.slice(0, 4).arrayBuffer())]).toEqual([137, 80, 78, 71]);
  });

  it("PNG at quality 100 uses the canvas encoder", async () => {
    const view = fakeView();
    await compressQueueItem(png(), settingsWith({ quality: 100, watermark: textMark }), new FakeBridge(), view.options);
    expect(view.canvases[0].encodes).toEqual([["image/png", 1]]);
  });

  it.each([
    ["substitutes another type", { encoder: (() => new Blob([new Uint8Array(5)], { type: "image/png" })) as Encoder }, "当前浏览器把 image/jpeg 回退成了 image/png，已阻止错误格式结果"],
    ["gives a blob without a type", { encoder: (() => new Blob([new Uint8Array(5)])) as Encoder }, "当前浏览器把 image/jpeg 回退成了 未知格式，已阻止错误格式结果"],
    ["gives nothing", { encoder: (() => null) as Encoder }, "当前浏览器不支持所选输出格式"],
    ["has no 2D context", { noContext: true }, "当前浏览器无法创建图片画布"],
  ])("rejects when the canvas %s", async (_name, over, message) => {
    const failure = await failureOf(
      compressQueueItem(makeItem(), settingsWith({ watermark: textMark }), new FakeBridge(), fakeView(over).options),
    );
    expect((failure as Error).message).toBe(message);
  });

  it.each([
    ["no PNG for the core", (() => null) as Encoder, {}, "当前桌面环境无法编码图片水印"],
    ["the core answering another type", undefined, { mimeType: "image/png" }, "当前浏览器把 image/webp 回退成了 image/png，已阻止错误格式结果"],
  ])("WebP step fails on %s", async (_name, encoder, answer, message) => {
    const bridge = new FakeBridge(() => answer);
    const failure = await failureOf(
      compressQueueItem(makeItem(), settingsWith({ format: "image/webp", watermark: textMark }), bridge, fakeView({ encoder }).options),
    );
    expect((failure as Error).message).toBe(message);
  });

  it("an SVG the bitmap decoder refuses is drawn through an image element", async () => {
    const svgBlob = new Blob(["<svg/>"], { type: "image/svg+xml" });
    const view = fakeView({
      decodeBitmap: () => Promise.reject(new Error("InvalidStateError")),
      decodeImage: async () => ({ blob: svgBlob, width: 24, height: 16 }),
    });
    const item = makeItem({ name: "logo.svg", type: "image/svg+xml", width: 24, height: 16 });
    const out = await compressQueueItem(item, settingsWith({ format: "image/png", quality: 100, watermark: textMark }), new FakeBridge(), view.options);
    expect(view.loaded).toHaveLength(1);
    expect(view.loaded[0]).toBe(svgBlob);
    expect(view.canvases[0].context.ops.find(([op]) => op === "drawImage")).toEqual(["drawImage", { tag: "img" }, 1, 0, 0, 24, 16]);
    expect(out.blob.type).toBe("image/png");
  });

  it("a TIFF the bitmap decoder refuses is drawn from the worker's PNG", async () => {
    const workerPng = new Blob([new Uint8Array(3)], { type: "image/png" });
    const view = fakeView({
      decodeBitmap: async (blob) => {
        if (blob.type !== "image/png") throw new Error("InvalidStateError");
        return { width: 24, height: 16 };
      },
      decodeImage: async () => ({ blob: workerPng, width: 24, height: 16 }),
    });
    const item = makeItem({ name: "a.tif", type: "image/tiff", width: 24, height: 16 });
    await compressQueueItem(item, settingsWith({ watermark: textMark }), new FakeBridge(), view.options);
    expect(view.decoded).toHaveLength(2);
    expect(view.decoded[0]).toBe(item.file);
    expect(view.decoded[1]).toBe(workerPng);
    expect(view.loaded).toEqual([]);
  });

  it("rejects with the decoder's error when neither decoding works", async () => {
    const view = fakeView({
      decodeBitmap: () => Promise.reject(new Error("InvalidStateError")),
      decodeImage: () => Promise.reject(new Error("ImproperImageHeader `a.tif'")),
    });
    const failure = await failureOf(
      compressQueueItem(makeItem({ name: "a.tif", type: "image/tiff" }), settingsWith({ watermark: textMark }), new FakeBridge(), view.options),
    );
    expect((failure as Error).message).toBe("ImproperImageHeader `a.tif'");
    expect(view.canvases).toHaveLength(0);
  });
});

describe("size guard", () => {
  const original = 1000;
  // Canvas results: `size(quality)` bytes of the asked type.
  const sized = (size: (quality: number) => number): Encoder => (type, q) =>
    new Blob([new Uint8Array(size(Math.round((q ?? 1) * 100)))], { type });
  const qualitiesOf = (canvases: FakeCanvas[]) =>
    canvases.flatMap((c) => c.encodes.map(([, q]) => Math.round((q ?? 0) * 100)));

  const run = async (size: (quality: number) => number, over = {}, item = gif({ originalBytes: original, bytes: original })) => {
    const view = fakeView({ encoder: sized(size) });
    const out = await routeCompression(
      item,
      settingsWith({ format: "image/jpeg", mode: "manual", quality: 80, preventLarger: true, ...over }),
      new FakeBridge(),
      view.options,
    );
    return { out, qualities: qualitiesOf(view.canvases) };
  };

  it("re-runs the canvas at lower qualities and answers the smallest when none is smaller", async () => {
    const { out, qualities } = await run((q) => original + q);
    expect(qualities).toEqual([80, 76, 72, 66, 58, 48, 36, 22, 8, 1]);
    expect([out.blob.size, out.sizeGuardQuality, out.blob.type]).toEqual([original + 1, 1, "image/jpeg"]);
  });

  it("stops at the first result smaller than the original; an equal size is not smaller", async () => {
    const { out, qualities } = await run((q) => (q <= 66 ? 900 : q === 72 ? original : original + q));
    expect(qualities).toEqual([80, 76, 72, 66]);
    expect([out.blob.size, out.sizeGuardQuality]).toEqual([900, 66]);
  });

  it("keeps the first result when no later one is strictly smaller", async () => {
    const { out } = await run((q) => (q === 80 ? 1200 : 1300));
    expect([out.blob.size, out.sizeGuardQuality]).toEqual([1200, 80]);
  });

  it.each([
    ["mode lossless", { mode: "lossless" }],
    ["quality 100", { quality: 100 }],
    ["the guard off", { preventLarger: false }],
  ])("does not re-run with %s", async (_name, over) => {
    const { out, qualities } = await run((q) => original + q, over);
    expect(qualities).toHaveLength(1);
    expect(out).not.toHaveProperty("sizeGuardQuality");
  });

  it("does not re-run with an active watermark", async () => {
    const still = makeItem({ name: "s.png", type: "image/png", originalBytes: original, bytes: original });
    const { out, qualities } = await run((q) => original + q, { watermark: textMark }, still);
    expect(qualities).toEqual([80]);
    expect(out).not.toHaveProperty("sizeGuardQuality");
  });

  it("does not re-run when the first result is already smaller", async () => {
    const { out, qualities } = await run(() => 400);
    expect(qualities).toEqual([80]);
    expect(out).not.toHaveProperty("sizeGuardQuality");
  });

  it.each([
    [80, [76, 72, 66, 58, 48, 36, 22, 8, 1]],
    [10, [6, 2, 1]],
    [5, [1]],
    [1, []],
    [50.5, [47, 43, 37, 29, 19, 7, 1]],
  ])("qualities below %d: %j", (quality, list) => expect(sizeGuardQualities(quality)).toEqual(list));
});

describe("originals the core handed over", () => {
  const at = (item: ReturnType<typeof makeItem>, path = `/pics/${item.name}`) => Object.assign(item, { sourcePath: path });
  const still = () => makeItem({ bytes: 1234 });

  it.each([
    ["a still JPEG", still, { mode: "manual", quality: 60 }],
    ["a still JPEG made WebP", still, { format: "image/webp" }],
    ["an APNG", () => apng(), {}],
    ["an SVG", () => svg(), { targetSizeKb: 50 }],
  ])("%s goes by its path with the size read and the settings the bytes would have had", async (_name, make, over) => {
    const byBytes = new FakeBridge(() => ({ bytes: new Uint8Array([5, 6]), extension: "webp", mimeType: "image/webp" }));
    const want = await compressQueueItem(make(), settingsWith(over), byBytes);
    const byFile = new FakeBridge(() => ({ bytes: new Uint8Array([5, 6]), extension: "webp", mimeType: "image/webp" })).takeFiles();
    const item = at(make());
    const view = fakeView();
    const got = await compressQueueItem(item, settingsWith(over), byFile, view.options);
    expect(byFile.calls.map((c) => [c.member, c.name, c.size])).toEqual([["compressImageFile", item.sourcePath, item.file.size]]);
    // The result is the Blob as fetched: nothing decodes, draws or copies it on the way.
    expect(got.blob).toBe(byFile.fileBlobs[0]);
    expect([view.decoded, view.loaded, view.canvases]).toEqual([[], [], []]);
    expect(byFile.calls[0].settings).toEqual(byBytes.calls[0].settings);
    expect({ ...got, blob: undefined }).toEqual({ ...want, blob: undefined });
    expect([got.blob.type, [...new Uint8Array(await got.blob.arrayBuffer())]]).toEqual(["image/webp", [5, 6]]);
  });

  it("sends the page's bytes when the core will not use the file as it is now", async () => {
    const bridge = new FakeBridge(() => ({ bytes: new Uint8Array([1]) })).takeFiles(() => false);
    const item = at(still());
    const out = await compressQueueItem(item, settingsWith({ mode: "manual", quality: 60 }), bridge);
    expect(bridge.calls.map((c) => c.member)).toEqual(["compressImageFile", "compressImageData"]);
    expect(bridge.calls[1].settings).toEqual(bridge.calls[0].settings);
    expect([bridge.calls[1].name, bridge.calls[1].bytes]).toEqual(["photo.jpg", new Uint8Array(await item.file.arrayBuffer())]);
    expect(out.blob.size).toBe(1);
  });

  it("passes the core's failure by file on as it is, without a second try", async () => {
    const bridge = new FakeBridge(() => ({ reject: "当前原生编码不支持该图片格式" })).takeFiles();
    expect(await failureOf(compressQueueItem(at(still()), settingsWith(), bridge))).toBe("当前原生编码不支持该图片格式");
    expect(bridge.calls.map((c) => c.member)).toEqual(["compressImageFile"]);
  });

  it.each([
    ["an animation", () => gif({ bytes: 100 }), {}, "compressAnimationData"],
    ["a still image with an image mark", still, { watermark: imageMark }, "compressImageWithWatermarkData"],
  ])("%s still sends its bytes", async (_name, make, over, member) => {
    const bridge = new FakeBridge().takeFiles();
    await compressQueueItem(at(make()), settingsWith(over), bridge, fakeView().options);
    expect(bridge.calls.map((c) => c.member)).toEqual([member]);
  });

  it("loads a thumbnail item's original first and names the size of what it read", async () => {
    const bridge = new FakeBridge().takeFiles();
    bridge.payloads = [{ name: "big.jpg", type: "image/jpeg", data: new Uint8Array([1, 2, 3, 4]) }];
    const item = makeItem({ sourceIsThumbnail: true, sourcePath: "/pics/big.jpg", bytes: 2 });
    await compressQueueItem(item, settingsWith(), bridge);
    expect(bridge.reads).toEqual([["/pics/big.jpg"]]);
    expect(bridge.calls.map((c) => [c.member, c.name, c.size])).toEqual([["compressImageFile", "/pics/big.jpg", 4]]);
  });
});

describe("a source worth decoding while the preview waits", () => {
  const jpeg = (over = {}) => makeItem({ sourcePath: "/p/photo.jpg", ...over });
  const manual = (over = {}) => settingsWith({ mode: "manual", quality: 60, ...over });
  it.each([
    ["a granted JPEG kept as JPEG", jpeg(), manual(), true],
    ["one turned into JPEG", jpeg(), manual({ format: "image/jpeg" }), true],
    ["one with a size target", jpeg(), manual({ targetSizeKb: 200 }), true],
    ["one the page holds only the bytes of", jpeg({ sourcePath: undefined }), manual(), false],
    ["one still a thumbnail", jpeg({ sourceIsThumbnail: true }), manual(), false],
    ["a PNG", jpeg({ name: "a.png", type: "image/png" }), manual(), false],
    ["the lossless mode", jpeg(), settingsWith({ mode: "lossless" }), false],
    ["another output format", jpeg(), manual({ format: "image/webp" }), false],
    ["a resize", jpeg(), manual({ resize: true }), false],
    ["a scale", jpeg(), manual({ scale: 50 }), false],
    ["a watermark", jpeg(), manual({ watermark: textMark }), false],
  ])("%s", (_name, item, settings, worth) => {
    expect(sourceWorthPreparing(item, settings)).toBe(worth);
  });
});
