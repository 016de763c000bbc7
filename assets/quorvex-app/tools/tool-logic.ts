// The conversion and resize tools' pure rules: byte texts, the job pool, each file's settings,
// the watch-task records, the size estimate and the converter's answer checks.
import { outputFormatOptions } from "../../index/formats";
import { qualityForMode } from "../compression-settings";

export type Placement = "same-folder" | "fixed-folder";

export interface ConverterState {
  format: string;
  mode: string;
  quality: number;
  suffix: string;
  placement: Placement;
  folder: string;
}

export type ResizeMethod = "scale" | "width" | "height" | "fit" | "exact";

export interface ResizeState {
  method: ResizeMethod;
  scale: number;
  width: number;
  height: number;
  format: string; // "source", "auto" or an output MIME type
  mode: string;
  quality: number;
  suffix: string;
  placement: Placement;
  folder: string;
}

export interface SizedEntry {
  path: string;
  width?: number;
  height?: number;
}

export const defaultConverterState = (): ConverterState => ({
  format: "image/webp",
  mode: "balanced",
  quality: 82,
  suffix: "-converted",
  placement: "same-folder",
  folder: "",
});

export const defaultResizeState = (): ResizeState => ({
  method: "scale",
  scale: 200,
  width: 1920,
  height: 1080,
  format: "source",
  mode: "balanced",
  quality: 82,
  suffix: "-resized",
  placement: "same-folder",
  folder: "",
});

// The largest side the core takes; a watch task leaves the other side open with it.
export const openSide = 4294967295;

