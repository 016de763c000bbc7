// Compression of one queue item in memory: which core command does the work (or whether
// the item is drawn on a canvas here), the target-size search around that choice, the
// guard against canvas results larger than their source, and the strategy text of each
// result. The pipeline's own failures reject with an Error; core rejections pass on as the
// bridge's plain strings.
import { isSvgFile } from "../index/formats";
import { isAnimatedWebpFile, isApngFile } from "./animated";
import { needsCoreColour } from "./colour-tag";
import type { CompressionSettings } from "./compression-settings";
import { decodeImage, mayNeedDecoding, type DecodedImage } from "./decode-image";
import { computeOutputSize, formatScale, sameImageType } from "./output-names";
import { encodePalettePng } from "./palette-png";
import type { QueueItem } from "./queue-item";
import { compositeWatermarkLayer, embedBlindMark, isWatermarkActive, renderWatermarkLayer } from "./watermark";

export interface CompressionOutcome {
  blob: Blob;
  width: number;
  height: number;
  keptOriginal?: boolean;
  strategy?: string;
  sizeGuardQuality?: number;
}

type Json = Record<string, unknown>;
type CoreAnswer = { data: Uint8Array } & Json;
// An answer whose result is a Blob already.
type BlobAnswer = { blob: Blob } & Json;

// The bridge members the pipeline calls (window.quorVex has them all).
export interface PipelineBridge {
  compressImageData(bytes: Uint8Array, fileName: string, settings: object): Promise<CoreAnswer>;
  compressImageWithWatermarkData(bytes: Uint8Array, fileName: string, settings: object, watermark: object): Promise<CoreAnswer>;
  compressAnimationData(bytes: Uint8Array, fileName: string, settings: object): Promise<CoreAnswer>;
  compressAnimationWithWatermarkData(
    bytes: Uint8Array,
    fileName: string,
    settings: object,
    watermark: { data: Uint8Array } & Json,
  ): Promise<CoreAnswer>;
  readImagesFromPaths(paths: string[]): Promise<Json[]>;
  // By path, for files the core handed over; null when the core will not use the file.
  compressImageFile?(path: string, size: number, settings: object): Promise<BlobAnswer | null>;
  // The core reads and decodes such a file ahead of its compressImageFile; true when it kept anything.
  prepareImageFile?(path: string, size: number): Promise<boolean>;
}

export type Bitmap = CanvasImageSource & { width: number; height: number; close(): void };

// The web view's facilities, replaceable one by one (jsdom has none of them).
export interface PipelineOptions {
  createCanvas: (width: number, height: number) => HTMLCanvasElement;
  decodeBitmap: (blob: Blob) => Promise<Bitmap>;
  loadImage: (blob: Blob) => Promise<CanvasImageSource>;
  // For what the bitmap decoder refuses: SVG through an image element, others through the worker.
  decodeImage: (file: File) => Promise<DecodedImage>;
}

const webView: PipelineOptions = {
  createCanvas: (width, height) => {
    const canvas = document.createElement("canvas");
    canvas.width = width;
    canvas.height = height;
    return canvas;
  },
  decodeBitmap: (blob) => createImageBitmap(blob),
  loadImage: async (blob) => {
    const url = URL.createObjectURL(blob);
    try {
      const img = new Image();
      img.src = url;
      await img.decode();
      return img;
    } finally {
      URL.revokeObjectURL(url);
    }
  },
  decodeImage: (file) => decodeImage(file),
};

const facilities = (over?: Partial<PipelineOptions>): PipelineOptions => ({ ...webView, ...over });

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

function fail(message: string): never {
  throw new Error(message);
}

// Core settings records. The in-memory commands require the export keys; their result does
// not depend on them.

const exportKeys = { exportMode: "same-folder", exportSuffix: "-quorvex" } as const;

export function outputSizeFields(item: Pick<QueueItem, "width" | "height">, settings: CompressionSettings) {
  const size = computeOutputSize(item, settings);
  return {
    scale: 100,
    resize: settings.resize || settings.scale !== 100,
    resizeMode: "exact",
    maxWidth: size.width,
    maxHeight: size.height,
  };
}

