// Indexed-colour PNG for canvas results below quality 100: gifenc's quantiser picks a
// palette whose size follows the quality, a fixed position-hashed noise stands in for
// error diffusion, and the chunks are assembled here with the web view's deflate stream.
import { applyPalette, quantize, type Palette } from "gifenc";

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export function paletteSizeForQuality(quality: number): number {
  const t = clamp(quality / 100, 0.01, 0.99);
  return clamp(Math.round(64 + 192 * t ** 1.35), 64, 256);
}

export function ditherAmplitude(quality: number): number {
  return clamp(Math.ceil((100 - clamp(quality, 1, 99)) / 6), 2, 12);
}

// Noise in -255..255 for pixel (x, y) and colour channel n; it repeats every 64 pixels
// and never depends on the image.
export function positionNoise(x: number, y: number, n: number): number {
  let v = (Math.imul(x & 63, 374761393) + Math.imul(y & 63, 668265263) + Math.imul(n, 2246822519)) >>> 0;
  v = Math.imul(v ^ (v >>> 13), 1274126177) >>> 0;
  v = (v ^ (v >>> 16)) >>> 0;
  return (v & 255) - ((v >>> 8) & 255);
}

// gifenc reads the whole underlying buffer as pixels, so what it gets must own its buffer.
function ownBuffer(pixels: Uint8Array | Uint8ClampedArray): Uint8Array | Uint8ClampedArray {
  return pixels.byteOffset === 0 && pixels.buffer.byteLength === pixels.byteLength
    ? pixels
    : new Uint8ClampedArray(pixels);
}

export function ditherToPalette(
  pixels: Uint8Array | Uint8ClampedArray,
  palette: Palette,
  width: number,
  height: number,
  quality: number,
): Uint8Array {
  // Clamped stores round to the nearest integer, halves to even.
  const work = new Uint8ClampedArray(pixels);
  const amplitude = ditherAmplitude(quality);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const at = (y * width + x) * 4;
      for (let n = 0; n < 3; n++) work[at + n] = pixels[at + n] + (positionNoise(x, y, n) * amplitude) / 255;
    }
  }
  return applyPalette(work, palette, "rgba4444");
}

let crcTable: Uint32Array | undefined;

export function crc32(bytes: Uint8Array | string): number {
  if (!crcTable) {
    crcTable = new Uint32Array(256);
    for (let i = 0; i < 256; i++) {
      let c = i;
      for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
      crcTable[i] = c >>> 0;
    }
  }
  const data = typeof bytes === "string" ? new TextEncoder().encode(bytes) : bytes;
  let crc = 0xffffffff;
  for (let i = 0; i < data.length; i++) crc = crcTable[(crc ^ data[i]) & 255] ^ (crc >>> 8);
  return (crc ^ 0xffffffff) >>> 0;
}

function pngChunk(type: string, data: Uint8Array): Uint8Array {
  const out = new Uint8Array(12 + data.length);
  const view = new DataView(out.buffer);
  view.setUint32(0, data.length);
  for (let i = 0; i < 4; i++) out[4 + i] = type.charCodeAt(i);
  out.set(data, 8);
  view.setUint32(8 + data.length, crc32(out.subarray(4, 8 + data.length)));
  return out;
}

async function deflate(bytes: Uint8Array): Promise<Uint8Array> {
  const body = new Response(bytes as BlobPart).body;
  if (!body) throw new Error("deflate stream unavailable");
  return new Uint8Array(await new Response(body.pipeThrough(new CompressionStream("deflate"))).arrayBuffer());
}

const pngSignature = [137, 80, 78, 71, 13, 10, 26, 10];

export async function assemblePalettePng(
  width: number,
  height: number,
  palette: Palette,
  indices: Uint8Array,
): Promise<Uint8Array> {
  const header = new Uint8Array(13);
  const hv = new DataView(header.buffer);
  hv.setUint32(0, width);
  hv.setUint32(4, height);
  header.set([8, 3, 0, 0, 0], 8);

  const plte = new Uint8Array(palette.length * 3);
  const alpha = new Uint8Array(palette.length);
  let lastTranslucent = -1;
  palette.forEach((entry, i) => {
    plte.set([entry[0], entry[1], entry[2]], i * 3);
    alpha[i] = entry.length > 3 ? entry[3] : 255;
    if (alpha[i] !== 255) lastTranslucent = i;
  });

  // Filter type 0 before every row of indices.
  const rows = new Uint8Array(height * (width + 1));
  for (let y = 0; y < height; y++) rows.set(indices.subarray(y * width, (y + 1) * width), y * (width + 1) + 1);

  const chunks = [pngChunk("IHDR", header), pngChunk("PLTE", plte)];
  if (lastTranslucent >= 0) chunks.push(pngChunk("tRNS", alpha.subarray(0, lastTranslucent + 1)));
  chunks.push(pngChunk("IDAT", await deflate(rows)), pngChunk("IEND", new Uint8Array(0)));

  const out = new Uint8Array(8 + chunks.reduce((n, c) => n + c.length, 0));
  out.set(pngSignature, 0);
  let at = 8;
  for (const c of chunks) {
    out.set(c, at);
    at += c.length;
  }
  return out;
}

export async function encodePalettePixels(
  pixels: Uint8Array | Uint8ClampedArray,
  width: number,
  height: number,
  quality: number,
): Promise<Uint8Array> {
  const own = ownBuffer(pixels);
  const palette = quantize(own, paletteSizeForQuality(quality), { format: "rgba4444", oneBitAlpha: false });
  return assemblePalettePng(width, height, palette, ditherToPalette(own, palette, width, height, quality));
}

type Context2D = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;

function canvasPng(context: Context2D): Promise<Blob> {
  const canvas = context.canvas;
  if ("convertToBlob" in canvas) return canvas.convertToBlob({ type: "image/png" });
  return new Promise((resolve, reject) =>
    canvas.toBlob((blob) => (blob ? resolve(blob) : reject(new Error("PNG encoding failed"))), "image/png"),
  );
}

export async function encodePalettePng(context: Context2D, width: number, height: number, quality: number): Promise<Blob> {
  if (typeof CompressionStream === "undefined") return canvasPng(context);
  const pixels = context.getImageData(0, 0, width, height).data;
  const png = await encodePalettePixels(pixels, width, height, quality);
  return new Blob([png as BlobPart], { type: "image/png" });
}
