// Numbers and names derived from settings and results: the output pixel size, result
// file names, suffix clean-up, byte/saving/scale display, MIME comparisons and the
// sample image of the empty workspace.
import { extensionForMimeType } from "../index/formats";
import type { CompressionSettings } from "./compression-settings";

export interface OutputSize {
  width: number;
  height: number;
}

// What these helpers read of a queue item: the source, and the result once compressed.
export interface OutputItem {
  name: string;
  type: string;
  width: number;
  height: number;
  originalBytes: number;
  outputType?: string;
  outputBytes?: number;
  outputWidth?: number;
  outputHeight?: number;
}

export type SizeSettings = Pick<CompressionSettings, "scale" | "resize" | "width" | "height" | "lockRatio">;

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

// A box side that is missing, zero or not a number stands for the source side.
const capSide = (side: number | undefined, source: number) =>
  Math.max(1, typeof side === "number" && Number.isFinite(side) && side > 0 ? side : source);

export function computeOutputSize(item: Pick<OutputItem, "width" | "height">, settings: SizeSettings): OutputSize {
  const w = item.width;
  const h = item.height;
  const scale = Number.isFinite(settings.scale) ? settings.scale : 100;
  let f = clamp(scale / 100, 0.001, 1);
  if (settings.resize) {
    const W = capSide(settings.width, w);
    const H = capSide(settings.height, h);
    if (!settings.lockRatio) {
      return {
        width: Math.max(1, Math.round(Math.min(w * f, W))),
        height: Math.max(1, Math.round(Math.min(h * f, H))),
      };
    }
    f = Math.min(f, W / w, H / h);
  }
  return { width: Math.max(1, Math.round(w * f)), height: Math.max(1, Math.round(h * f)) };
}

// Control characters and the characters no file name on any desktop system may hold.
const unsafeNameChars = /[\u0000-\u001f<>:"/\\|?*]/g;

const pad2 = (n: number) => String(n).padStart(2, "0");

export function outputExtension(mimeType: string, fileName: string): string {
  const known = extensionForMimeType(mimeType);
  if (known) return known;
  const dot = fileName.lastIndexOf(".");
  const ext = dot < 0 ? "" : fileName.slice(dot + 1).toLowerCase();
  return ext === "" ? "png" : ext;
}

export function buildOutputName(item: OutputItem, suffix = "-quorvex", template = "{name}{suffix}"): string {
  const stem = item.name.replace(/\.[^.]+$/, "");
  const ext = outputExtension(item.outputType || item.type, item.name);
  const now = new Date();
  const date = `${now.getFullYear()}-${pad2(now.getMonth() + 1)}-${pad2(now.getDate())}`;
  const time = `${pad2(now.getHours())}-${pad2(now.getMinutes())}-${pad2(now.getSeconds())}`;
  const fields: [string, string][] = [
    ["{name}", stem],
    ["{suffix}", suffix],
    ["{date}", date],
    ["{time}", time],
    ["{datetime}", `${date}_${time}`],
    ["{size}", String(item.outputBytes ?? item.originalBytes)],
    ["{width}", String(item.outputWidth ?? item.width)],
    ["{height}", String(item.outputHeight ?? item.height)],
    ["{ext}", ext],
  ];
  let text = template.trim() || "{name}{suffix}";
  for (const [key, value] of fields) text = text.split(key).join(value);
  if (!template.includes("{ext}")) text += `.${ext}`;
  return text.replace(unsafeNameChars, "-");
}

export function normaliseSuffix(suffix: string): string {
  const cleaned = suffix.trim().replace(unsafeNameChars, "-").replace(/\.+$/, "");
  if (cleaned === "") return "-quorvex";
  return cleaned.startsWith("-") || cleaned.startsWith("_") ? cleaned : `-${cleaned}`;
}

const byteUnits = ["KB", "MB", "GB"];

export function formatBytes(bytes = 0): string {
  if (bytes < 1024) return `${bytes} B`;
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < byteUnits.length - 1) {
    value /= 1024;
    unit++;
  }
  return `${value.toFixed(value >= 10 ? 1 : 2)} ${byteUnits[unit]}`;
}

export function savingPercent(originalBytes?: number, outputBytes?: number): number {
  if (!originalBytes || !outputBytes) return 0;
  return Math.round((1 - outputBytes / originalBytes) * 100);
}

export function formatSaving(originalBytes?: number, outputBytes?: number): string {
  const p = savingPercent(originalBytes, outputBytes);
  if (p > 0) return `\u2212${p}%`;
  if (p < 0) return `+${-p}%`;
  return "0%";
}

export function modeForQuality(quality: number): "lossless" | "manual" {
  return quality >= 100 ? "lossless" : "manual";
}

export function formatScale(scale: number): string {
  return `${scale < 1 ? scale.toFixed(1) : Math.round(scale)}%`;
}

const canonicalType = (type: string) => {
  const t = type.toLowerCase();
  return t === "image/jpg" ? "image/jpeg" : t;
};

export function sameImageType(a: string, b: string): boolean {
  return canonicalType(a) === canonicalType(b);
}

export function matchesOutputFormat(outputType: string, format: string): boolean {
  return format === "keep" || sameImageType(outputType, format);
}

export type CanvasFactory = (width: number, height: number) => HTMLCanvasElement;

const documentCanvas: CanvasFactory = (width, height) => {
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  return canvas;
};

export async function createSampleImage(makeCanvas: CanvasFactory = documentCanvas): Promise<File> {
  const width = 1800;
  const height = 1125;
  const canvas = makeCanvas(width, height);
  const ctx = canvas.getContext("2d");
  if (!ctx) throw new Error("无法创建演示图片");
  const gradient = ctx.createLinearGradient(0, 0, width, height);
  gradient.addColorStop(0, "#16271f");
  gradient.addColorStop(0.48, "#397865");
  gradient.addColorStop(1, "#d7ff72");
  ctx.fillStyle = gradient;
  ctx.fillRect(0, 0, width, height);
  ctx.globalAlpha = 0.22;
  for (let i = 0; i < 18; i++) {
    ctx.beginPath();
    ctx.arc(180 + 110 * i, 160 + 230 * (i % 4), 96 + 26 * (i % 3), 0, Math.PI * 2);
    ctx.fillStyle = i % 2 === 1 ? "#ffffff" : "#07140f";
    ctx.fill();
  }
  ctx.globalAlpha = 1;
  ctx.font = "700 138px Arial";
  ctx.fillStyle = "#f5ffe0";
  ctx.fillText("Quorvex", 120, 860);
  ctx.font = "600 46px Arial";
  ctx.fillStyle = "#132119";
  ctx.fillText("清晰，轻一点。", 125, 945);
  const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/png"));
  if (!blob) throw new Error("无法生成演示图片");
  return new File([blob], "quorvex-demo.png", { type: "image/png" });
}