// Still, animation and both watermark routes; the APNG route adds its target.
export function routeSettings(
  item: Pick<QueueItem, "width" | "height">,
  settings: CompressionSettings,
  over: { mode?: string; quality?: number; preventLarger: boolean },
) {
  return {
    mode: over.mode ?? settings.mode,
    quality: over.quality ?? settings.quality,
    format: settings.format,
    stripMetadata: settings.stripMetadata,
    preventLarger: over.preventLarger,
    ...outputSizeFields(item, settings),
    ...exportKeys,
  };
}

export function svgSettings(settings: CompressionSettings) {
  return {
    mode: settings.mode,
    quality: settings.quality,
    scale: settings.scale,
    format: settings.format,
    stripMetadata: settings.stripMetadata,
    preventLarger: settings.preventLarger,
    resize: settings.resize,
    resizeMode: settings.lockRatio ? "fit" : "exact",
    maxWidth: settings.width,
    maxHeight: settings.height,
    targetSizeKb: settings.targetSizeKb,
    ...exportKeys,
  };
}

// The canvas route's core steps (HEIC to PNG, canvas PNG to WebP): no resizing, the canvas
// already has the output size.
export function canvasStepSettings(quality: number, format: string, stripMetadata: boolean) {
  return { mode: "manual", quality, scale: 100, format, stripMetadata, preventLarger: false, ...exportKeys };
}

// Strategy texts

const percent = (quality: number) => `${Math.round(quality)}%`;
const upper = (extension: unknown) => String(extension ?? "").toUpperCase();

export function apngStrategy(
  item: Pick<QueueItem, "width" | "height">,
  result: { width: number; height: number; bytes: number },
  quality: number,
  targetKb: number,
): string {
  const lossless = targetKb === 0 && quality === 100 && result.width === item.width && result.height === item.height;
  let text = `APNG · ${lossless ? "Lossless · " : ""}${result.width} × ${result.height}`;
  if (targetKb !== 0) text += result.bytes <= targetKb * 1000 ? ` · ≤ ${targetKb} KB` : ` · > ${targetKb} KB`;
  return text;
}

export function svgStrategy(extension: string): string {
  return extension === "svg" ? "SVG · 保留矢量 · 保守优化" : `${upper(extension)} · SVG 转换`;
}

export function stillStrategy(extension: string, settings: Pick<CompressionSettings, "mode" | "quality">): string {
  return `${upper(extension)} · ${settings.mode === "manual" ? percent(settings.quality) : settings.mode}`;
}

export function animationStrategy(extension: string, quality: number, watermarkKind?: string): string {
  const base = `${extension === "webp" ? "动态 WebP" : "动态 GIF"} · ${percent(quality)}`;
  if (watermarkKind === undefined) return base;
  const mark = watermarkKind === "blind" ? "盲水印" : watermarkKind === "image" ? "图片水印" : "文字水印";
  return `${base} · ${mark}`;
}

export function imageWatermarkStrategy(extension: string, settings: Pick<CompressionSettings, "quality" | "scale">): string {
  return `${upper(extension)} · ${percent(settings.quality)} · ${formatScale(settings.scale)} · 图片水印`;
}

export const keptOriginalStrategy = (targetKb: number) => `原图已低于 ${targetKb} KB`;
export const fitStrategy = (targetKb: number, quality: number, scale: number) =>
  `≤ ${targetKb} KB · ${quality}% · ${formatScale(scale)} 尺寸`;
export const closestStrategy = (targetKb: number, quality: number, scale: number) =>
  `最接近 ${targetKb} KB · ${quality}% · ${formatScale(scale)} 尺寸`;

// Core answers

const fileBytes = async (blob: Blob) => new Uint8Array(await blob.arrayBuffer());

const answerBlob = (answer: CoreAnswer) => new Blob([answer.data as BlobPart], { type: String(answer.mimeType ?? "") });
const withBlob = (answer: CoreAnswer): BlobAnswer => ({ ...answer, blob: answerBlob(answer) });

function outcomeOf(answer: BlobAnswer, strategy: string | undefined, withKept: boolean): CompressionOutcome {
  const out: CompressionOutcome = { blob: answer.blob, width: Number(answer.width), height: Number(answer.height) };
  if (withKept) out.keptOriginal = answer.keptOriginal === true;
  if (strategy !== undefined) out.strategy = strategy;
  return out;
}

const extensionOf = (answer: Json) => String(answer.extension ?? "");

