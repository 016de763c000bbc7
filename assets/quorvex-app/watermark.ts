// Watermarks drawn in the interface: the visible layer (text or image, once or tiled),
// laid over a canvas at the chosen opacity, and the invisible mark carried in small
// nudges of four pixels per 8 × 8 block. The core embeds the same mark in animations.
import type { WatermarkSettings } from "./compression-settings";

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export type LayerCanvasFactory = (width: number, height: number) => HTMLCanvasElement;
export type BitmapDecoder = (blob: Blob) => Promise<{ width: number; height: number; close(): void } & CanvasImageSource>;

type DrawContext = CanvasRenderingContext2D;

export function isWatermarkActive(watermark: WatermarkSettings): boolean {
  if (!watermark.enabled) return false;
  if (watermark.kind === "image") return watermark.imageDataUrl !== "";
  return watermark.text.trim() !== "";
}

export function watermarkFont(
  width: number,
  height: number,
  watermark: Pick<WatermarkSettings, "fontScale" | "fontFamily">,
): { size: number; font: string } {
  const size = Math.max(8, (Math.min(width, height) * watermark.fontScale) / 100);
  return { size, font: `${size}px "${watermark.fontFamily.replace(/"/g, "")}", sans-serif` };
}

// The drawn size of an image mark: fitted into a square box whose side follows the shorter
// layer side; small images are enlarged.
export function watermarkImageBox(
  width: number,
  height: number,
  imageWidth: number,
  imageHeight: number,
  imageScale: number,
): { width: number; height: number } {
  const box = Math.max(12, (Math.min(width, height) * imageScale) / 100);
  const k = Math.min(box / imageWidth, box / imageHeight);
  return { width: Math.max(1, imageWidth * k), height: Math.max(1, imageHeight * k) };
}

export interface TilePosition {
  x: number;
  y: number;
}

// Mark centres of the tiled layout, about the layer centre before the rotation: rows from
// −R to R (R the diagonal), odd rows shifted half a step left like courses of bricks.
export function tilePositions(width: number, height: number, a: number, o: number, density: number): TilePosition[] {
  const r = Math.hypot(width, height);
  const g = (1 - clamp(density / 100, 0, 1)) ** 2;
  const u = a + o * (1.05 + 18 * g);
  const v = o * (1.45 + 14 * g);
  const out: TilePosition[] = [];
  if (!(u > 0) || !(v > 0)) return out;
  for (let row = 0; -r + row * v <= r; row++) {
    const y = -r + row * v;
    const start = row % 2 === 1 ? -r - u / 2 : -r;
    for (let k = 0; start + k * u <= r; k++) out.push({ x: start + k * u, y });
  }
  return out;
}

export const blindPayloadPrefix = "Quorvex:";

export function blindPayloadBits(text: string): number[] {
  const bytes = new TextEncoder().encode(blindPayloadPrefix + text.trim());
  const bits: number[] = [];
  for (const b of bytes) for (let i = 7; i >= 0; i--) bits.push((b >> i) & 1);
  return bits;
}

// (x offset, y offset, weight) inside each 8 × 8 block.
const nudges: readonly [number, number, number][] = [
  [1, 1, 1],
  [2, 1, -1],
  [5, 5, 1],
  [6, 5, -1],
];

export function blindStrength(watermark: Pick<WatermarkSettings, "blindStrength">): number {
  const s = Math.round(watermark.blindStrength);
  return Number.isFinite(s) ? clamp(s, 1, 8) : 1;
}

// Embeds the mark of `watermark.text` in RGBA pixels, in place; alpha stays as it is.
export function embedBlindMarkPixels(
  rgba: Uint8ClampedArray | Uint8Array,
  width: number,
  height: number,
  watermark: Pick<WatermarkSettings, "text" | "blindStrength">,
): void {
  const bits = blindPayloadBits(watermark.text);
  const s = blindStrength(watermark);
  const perRow = Math.ceil(width / 8);
  const rows = Math.ceil(height / 8);
  for (let by = 0; by < rows; by++) {
    for (let bx = 0; bx < perRow; bx++) {
      const d = bits[(by * perRow + bx) % bits.length] === 1 ? 1 : -1;
      for (const [dx, dy, weight] of nudges) {
        const x = bx * 8 + dx;
        const y = by * 8 + dy;
        if (x >= width || y >= height) continue;
        const at = (y * width + x) * 4;
        for (let c = 0; c < 3; c++) rgba[at + c] = clamp(rgba[at + c] + d * weight * s, 0, 255);
      }
    }
  }
}