export function formatToolBytes(bytes?: number | null): string {
  if (bytes === undefined || bytes === null || !Number.isFinite(bytes)) return "—";
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1048576) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1048576).toFixed(2)} MB`;
}

// min(4, n) workers, each taking the next item in list order until none is left.
export async function runToolPool<T>(items: readonly T[], job: (item: T) => Promise<void>): Promise<void> {
  let next = 0;
  const worker = async () => {
    while (next < items.length) {
      const item = items[next++];
      await job(item);
    }
  };
  await Promise.all(Array.from({ length: Math.min(4, items.length) }, worker));
}

// A typed number field: a non-number gives 1, then the field's bounds.
export function fieldNumber(text: string | number, min: number, max: number): number {
  const value = typeof text === "number" ? text : Number.parseFloat(text);
  if (!Number.isFinite(value)) return 1;
  return Math.min(max, Math.max(min, value));
}

export const wholeFieldNumber = (text: string | number, min: number, max: number) =>
  Math.round(fieldNumber(text, min, max));

const placementFields = (placement: Placement, folder: string) =>
  placement === "fixed-folder" ? { exportMode: placement, fixedFolder: folder } : { exportMode: placement };

export const lacksFolder = (s: { placement: Placement; folder: string }) =>
  s.placement === "fixed-folder" && s.folder === "";

const watchOutputFolder = (s: { placement: Placement; folder: string }) =>
  s.placement === "fixed-folder" ? s.folder : "@same-folder";

export function converterFileSettings(state: ConverterState): Record<string, unknown> {
  const { exportMode, ...folder } = placementFields(state.placement, state.folder);
  return {
    mode: state.mode,
    quality: qualityForMode(state.mode, state.quality),
    scale: 100,
    format: state.format,
    stripMetadata: true,
    preventLarger: false,
    exportMode,
    exportSuffix: state.suffix,
    ...folder,
  };
}

export function converterWatchTask(state: ConverterState): Record<string, unknown> {
  return {
    outputFolder: watchOutputFolder(state),
    outputSuffix: state.suffix,
    mode: state.mode,
    quality: qualityForMode(state.mode, state.quality),
    format: state.format,
    scale: 100,
    resize: false,
    preventLarger: false,
  };
}

const resizeFormat = (s: ResizeState) => (s.format === "source" || s.format === "auto" ? "keep" : s.format);
const resizeMode = (s: ResizeState) => (s.format === "source" ? "manual" : s.mode);
const knownSide = (n: number | undefined) => (typeof n === "number" && Number.isFinite(n) && n > 0 ? n : 0);
const clampScale = (scale: number) => Math.min(800, Math.max(0.1, scale));

// The size-dependent fields of a file; an unknown size under a one-side method takes the
// watch task's form, which the core works out from the real size.
function resizeGeometry(state: ResizeState, entry: SizedEntry) {
  const w = knownSide(entry.width);
  const h = knownSide(entry.height);
  switch (state.method) {
    case "width":
      if (w === 0) return { scale: 800, resize: true, resizeMode: "shrink", maxWidth: state.width, maxHeight: openSide };
      return { scale: clampScale((state.width / w) * 100), resize: false, resizeMode: "shrink" };
    case "height":
      if (h === 0) return { scale: 800, resize: true, resizeMode: "shrink", maxWidth: openSide, maxHeight: state.height };
      return { scale: clampScale((state.height / h) * 100), resize: false, resizeMode: "shrink" };
    case "fit":
      return { scale: 100, resize: true, resizeMode: "fit" };
    case "exact":
      return { scale: 100, resize: true, resizeMode: "exact" };
    default:
      return { scale: clampScale(state.scale), resize: false, resizeMode: "shrink" };
  }
}

export function resizeFileSettings(state: ResizeState, entry: SizedEntry): Record<string, unknown> {
  const mode = resizeMode(state);
  const { exportMode, ...folder } = placementFields(state.placement, state.folder);
  const geometry = resizeGeometry(state, entry);
  return {
    mode,
    quality: qualityForMode(mode, state.quality),
    scale: geometry.scale,
    format: resizeFormat(state),
    stripMetadata: true,
    preventLarger: false,
    exportMode,
    exportSuffix: state.suffix,
    ...folder,
    resize: geometry.resize,
    resizeMode: geometry.resizeMode,
    maxWidth: "maxWidth" in geometry ? geometry.maxWidth : state.width,
    maxHeight: "maxHeight" in geometry ? geometry.maxHeight : state.height,
  };
}

function resizeWatchGeometry(state: ResizeState) {
  switch (state.method) {
    case "width":
      return { scale: 800, resize: true, resizeMode: "shrink", maxWidth: state.width, maxHeight: openSide };
    case "height":
      return { scale: 800, resize: true, resizeMode: "shrink", maxWidth: openSide, maxHeight: state.height };
    case "fit":
    case "exact":
      return { scale: 100, resize: true, resizeMode: state.method, maxWidth: state.width, maxHeight: state.height };
    default:
      return { scale: state.scale, resize: false, resizeMode: "shrink", maxWidth: state.width, maxHeight: state.height };
  }
}

export function resizeWatchTask(state: ResizeState): Record<string, unknown> {
  const mode = resizeMode(state);
  return {
    ...resizeWatchGeometry(state),
    mode,
    quality: qualityForMode(mode, state.quality),
    format: resizeFormat(state),
    outputFolder: watchOutputFolder(state),
    outputSuffix: state.suffix,
  };
}

export interface ResizeEstimate {
  text: string; // "W × H px" or "-"
  note: "exact" | "aspect";
}

export function estimateResizeOutput(state: ResizeState, entry: SizedEntry | undefined): ResizeEstimate {
  const note = state.method === "exact" ? "exact" : "aspect";
  if (state.method === "exact") return { text: `${state.width} × ${state.height} px`, note };
  if (!entry) return { text: "-", note };
  const w = knownSide(entry.width);
  const h = knownSide(entry.height);
  if (w === 0 || h === 0) return { text: "-", note };
  const ratio =
    state.method === "fit"
      ? Math.min(8, Math.max(0.001, Math.min(state.width / w, state.height / h)))
      : (resizeGeometry(state, entry).scale as number) / 100;
  const out = (side: number) => Math.max(1, Math.round(side * ratio));
  return { text: `${out(w)} × ${out(h)} px`, note };
}

export interface QuickCompressAnswer {
  source?: string;
  output?: string | null;
  originalBytes?: number;
  outputBytes?: number;
  width?: number;
  height?: number;
  keptOriginal?: boolean;
  error?: string | null;
}

// Why a converter answer is not the asked file, in both languages; null when it is.
export function conversionAnswerFailure(
  answer: QuickCompressAnswer | null | undefined,
  format: string,
): { zh: string; en: string } | null {
  const output = answer?.output ?? null;
  const error = answer?.error ?? null;
  if (!output && !error) return { zh: "转换未生成文件", en: "Conversion produced no file" };
  if (output) {
    const ext = outputFormatOptions.find((o) => o.value === format)?.extension;
    if (ext && !output.toLowerCase().endsWith(`.${ext}`)) {
      const EXT = ext.toUpperCase();
      return { zh: `转换结果不是 ${EXT} 格式`, en: `Conversion did not produce ${EXT}` };
    }
  }
  return null;
}