// The still-image command: by path for an original the core handed over, so that neither
// the image nor its result travels as text; with the page's bytes otherwise, or when the
// core will not use the file as it is now (changed since it was read).
async function compressStill(item: QueueItem, settings: object, bridge: PipelineBridge): Promise<BlobAnswer> {
  if (item.sourcePath && !item.sourceIsThumbnail && bridge.compressImageFile) {
    const answer = await bridge.compressImageFile(item.sourcePath, item.file.size, settings);
    if (answer) return answer;
  }
  return withBlob(await bridge.compressImageData(await fileBytes(item.file), item.name, settings));
}

// Whether a decode of the item's file done ahead, while the live preview waits, can serve its
// compression with these settings: a JPEG original the core handed over, kept as JPEG at its
// own size without a watermark. Only saves a useless decode: the core decides what it uses.
export function sourceWorthPreparing(item: QueueItem, settings: CompressionSettings): boolean {
  return (
    item.sourcePath !== undefined &&
    item.sourcePath !== "" &&
    !item.sourceIsThumbnail &&
    sameImageType(item.type, "image/jpeg") &&
    settings.mode === "manual" &&
    (settings.format === "keep" || settings.format === "image/jpeg") &&
    !settings.resize &&
    settings.scale === 100 &&
    !isWatermarkActive(settings.watermark)
  );
}

// Thumbnail items: the original replaces the thumbnail once, in the item itself.
async function loadOriginal(item: QueueItem, bridge: PipelineBridge, options?: Partial<PipelineOptions>): Promise<void> {
  if (!item.sourcePath) fail("无法读取原始图片");
  const payload = (await bridge.readImagesFromPaths([item.sourcePath]))[0];
  if (!payload) fail("原始图片已移动或无法读取");
  const name = typeof payload.name === "string" && payload.name !== "" ? payload.name : item.name;
  const type = typeof payload.type === "string" && payload.type !== "" ? payload.type : item.type;
  const file = new File([payload.data as BlobPart], name, { type });
  const preview = payload.previewData instanceof Uint8Array ? payload.previewData : undefined;
  const previewType = typeof payload.previewType === "string" && payload.previewType !== "" ? payload.previewType : "image/webp";
  let shown: Blob = file;
  if (preview) shown = new Blob([preview as BlobPart], { type: previewType });
  // Colours the web view would draw as if sRGB: the core's pixels, as the canvas road has them.
  else if (await needsCoreColour(file)) shown = await corePixels(bridge, file, name);
  else if (mayNeedDecoding(file.name, file.type)) {
    // No preview from the core (a TGA, or content it cannot decode): the page's own decoders.
    shown = await facilities(options).decodeImage(file).then((d) => d.blob, () => file);
  }
  item.thumbnailUrl = item.sourceUrl;
  item.sourceUrl = URL.createObjectURL(shown);
  item.file = file;
  item.sourceIsThumbnail = false;
}

const isPngNamed = (item: QueueItem) => {
  const type = item.type.toLowerCase();
  return type === "image/png" || type === "image/apng" || /\.a?png$/i.test(item.name);
};

const roundedTarget = (settings: CompressionSettings) => Math.max(0, Math.round(settings.targetSizeKb) || 0);

export async function compressQueueItem(
  item: QueueItem,
  settings: CompressionSettings,
  bridge: PipelineBridge,
  options?: Partial<PipelineOptions>,
): Promise<CompressionOutcome> {
  while (item.sourceIsThumbnail) await loadOriginal(item, bridge, options);
  const active = isWatermarkActive(settings.watermark);

  if (isPngNamed(item) && (await isApngFile(item.file))) {
    if (active) fail("APNG 暂不支持水印 / APNG watermarking is not supported");
    if (settings.format !== "keep" && settings.format !== "image/png") {
      fail("APNG 目前只支持保留 PNG 动画格式 / APNG output must stay PNG to preserve animation");
    }
    const quality = settings.mode === "lossless" ? 100 : settings.quality;
    const target = roundedTarget(settings);
    const answer = await compressStill(item, {
      ...routeSettings(item, settings, { quality, preventLarger: settings.preventLarger }),
      targetSizeKb: target,
    }, bridge);
    const out = outcomeOf(answer, undefined, true);
    out.strategy = apngStrategy(item, { width: out.width, height: out.height, bytes: out.blob.size }, quality, target);
    return out;
  }

  const svg = isSvgFile(item.file);
  if (svg && !active) {
    const answer = await compressStill(item, svgSettings(settings), bridge);
    return outcomeOf(answer, svgStrategy(extensionOf(answer)), true);
  }
  if (svg && (settings.format === "keep" || settings.format === "image/svg+xml")) {
    fail("SVG 保留矢量时不支持水印，请先选择 PNG 或 WebP 输出");
  }
  if (settings.format === "image/svg+xml") fail("SVG 输出仅支持已有 SVG 矢量图；位图请选 PNG、WebP 等格式");

  const target = roundedTarget(settings);
  if (target === 0) return routeCompression(item, settings, bridge, options);
  return searchTargetSize(item, settings, bridge, target, options);
}