const defaultCanvas: LayerCanvasFactory = (width, height) => {
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  return canvas;
};

const defaultDecoder: BitmapDecoder = (blob) => createImageBitmap(blob);

// The bytes of a data URL, base64 or percent-encoded.
export function dataUrlBlob(url: string): Blob {
  const comma = url.indexOf(",");
  if (!url.startsWith("data:") || comma < 0) throw new Error("图片水印不是有效的数据地址");
  const head = url.slice(5, comma);
  const body = url.slice(comma + 1);
  const type = head.split(";")[0] || "application/octet-stream";
  if (/;base64$/i.test(head)) {
    const text = atob(body.replace(/\s+/g, ""));
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
    return new Blob([bytes], { type });
  }
  return new Blob([decodeURIComponent(body)], { type });
}

// A transparent canvas of the layer size holding the visible mark, or null when there is
// nothing to draw (watermark off, invisible kind) or no 2D context.
export async function renderWatermarkLayer(
  width: number,
  height: number,
  watermark: WatermarkSettings,
  createCanvas: LayerCanvasFactory = defaultCanvas,
  decodeBitmap: BitmapDecoder = defaultDecoder,
): Promise<HTMLCanvasElement | null> {
  if (!isWatermarkActive(watermark) || watermark.kind === "blind") return null;
  const canvas = createCanvas(width, height);
  const ctx = canvas.getContext("2d", { alpha: true });
  if (!ctx) return null;

  let draw: (x: number, y: number) => void;
  let a: number;
  let o: number;
  let release = () => {};
  if (watermark.kind === "image") {
    const bitmap = await decodeBitmap(dataUrlBlob(watermark.imageDataUrl));
    release = () => bitmap.close();
    const box = watermarkImageBox(width, height, bitmap.width, bitmap.height, watermark.imageScale);
    a = box.width;
    o = box.height;
    draw = (x, y) => ctx.drawImage(bitmap, x - a / 2, y - o / 2, a, o);
  } else {
    const text = watermark.text.trim();
    const { size, font } = watermarkFont(width, height, watermark);
    ctx.font = font;
    ctx.fillStyle = watermark.color;
    ctx.textAlign = "center";
    ctx.textBaseline = "middle";
    if (watermark.shadow) {
      ctx.shadowColor = watermark.shadowColor;
      ctx.shadowBlur = watermark.shadowBlur;
      ctx.shadowOffsetX = ctx.shadowOffsetY = Math.max(1, 0.2 * watermark.shadowBlur);
    }
    a = Math.max(2 * size, ctx.measureText(text).width);
    o = size;
    draw = (x, y) => ctx.fillText(text, x, y);
  }

  try {
    const theta = (watermark.rotation * Math.PI) / 180;
    if (watermark.layout === "single") {
      ctx.translate((width * watermark.positionX) / 100, (height * watermark.positionY) / 100);
      ctx.rotate(theta);
      draw(0, 0);
    } else {
      ctx.translate(width / 2, height / 2);
      ctx.rotate(theta);
      for (const p of tilePositions(width, height, a, o, watermark.density)) draw(p.x, p.y);
    }
  } finally {
    release();
  }
  return canvas;
}

export function compositeWatermarkLayer(
  context: DrawContext,
  layer: CanvasImageSource | null | undefined,
  watermark: Pick<WatermarkSettings, "opacity">,
): void {
  if (!layer) return;
  context.save();
  try {
    context.globalAlpha = clamp(watermark.opacity / 100, 0.01, 1);
    context.drawImage(layer, 0, 0);
  } finally {
    context.restore();
  }
}

export function embedBlindMark(context: DrawContext, width: number, height: number, watermark: WatermarkSettings): void {
  if (!watermark.enabled || watermark.kind !== "blind" || watermark.text.trim() === "") return;
  const image = context.getImageData(0, 0, width, height);
  embedBlindMarkPixels(image.data, width, height, watermark);
  context.putImageData(image, 0, 0);
}
