// The saved text watermark of the floating window, drawn over a result as a rotated grid.
// Stills are drawn here; animations go to the core with the layer as a PNG.
import type { QuorVexBridge } from "../index/bridge";
import type { DesktopSettings, FloatingWatermark, QuickPreset } from "../tarvo-store/tarvo-store";
import { ensureWatermarkFont } from "./watermark-font";

export type WatermarkBridge = Pick<
  QuorVexBridge,
  "readImagesFromPaths" | "cacheImageData" | "compressAnimationWithWatermarkData" | "loadImportedFonts" | "listSystemFonts" | "readSystemFont"
>;

export function watermarkFontSize(width: number, height: number, fontScale: number): number {
  return Math.max(8, Math.round((Math.min(width, height) * fontScale) / 100));
}

export function watermarkStep(size: number, textWidth: number, density: number): number {
  const cell = Math.max(textWidth, 2 * size);
  return Math.max(1.6 * size, cell * (0.7 + (100 - density) / 25));
}

// The grid points around the centre: ±1.5 times the width and the height.
export function watermarkPoints(width: number, height: number, step: number): { x: number; y: number }[] {
  const points: { x: number; y: number }[] = [];
  if (!(step > 0)) return points;
  for (let y = -1.5 * height; y <= 1.5 * height; y += step) {
    for (let x = -1.5 * width; x <= 1.5 * width; x += step) points.push({ x, y });
  }
  return points;
}

// A family name inside canvas font text: quotes and backslashes escaped.
export function watermarkFont(size: number, family: string): string {
  return `700 ${size}px "${family.replace(/["\\]/g, "\\$&")}", sans-serif`;
}

function hasAnimChunk(bytes: Uint8Array): boolean {
  for (let i = 12; i + 4 <= bytes.length; i++) {
    if (bytes[i] === 0x41 && bytes[i + 1] === 0x4e && bytes[i + 2] === 0x49 && bytes[i + 3] === 0x4d) return true;
  }
  return false;
}

export function isAnimatedInput(type: string, path: string, bytes: Uint8Array): boolean {
  if (type === "image/gif" || /\.gif$/i.test(path)) return true;
  return type === "image/webp" && hasAnimChunk(bytes);
}

// The re-encoding of the watermarked file: the current output's format where it is one
// of the three, else the file's own in automatic mode.
export function watermarkOverrides(output: string, preset: Pick<QuickPreset, "mode" | "quality">): Partial<QuickPreset> {
  let ext = (/\.([^./\\]+)$/.exec(output)?.[1] ?? "").toLowerCase();
  if (ext === "jpg") ext = "jpeg";
  const format = ext === "jpeg" || ext === "webp" || ext === "png" ? ext : "keep";
  const quality =
    format === "png" ? Math.min(90, preset.quality || 86) : preset.mode === "auto" ? 86 : preset.quality;
  return { mode: format === "keep" ? "auto" : "manual", format, scale: 100, quality, preventLarger: false };
}

const animationSettings = {
  mode: "manual",
  quality: 100,
  scale: 100,
  format: "keep",
  stripMetadata: false,
  preventLarger: false,
  exportMode: "same-folder",
  exportSuffix: "-quorvex",
};

function canvasOf(width: number, height: number): [HTMLCanvasElement, CanvasRenderingContext2D | null] {
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  return [canvas, canvas.getContext("2d")];
}

function pngOf(canvas: HTMLCanvasElement): Promise<Uint8Array> {
  return new Promise((resolve, reject) => {
    canvas.toBlob((blob) => {
      if (!blob) return reject("Watermark encoding failed");
      blob.arrayBuffer().then((buffer) => resolve(new Uint8Array(buffer)), () => reject("Watermark encoding failed"));
    }, "image/png");
  });
}

function drawLayer(ctx: CanvasRenderingContext2D, width: number, height: number, wm: FloatingWatermark) {
  const size = watermarkFontSize(width, height, wm.fontScale);
  ctx.font = watermarkFont(size, wm.fontFamily);
  ctx.fillStyle = wm.color;
  ctx.textAlign = "center";
  ctx.textBaseline = "middle";
  if (wm.shadow) {
    ctx.shadowColor = wm.shadowColor;
    ctx.shadowBlur = wm.shadowBlur;
  }
  const step = watermarkStep(size, ctx.measureText(wm.text).width, wm.density);
  ctx.translate(width / 2, height / 2);
  ctx.rotate((wm.rotation * Math.PI) / 180);
  for (const { x, y } of watermarkPoints(width, height, step)) ctx.fillText(wm.text, x, y);
}

export interface WatermarkedFile {
  path: string;
  overrides: Partial<QuickPreset>;
}

// Draws the saved watermark over the result's current output (else its source), stores the
// file in the cache and answers it with the overrides of its re-encoding. Rejects with text.
export async function renderSavedWatermark(
  api: WatermarkBridge,
  result: { output?: string; source: string },
  settings: Pick<DesktopSettings, "floatingWatermark" | "preset">,
): Promise<WatermarkedFile> {
  const path = result.output ?? result.source;
  const payloads = await api.readImagesFromPaths([path]);
  const payload = Array.isArray(payloads) ? (payloads.find((p) => p && p.path === path) ?? payloads[0]) : undefined;
  const data = payload?.data;
  if (!(data instanceof Uint8Array)) throw "Image data is unavailable";
  const type = String(payload?.type ?? "");
  if (typeof createImageBitmap !== "function") throw "Image data is unavailable";
  const bitmap = await createImageBitmap(new Blob([data as BlobPart], { type }));
  const { width, height } = bitmap;
  const wm = settings.floatingWatermark;
  // A missing font only means the fallback family draws.
  await ensureWatermarkFont(api, wm.fontFamily).catch(() => false);
  const [image, imageCtx] = canvasOf(width, height);
  if (!imageCtx) throw "Canvas is unavailable";
  const [layer, layerCtx] = canvasOf(width, height);
  if (!layerCtx) throw "Watermark canvas is unavailable";
  drawLayer(layerCtx, width, height, wm);

  let bytes: Uint8Array;
  let name: string;
  if (isAnimatedInput(type, path, data)) {
    const layerPng = await pngOf(layer);
    const fileName = path.split(/[/\\]/).pop() || "animation.gif";
    const answer = await api.compressAnimationWithWatermarkData(data, fileName, animationSettings, {
      kind: "visible",
      data: layerPng,
      opacity: wm.opacity,
      text: "",
      blindStrength: 1,
    });
    bytes = answer.data;
    const extension = String(answer.extension ?? "gif").replace(/^\./, "") || "gif";
    name = `watermark-${Date.now()}.${extension}`;
  } else {
    imageCtx.drawImage(bitmap, 0, 0);
    imageCtx.globalAlpha = Math.min(1, Math.max(0.01, wm.opacity / 100));
    imageCtx.drawImage(layer, 0, 0);
    bytes = await pngOf(image);
    name = `watermark-${Date.now()}.png`;
  }
  bitmap.close?.();
  const stored = await api.cacheImageData(bytes, name);
  if (typeof stored !== "string" || stored === "") throw "Watermark encoding failed";
  return { path: stored, overrides: watermarkOverrides(result.output ?? result.source, settings.preset) };
}