// Target-size search

// 2 % under the target, a kilobyte being 1000 bytes; never below 1000 bytes.
export function targetBudget(targetKb: number): number {
  return Math.max(1000, Math.floor(targetKb * 980));
}

const oneDecimal = (v: number) => Math.round(v * 10) / 10;

// The next (quality, scale) after an attempt whose result had `bytes` bytes.
export function targetSearchStep(
  attempt: number,
  quality: number,
  scale: number,
  budget: number,
  bytes: number,
): { quality: number; scale: number } {
  const u = budget / Math.max(1, bytes);
  if (attempt <= 2 && quality > 38) {
    return { quality: Math.max(38, Math.floor(quality * clamp(1.15 * u, 0.58, 0.86))), scale };
  }
  const f = clamp(0.96 * Math.sqrt(u), 0.42, 0.86);
  const candidate = Math.max(0.1, oneDecimal(scale * f));
  return {
    quality: clamp(quality + 14, 46, 70),
    scale: candidate < scale ? candidate : Math.max(0.1, oneDecimal(scale - 0.1)),
  };
}

export const targetSearchAttempts = 9;

async function searchTargetSize(
  item: QueueItem,
  settings: CompressionSettings,
  bridge: PipelineBridge,
  target: number,
  options?: Partial<PipelineOptions>,
): Promise<CompressionOutcome> {
  const budget = targetBudget(target);
  const forced =
    settings.format !== "keep" || settings.scale < 100 || settings.resize || isWatermarkActive(settings.watermark);
  if (!forced && item.originalBytes <= budget) {
    return {
      blob: item.file,
      width: item.width,
      height: item.height,
      keptOriginal: true,
      strategy: keptOriginalStrategy(target),
    };
  }
  let quality = clamp(Math.round(settings.quality), 1, 88);
  let scale = clamp(settings.scale, 0.1, 100);
  let best: { outcome: CompressionOutcome; quality: number; scale: number } | undefined;
  for (let attempt = 0; attempt < targetSearchAttempts; attempt++) {
    const outcome = await routeCompression(
      item,
      { ...settings, targetSizeKb: 0, mode: "manual", quality, scale, preventLarger: false },
      bridge,
      options,
    );
    if (!best || outcome.blob.size < best.outcome.blob.size) best = { outcome, quality, scale };
    if (outcome.blob.size <= budget) return { ...outcome, strategy: fitStrategy(target, quality, scale) };
    ({ quality, scale } = targetSearchStep(attempt, quality, scale, budget, outcome.blob.size));
  }
  const closest = best as NonNullable<typeof best>;
  // The closest result is a re-encode, never the source kept.
  const { keptOriginal: _kept, ...outcome } = closest.outcome;
  return { ...outcome, strategy: closestStrategy(target, closest.quality, closest.scale) };
}

// One attempt

