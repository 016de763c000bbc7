// The settings panel's rules: quick modes, the target-size field, halving and the exact
// size fields, the vector case, the watermark image's size and the imported font names.
import { keepsSvgAsSvg, isSvgFile } from "../../index/formats";
import { builtInPresets, type CompressionPreset, type CompressionSettings } from "../compression-settings";
import type { QueueItem } from "../queue-item";

export { mergeFontList } from "../shell/profile";

export type QuickMode = "lossless" | "balanced" | "small";

export const quickModes: readonly { mode: QuickMode; quality: number; zh: string; en: string; icon: string }[] = [
  { mode: "lossless", quality: 92, zh: "无损优先", en: "Lossless", icon: "eye" },
  { mode: "balanced", quality: 82, zh: "智能平衡", en: "Balanced", icon: "sliders" },
  { mode: "small", quality: 45, zh: "更小体积", en: "Smaller", icon: "arrow-down" },
];

// The built-in preset of the mode, made of the current settings: only the mode, the
// quality and the built-in's scale, format and pixel limit change; the watermark stays.
export function quickModePreset(mode: QuickMode, settings: CompressionSettings): CompressionPreset {
  const builtIn = builtInPresets().find((p) => p.id === mode)!;
  const quality = quickModes.find((q) => q.mode === mode)!.quality;
  return {
    ...builtIn,
    settings: {
      ...settings,
      mode,
      quality,
      scale: builtIn.settings.scale,
      format: builtIn.settings.format,
      resize: builtIn.settings.resize,
      watermark: { ...settings.watermark },
    },
  };
}

export const halveScale = (scale: number) => Math.max(0.1, Math.round(scale * 5) / 10);

export const maxTargetKb = 102400;

// The custom limit field: empty means no limit.
export function customTargetValue(text: string): number {
  if (text.trim() === "") return 0;
  const n = Number(text);
  if (!Number.isFinite(n)) return 0;
  return Math.min(maxTargetKb, Math.max(1, Math.round(n)));
}

// A typed width or height as a scale of the item's side; null leaves the settings alone.
export function exactSizeScale(text: string, side: number): { scale: number; resize: false } | null {
  const v = Number(text);
  if (text.trim() === "" || !Number.isFinite(v) || v < 1 || !(side > 0)) return null;
  return { scale: Math.min(100, Math.max(0.1, (v / side) * 100)), resize: false };
}

export function isVectorCase(item: Pick<QueueItem, "file"> | undefined, settings: Pick<CompressionSettings, "format">): boolean {
  return item !== undefined && keepsSvgAsSvg(item.file, settings.format);
}

export function keepFormatLabel(
  item: Pick<QueueItem, "file"> | undefined,
  settings: Pick<CompressionSettings, "mode">,
  t: (zh: string, en: string) => string,
): string {
  if (item && isSvgFile(item.file)) return t("SVG · 保留矢量", "SVG · Keep vector");
  return settings.mode === "manual" ? t("保持原格式", "Keep original") : t("自动选择", "Auto");
}

export const maxWatermarkSide = 1024;

export function watermarkImageSize(width: number, height: number): { width: number; height: number } {
  const f = Math.min(1, maxWatermarkSide / Math.max(width, height));
  return { width: Math.max(1, Math.round(width * f)), height: Math.max(1, Math.round(height * f)) };
}

export function importedFontFamily(fileName: string): string {
  const dot = fileName.lastIndexOf(".");
  return `Quorvex ${dot > 0 ? fileName.slice(0, dot) : fileName}`;
}

// A select shows no ellipsis of its own and widens its panel for a long option: a label is
// cut to `units` (a wide CJK character counting two) and ends in "…"; its tooltip has it all.
export function fitLabel(text: string, units = 16): string {
  const width = (c: string) => (/[\u1100-\u115f\u2e80-\ua4cf\uac00-\ud7a3\uf900-\ufaff\ufe30-\ufe4f\uff00-\uff60\uffe0-\uffe6]/.test(c) ? 2 : 1);
  const chars = [...text];
  if (chars.reduce((n, c) => n + width(c), 0) <= units) return text;
  let used = 1; // the ellipsis
  let kept = 0;
  while (kept < chars.length && used + width(chars[kept]) <= units) used += width(chars[kept++]);
  return chars.slice(0, kept).join("") + "…";
}