export async function routeCompression(
  item: QueueItem,
  settings: CompressionSettings,
  bridge: PipelineBridge,
  options?: Partial<PipelineOptions>,
): Promise<CompressionOutcome> {
  const watermark = settings.watermark;
  const active = isWatermarkActive(watermark);
  const format = settings.format;
  const animatedWebp = await isAnimatedWebpFile(item.file);
  const gif = sameImageType(item.type, "image/gif");

  if (animatedWebp && format !== "keep" && format !== "image/webp" && format !== "image/gif") {
    fail("动态 WebP 只能输出 GIF 或动态 WebP");
  }
  if (active && (animatedWebp || gif)) return animationWatermarkRoute(item, settings, bridge, options);
  if (
    (animatedWebp || gif) &&
    !active &&
    (format === "keep" || format === "image/webp" || (animatedWebp && format === "image/gif"))
  ) {
    const answer = await bridge.compressAnimationData(
      await fileBytes(item.file),
      item.name,
      routeSettings(item, settings, { preventLarger: settings.preventLarger }),
    );
    return outcomeOf(withBlob(answer), animationStrategy(extensionOf(answer), settings.quality), true);
  }
  if (!gif && active && watermark.kind === "image") {
    const comma = watermark.imageDataUrl.indexOf(",");
    const answer = await bridge.compressImageWithWatermarkData(
      await fileBytes(item.file),
      item.name,
      routeSettings(item, settings, { mode: "manual", preventLarger: false }),
      {
        data: comma < 0 ? "" : watermark.imageDataUrl.slice(comma + 1),
        imageScale: watermark.imageScale,
        opacity: watermark.opacity,
        rotation: watermark.rotation,
        layout: watermark.layout,
        density: watermark.density,
        positionX: watermark.positionX,
        positionY: watermark.positionY,
      },
    );
    return outcomeOf(withBlob(answer), imageWatermarkStrategy(extensionOf(answer), settings), false);
  }
  if (!gif && !active) {
    // Only a result in the source's own format can be compared with the source.
    const stays = format === "keep" || sameImageType(item.type, format);
    const answer = await compressStill(
      item,
      routeSettings(item, settings, { preventLarger: settings.preventLarger && stays }),
      bridge,
    );
    return outcomeOf(answer, stillStrategy(extensionOf(answer), settings), true);
  }
  return canvasWithSizeGuard(item, settings, bridge, options);
}

async function animationWatermarkRoute(
  item: QueueItem,
  settings: CompressionSettings,
  bridge: PipelineBridge,
  options?: Partial<PipelineOptions>,
): Promise<CompressionOutcome> {
  const watermark = settings.watermark;
  const blind = watermark.kind === "blind";
  let data = new Uint8Array(0);
  if (!blind) {
    const f = facilities(options);
    const size = computeOutputSize(item, settings);
    let layer: HTMLCanvasElement | null = null;
    try {
      layer = await renderWatermarkLayer(size.width, size.height, watermark, f.createCanvas, f.decodeBitmap);
    } catch {
      layer = null;
    }
    if (!layer) fail("无法生成动图水印图层");
    const png = await canvasBlob(layer, "image/png");
    if (!png) fail("无法编码动图水印图层");
    data = await fileBytes(png);
  }
  const answer = await bridge.compressAnimationWithWatermarkData(
    await fileBytes(item.file),
    item.name,
    routeSettings(item, settings, { preventLarger: false }),
    {
      kind: blind ? "blind" : "visible",
      data,
      opacity: watermark.opacity,
      text: watermark.text.trim(),
      blindStrength: watermark.blindStrength,
    },
  );
  return outcomeOf(withBlob(answer), animationStrategy(extensionOf(answer), settings.quality, watermark.kind), true);
}

// Canvas route

const canvasBlob = (canvas: HTMLCanvasElement, type: string, quality?: number) =>
  new Promise<Blob | null>((resolve) => {
    try {
      canvas.toBlob(resolve, type, quality);
    } catch {
      resolve(null);
    }
  });

const canvasTypes = ["image/jpeg", "image/png", "image/webp"];

export function canvasOutputType(itemType: string, format: string): string {
  let type = (format === "keep" ? itemType : format).toLowerCase();
  if (type === "image/jpg") type = "image/jpeg";
  if (type === "image/heic" || type === "image/heif") type = "image/webp";
  return canvasTypes.includes(type) ? type : "image/png";
}

export const pngNameFor = (name: string) => `${name.replace(/\.[^./\\]*$/, "")}.png`;

const isHeifName = (name: string) => /\.hei[cf]$/i.test(name);

// The core's sRGB decode of a file, as a PNG.
async function corePixels(bridge: PipelineBridge, file: Blob, name: string): Promise<File> {
  const answer = await bridge.compressImageData(await fileBytes(file), name, canvasStepSettings(100, "image/png", false));
  return new File([answer.data as BlobPart], pngNameFor(name), { type: String(answer.mimeType ?? "image/png") });
}

interface Drawable {
  image: CanvasImageSource;
  close(): void;
}

// The bitmap decoder first; what it refuses (SVG, TIFF, QOI ... on some web views) goes
// through decodeImage: an SVG answer through an image element, a worker PNG as a bitmap.
async function decodeForCanvas(source: File, f: PipelineOptions): Promise<Drawable> {
  try {
    const bitmap = await f.decodeBitmap(source);
    return { image: bitmap, close: () => bitmap.close() };
  } catch {
    // Refused: decoded another way below.
  }
  const decoded = await f.decodeImage(source);
  if (decoded.blob.type === "image/svg+xml") return { image: await f.loadImage(decoded.blob), close: () => {} };
  const bitmap = await f.decodeBitmap(decoded.blob);
  return { image: bitmap, close: () => bitmap.close() };
}

export async function encodeOnCanvas(
  item: QueueItem,
  settings: CompressionSettings,
  bridge: PipelineBridge,
  options?: Partial<PipelineOptions>,
): Promise<{ blob: Blob; width: number; height: number }> {
  const f = facilities(options);
  let source: File = item.file;
  // The core's pixels where the web view would draw other colours (or none of its own).
  if (isHeifName(item.name) || (await needsCoreColour(item.file))) source = await corePixels(bridge, item.file, item.name);
  const { width, height } = computeOutputSize(item, settings);
  const drawable = await decodeForCanvas(source, f);
  let canvas: HTMLCanvasElement;
  let ctx: CanvasRenderingContext2D | null;
  try {
    canvas = f.createCanvas(width, height);
    ctx = canvas.getContext("2d", { alpha: true });
    if (!ctx) fail("当前浏览器无法创建图片画布");
  } catch (error) {
    drawable.close();
    throw error;
  }
  const context = ctx as CanvasRenderingContext2D;
  const type = canvasOutputType(item.type, settings.format);
  try {
    context.imageSmoothingEnabled = true;
    context.imageSmoothingQuality = "high";
    if (type === "image/jpeg") {
      context.fillStyle = "#ffffff";
      context.fillRect(0, 0, width, height);
    }
    context.drawImage(drawable.image, 0, 0, width, height);
  } finally {
    drawable.close();
  }

  const watermark = settings.watermark;
  compositeWatermarkLayer(
    context,
    await renderWatermarkLayer(width, height, watermark, f.createCanvas, f.decodeBitmap),
    watermark,
  );
  embedBlindMark(context, width, height, watermark);

  let blob: Blob | null;
  if (type === "image/webp") {
    const png = await canvasBlob(canvas, "image/png");
    if (!png) fail("当前桌面环境无法编码图片水印");
    const answer = await bridge.compressImageData(
      await fileBytes(png),
      pngNameFor(item.name),
      canvasStepSettings(settings.quality, "image/webp", true),
    );
    blob = answerBlob(answer);
  } else if (type === "image/png" && settings.quality < 100) {
    blob = await encodePalettePng(context, width, height, settings.quality);
  } else {
    blob = await canvasBlob(canvas, type, clamp(settings.quality / 100, 0.01, 1));
  }
  if (!blob) fail("当前浏览器不支持所选输出格式");
  if (!sameImageType(blob.type, type)) {
    fail(`当前浏览器把 ${type} 回退成了 ${blob.type || "未知格式"}，已阻止错误格式结果`);
  }
  return { blob, width, height };
}

// Size guard

export function sizeGuardQualities(quality: number): number[] {
  const values = [...[4, 8, 14, 22, 32, 44, 58, 72].map((step) => quality - step), 1].map((v) =>
    Math.max(1, Math.round(v)),
  );
  return values.filter((q, i) => values.indexOf(q) === i && q < quality);
}

async function canvasWithSizeGuard(
  item: QueueItem,
  settings: CompressionSettings,
  bridge: PipelineBridge,
  options?: Partial<PipelineOptions>,
): Promise<CompressionOutcome> {
  const first = await encodeOnCanvas(item, settings, bridge, options);
  if (isWatermarkActive(settings.watermark)) return first;
  const guard =
    settings.preventLarger &&
    first.blob.size >= item.originalBytes &&
    settings.mode !== "lossless" &&
    settings.quality < 100;
  if (!guard) return first;
  let best = { outcome: first, quality: settings.quality };
  for (const quality of sizeGuardQualities(settings.quality)) {
    const outcome = await encodeOnCanvas(item, { ...settings, quality }, bridge, options);
    if (outcome.blob.size < item.originalBytes) return { ...outcome, sizeGuardQuality: quality };
    if (outcome.blob.size < best.outcome.blob.size) best = { outcome, quality };
  }
  return { ...best.outcome, sizeGuardQuality: best.quality };
}
