// The floating window's short list of results: paths become results through the core's
// quick compression, previews are object URLs released when their results leave, and the
// optional automatic copy runs one copy at a time.
import { filterImagePaths } from "../index/formats";
import type { QuorVexBridge } from "../index/bridge";
import {
  applyQuickPresetMode,
  type DesktopSettings,
  formatToMime,
  pickLanguageText,
  type QuickPreset,
} from "../tarvo-store/tarvo-store";
import { manualQualitySettings } from "../floating-editor-model/floating-editor-model";
import { uploadPayload, uploadTargetFromProfile } from "../quorvex-app/compression-settings";
import { renderCoverWithPreset } from "./cover-render";
import { errorText, resultLimit } from "./floating-logic";
import { renderSavedWatermark, type WatermarkBridge } from "./saved-watermark";

export type ResultStatus = "working" | "done" | "error";

export interface ResultState {
  id: string;
  source: string;
  originalSource?: string;
  reencodeSource?: string;
  output?: string;
  originalBytes?: number;
  outputBytes?: number;
  width?: number;
  height?: number;
  keptOriginal: boolean;
  smartCompression: boolean;
  formatChoice?: "auto";
  editorQuality?: number;
  status: ResultStatus;
  error?: string;
  preview?: string;
}

export interface FloatingResultItem extends ResultState {
  history: ResultState[];
}

export interface QuickCompressSettings {
  mode: "auto" | "manual";
  quality: number;
  scale: number;
  format: string;
  stripMetadata: boolean;
  preventLarger: boolean;
  exportMode: string;
  exportSuffix: string;
  renameTemplate: string;
  fixedFolder?: string;
  targetSizeKb: number;
}

export function toQuickCompressSettings(
  settings: Pick<DesktopSettings, "preset" | "filePlacement" | "outputSuffix" | "renameTemplate" | "outputFolder">,
  overrides: Partial<QuickPreset> = {},
  extra: Partial<QuickCompressSettings> = {},
): QuickCompressSettings {
  const preset = applyQuickPresetMode({ ...settings.preset, ...overrides });
  const out: QuickCompressSettings = {
    mode: preset.mode === "manual" ? "manual" : "auto",
    quality: preset.quality,
    scale: preset.scale,
    format: formatToMime(preset.format),
    stripMetadata: preset.stripMetadata,
    preventLarger: preset.preventLarger,
    exportMode: settings.filePlacement,
    exportSuffix: settings.outputSuffix,
    renameTemplate: settings.renameTemplate,
    targetSizeKb: preset.targetSizeKb,
  };
  if (settings.outputFolder !== "") out.fixedFolder = settings.outputFolder;
  return { ...out, ...extra };
}

interface Outcome {
  output?: string;
  originalBytes?: number;
  outputBytes?: number;
  width?: number;
  height?: number;
  keptOriginal?: boolean;
  error?: string;
}

// The fields of one outcome the result takes; absent and null values are left out.
function outcomeFields(raw: unknown): Outcome | undefined {
  if (raw === null || typeof raw !== "object") return undefined;
  const o = raw as Record<string, unknown>;
  const out: Outcome = {};
  if (typeof o.output === "string") out.output = o.output;
  for (const key of ["originalBytes", "outputBytes", "width", "height"] as const) {
    if (typeof o[key] === "number") out[key] = o[key] as number;
  }
  if (typeof o.keptOriginal === "boolean") out.keptOriginal = o.keptOriginal;
  if (typeof o.error === "string") out.error = o.error;
  return out;
}

export type ResultListBridge = Pick<
  QuorVexBridge,
  "quickCompressPaths" | "readImagesFromPaths" | "copyImagePath" | "cacheImageData" | "copyText" | "uploadImage" | "loadUploadProfile" | "showPreferencesWindow"
> &
  Partial<WatermarkBridge>;

export type FormatChoice = "keep" | "jpeg" | "webp" | "png";

// The editor's settings as preset overrides (its format is one of the preset's).
function editorOverrides(quality: number, format: string): Partial<QuickPreset> {
  return manualQualitySettings(quality, format) as Partial<QuickPreset>;
}

export type SizeDecoder = (blob: Blob) => Promise<{ width: number; height: number } | null>;

// The image's size when the payload does not give it; nothing where the page cannot decode.
export const decodeImageSize: SizeDecoder = async (blob) => {
  if (typeof createImageBitmap !== "function") return null;
  const bitmap = await createImageBitmap(blob);
  const size = { width: bitmap.width, height: bitmap.height };
  bitmap.close();
  return size;
};

export interface ResultListOptions {
  api: ResultListBridge;
  settings: () => DesktopSettings;
  notify: (text: string, tone: "success" | "error") => void;
  // The page's status line; the operation notice when not given.
  status?: (text: string) => void;
  decodeSize?: SizeDecoder;
}

export interface ResultListSnapshot {
  items: readonly FloatingResultItem[];
  selectedId: string | null;
  working: boolean;
}

export interface WatcherSuccess {
  type: string;
  file?: unknown;
  output?: unknown;
  originalBytes?: unknown;
  outputBytes?: unknown;
  time?: unknown;
}

type Preview = Pick<ResultState, "preview" | "width" | "height">;

const stateOf = ({ history: _history, ...state }: FloatingResultItem): ResultState => state;

export class ResultList {
  private snap: ResultListSnapshot = { items: [], selectedId: null, working: false };
  private listeners = new Set<() => void>();
  private copies: Promise<void> = Promise.resolve();
  private watcherSuccesses = 0;
  private disposed = false;
  private readonly decodeSize: SizeDecoder;
  private readonly covering = new Set<string>();

  constructor(private readonly options: ResultListOptions) {
    this.decodeSize = options.decodeSize ?? decodeImageSize;
  }

  // The store's face for React.
  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };
  snapshot = () => this.snap;

  get items() {
    return this.snap.items;
  }

  private set(change: Partial<ResultListSnapshot>) {
    this.snap = { ...this.snap, ...change };
    for (const l of [...this.listeners]) l();
  }

  private text(zh: string, en: string) {
    return pickLanguageText(this.options.settings().language, zh, en);
  }

  private find(id: string) {
    return this.snap.items.find((item) => item.id === id);
  }

  private replace(next: FloatingResultItem) {
    this.set({ items: this.snap.items.map((item) => (item.id === next.id ? next : item)) });
  }

  // Releases the previews of results that left, except those a result still in the list uses.
  private release(gone: readonly FloatingResultItem[]) {
    const kept = new Set<string>();
    for (const item of this.snap.items) for (const s of [item, ...item.history]) if (s.preview) kept.add(s.preview);
    const urls = new Set<string>();
    for (const item of gone) for (const s of [item, ...item.history]) if (s.preview && !kept.has(s.preview)) urls.add(s.preview);
    for (const url of urls) URL.revokeObjectURL(url);
  }

  private setItems(items: FloatingResultItem[]) {
    const before = this.snap.items;
    this.set({ items });
    const ids = new Set(items.map((i) => i.id));
    this.release(before.filter((i) => !ids.has(i.id)));
  }

  select(id: string | null) {
    if (this.snap.selectedId !== id) this.set({ selectedId: id });
  }

  trim(limit: number) {
    if (this.snap.items.length > limit) this.setItems(this.snap.items.slice(0, limit));
  }

  remove(id: string) {
    if (this.find(id)) this.setItems(this.snap.items.filter((item) => item.id !== id));
  }

  clear() {
    if (this.snap.items.length > 0) this.setItems([]);
  }

  // The page's end: every preview goes, and late answers find nothing to update.
  dispose() {
    this.disposed = true;
    const gone = this.snap.items;
    this.snap = { items: [], selectedId: null, working: false };
    this.release(gone);
  }

  async optimise(paths: readonly string[], overrides: Partial<QuickPreset> = {}): Promise<FloatingResultItem[]> {
    const kept = [...new Set(filterImagePaths(paths))];
    if (kept.length === 0 || this.disposed) return [];
    const settings = this.options.settings();
    const smart = applyQuickPresetMode({ ...settings.preset, ...overrides }).mode !== "manual";
    const now = Date.now();
    const fresh: FloatingResultItem[] = kept.map((source) => ({
      id: `${source}-${now}-${Math.random()}`,
      source,
      keptOriginal: false,
      smartCompression: smart,
      ...(smart ? { formatChoice: "auto" as const } : {}),
      status: "working",
      history: [],
    }));
    const limit = resultLimit(settings.floatingMaxResults);
    this.setItems([...fresh, ...this.snap.items].slice(0, limit));
    this.set({ selectedId: fresh[0].id, working: true });
    try {
      let answer: unknown;
      try {
        answer = await this.options.api.quickCompressPaths(kept, toQuickCompressSettings(settings, overrides));
      } catch (error) {
        const text = errorText(error);
        for (const item of fresh) {
          if (this.find(item.id)) this.replace({ ...item, status: "error", error: text });
        }
        return [];
      }
      const outcomes = Array.isArray(answer) ? answer : [];
      const finished = fresh.map((item, i) => this.finish(item, outcomeFields(outcomes[i])));
      for (const item of finished) if (this.find(item.id)) this.replace(item);
      const lastDone = [...finished.slice(0, limit)].reverse().find((item) => item.status === "done");
      if (lastDone) {
        this.queueCopy(lastDone.output!);
        const current = this.find(lastDone.id);
        if (current) this.set({ items: [current, ...this.snap.items.filter((i) => i !== current)], selectedId: current.id });
      }
      void this.attachPreviews(finished);
      return finished;
    } finally {
      if (!this.disposed) this.set({ working: false });
    }
  }

  private finish(item: FloatingResultItem, outcome: Outcome | undefined): FloatingResultItem {
    const error = outcome?.error ?? (outcome?.output ? undefined : this.noResultText());
    return {
      ...item,
      ...outcome,
      originalSource: item.source,
      status: error === undefined ? "done" : "error",
      error,
    };
  }

  private noResultText() {
    return this.text("没有生成压缩结果", "No optimised result was created");
  }

  // Compresses one result again in place; nothing when it is already being compressed.
  async reoptimise(
    result: Pick<FloatingResultItem, "id">,
    overrides: Partial<QuickPreset> = {},
    source?: string,
    extra: Partial<QuickCompressSettings> = {},
  ): Promise<boolean | undefined> {
    const old = this.find(result.id);
    if (!old || old.status === "working" || this.disposed) return undefined;
    const base = old.originalSource ?? old.source;
    const file = source ?? old.reencodeSource ?? base;
    const settings = this.options.settings();
    const smart = applyQuickPresetMode({ ...settings.preset, ...overrides }).mode !== "manual";
    const started: FloatingResultItem = { ...old, status: "working", error: undefined, smartCompression: smart };
    this.replace(started);
    this.set({ selectedId: old.id, working: true });
    try {
      let outcome: Outcome | undefined;
      try {
        const answer = await this.options.api.quickCompressPaths([file], toQuickCompressSettings(settings, overrides, extra));
        outcome = Array.isArray(answer) ? outcomeFields(answer[0]) : undefined;
      } catch (error) {
        outcome = { error: errorText(error) };
      }
      const latest = this.find(old.id);
      const still = latest !== undefined && (latest === started || latest.output === started.output);
      if (!outcome || outcome.error !== undefined || !outcome.output) {
        if (still) this.replace({ ...latest!, status: "error", error: outcome?.error ?? this.noResultText() });
        return false;
      }
      if (!still) return false;
      const next: FloatingResultItem = {
        ...old,
        ...outcome,
        source: base,
        originalSource: base,
        editorQuality: overrides.quality ?? old.editorQuality,
        reencodeSource: source !== undefined ? outcome.output : old.reencodeSource,
        originalBytes: old.originalBytes ?? outcome.originalBytes,
        smartCompression: smart,
        formatChoice: smart ? "auto" : undefined,
        status: "done",
        error: undefined,
        history: [...old.history, stateOf(old)],
      };
      this.replace(next);
      this.select(next.id);
      this.queueCopy(next.output!);
      void this.attachPreviews([next], true);
      return true;
    } finally {
      if (!this.disposed) this.set({ working: false });
    }
  }

  changeFormat(result: Pick<FloatingResultItem, "id">, format: FormatChoice) {
    const overrides: Partial<QuickPreset> =
      format === "keep"
        ? { mode: "auto", format: "keep", scale: 100, preventLarger: true }
        : { mode: "manual", format, scale: 100, preventLarger: false };
    return this.reoptimise(result, overrides);
  }

  applyQuality(result: Pick<FloatingResultItem, "id">, quality: number, format: string) {
    const current = this.find(result.id);
    if (!current) return Promise.resolve(undefined);
    return this.reoptimise(result, editorOverrides(quality, format), current.reencodeSource ?? current.output);
  }

  processCrop(result: Pick<FloatingResultItem, "id">, file: string, quality: number, format: string) {
    return this.reoptimise(result, editorOverrides(quality, format), file);
  }

  halfSize(result: Pick<FloatingResultItem, "id">) {
    const current = this.find(result.id);
    if (!current) return Promise.resolve(undefined);
    return this.reoptimise(result, { mode: "manual", scale: 50, preventLarger: false }, current.output ?? current.source);
  }

  private statusNotice(text: string) {
    if (this.options.status) this.options.status(text);
    else this.options.notify(text, "error");
  }

  // The saved watermark drawn over the result, then re-encoded; failures on the status line.
  async applySavedWatermark(result: Pick<FloatingResultItem, "id">): Promise<boolean | undefined> {
    const current = this.find(result.id);
    if (!current || current.status === "working") return undefined;
    const api = this.options.api as ResultListBridge & WatermarkBridge;
    try {
      const file = await renderSavedWatermark(api, current, this.options.settings());
      const done = await this.reoptimise(result, file.overrides, file.path);
      if (done === false) this.statusNotice(this.find(result.id)?.error ?? this.noResultText());
      return done;
    } catch (error) {
      this.statusNotice(errorText(error));
      return false;
    }
  }

  // A cover from the saved cover preset; one at a time per result.
  async makeCover(result: Pick<FloatingResultItem, "id">): Promise<boolean | undefined> {
    const current = this.find(result.id);
    if (!current || current.status !== "done" || this.covering.has(current.id)) return undefined;
    this.covering.add(current.id);
    const { notify } = this.options;
    try {
      notify(this.text("正在生成封面…", "Making cover…"), "success");
      let file;
      try {
        file = await renderCoverWithPreset(this.options.api, current, this.options.settings(), (zh, en) => this.text(zh, en));
      } catch (error) {
        notify(errorText(error), "error");
        return false;
      }
      const done = await this.reoptimise(result, file.overrides, file.path, file.extra);
      if (done) notify(this.text("封面已生成并压缩，可撤销", "Cover made and compressed; undo is available"), "success");
      else notify(this.text("封面压缩失败，请查看当前结果提示", "Cover compression failed; see the result for details"), "error");
      return done;
    } finally {
      this.covering.delete(current.id);
    }
  }

  // Back to the state before the last re-encoding; the output files stay on disk.
  undo(result: Pick<FloatingResultItem, "id">): boolean {
    const current = this.find(result.id);
    if (!current || current.status === "working" || current.history.length === 0) return false;
    const restored = current.history[current.history.length - 1];
    this.replace({ ...restored, history: current.history.slice(0, -1) });
    if (current.preview && current.preview !== restored.preview) URL.revokeObjectURL(current.preview);
    this.options.notify(this.text("已撤销上一次处理", "Last operation undone"), "success");
    return true;
  }

  // Uploads a result's output with the saved profile and copies the link. The profile's
  // secret goes from the core straight back into the upload and is never shown.
  async upload(result: Pick<FloatingResultItem, "id" | "output">): Promise<void> {
    const output = (this.find(result.id) ?? result).output;
    if (!output) return;
    const { api } = this.options;
    try {
      const target = uploadTargetFromProfile(await api.loadUploadProfile());
      if (target === null) {
        this.statusNotice(this.text("请先在设置中保存图床配置", "Save an image-host profile in Settings first"));
        await api.showPreferencesWindow();
        return;
      }
      const payloads = await api.readImagesFromPaths([output]);
      const payload = Array.isArray(payloads) ? (payloads.find((p) => p && p.path === output) ?? payloads[0]) : undefined;
      if (!payload || !(payload.data instanceof Uint8Array)) throw this.text("无法读取当前结果图", "Could not read the current result");
      const body = uploadPayload(target, { fileName: String(payload.name ?? ""), mimeType: String(payload.type ?? ""), data: payload.data });
      const answer = (await api.uploadImage({ ...body })) as { url?: unknown } | null;
      if (!answer || typeof answer.url !== "string" || answer.url === "") throw this.text("图床没有返回链接", "The image host answered no URL");
      await api.copyText(answer.url);
      this.statusNotice(this.text("图床链接已复制", "Image URL copied"));
    } catch (error) {
      this.statusNotice(errorText(error));
    }
  }

  // A folder watcher's success becomes a finished result without compressing again.
  async insertWatcherResult(event: WatcherSuccess): Promise<void> {
    if (event.type !== "success" || typeof event.file !== "string" || typeof event.output !== "string") return;
    const ticket = ++this.watcherSuccesses;
    const item: FloatingResultItem = {
      id: `watch-${String(event.time)}-${event.output}`,
      source: event.file,
      originalSource: event.file,
      output: event.output,
      ...(typeof event.originalBytes === "number" ? { originalBytes: event.originalBytes } : {}),
      ...(typeof event.outputBytes === "number" ? { outputBytes: event.outputBytes } : {}),
      keptOriginal: false,
      smartCompression: false,
      status: "done",
      history: [],
    };
    const preview = (await this.readPreviews([item])).get(item.id);
    const shown = preview ? { ...item, ...preview } : item;
    if (this.disposed || this.find(item.id)) {
      if (preview?.preview) URL.revokeObjectURL(preview.preview);
      return;
    }
    // Not trimmed here: the next compression or a change of the limit does that.
    this.set({ items: [shown, ...this.snap.items] });
    if (ticket === this.watcherSuccesses) this.select(shown.id);
  }

  private queueCopy(path: string) {
    if (!this.options.settings().autoCopyDropResults) return;
    this.copies = this.copies.then(async () => {
      // The switch counts as it stands when this copy's turn comes.
      if (this.disposed || !this.options.settings().autoCopyDropResults) return;
      try {
        await this.options.api.copyImagePath(path, false);
      } catch (error) {
        const text = errorText(error);
        this.options.notify(
          this.text(`压缩已完成，自动复制失败：${text}`, `Compression finished; automatic copy failed: ${text}`),
          "error",
        );
      }
    });
  }

  // Object URLs for the outputs, by result id; empty when the core cannot read them.
  private async readPreviews(items: readonly FloatingResultItem[]): Promise<Map<string, Preview>> {
    const found = new Map<string, Preview>();
    const withOutput = items.filter((item) => item.status === "done" && item.output);
    if (withOutput.length === 0) return found;
    let payloads: Record<string, unknown>[];
    try {
      payloads = await this.options.api.readImagesFromPaths(withOutput.map((item) => item.output!));
    } catch {
      return found;
    }
    if (!Array.isArray(payloads)) return found;
    for (const item of withOutput) {
      const payload = payloads.find((p) => p && p.path === item.output);
      if (!payload) continue;
      const usePreview = payload.previewData instanceof Uint8Array;
      const bytes = (usePreview ? payload.previewData : payload.data) as Uint8Array | undefined;
      if (!(bytes instanceof Uint8Array)) continue;
      const type = String((usePreview ? payload.previewType : payload.type) ?? "");
      const blob = new Blob([bytes as BlobPart], { type });
      const preview: Preview = { preview: URL.createObjectURL(blob) };
      if (typeof payload.width === "number" && typeof payload.height === "number") {
        preview.width = payload.width;
        preview.height = payload.height;
      } else {
        const size = await this.decodeSize(blob).catch(() => null);
        if (size) Object.assign(preview, size);
      }
      found.set(item.id, preview);
    }
    return found;
  }

  // Puts loaded previews on results that did not change meanwhile (for a re-encoding: that
  // still have the same output); unused ones are released at once.
  private async attachPreviews(items: readonly FloatingResultItem[], sameOutput = false) {
    const previews = await this.readPreviews(items);
    for (const item of items) {
      const preview = previews.get(item.id);
      if (!preview) continue;
      const current = this.find(item.id);
      const fits = !this.disposed && current !== undefined && (current === item || (sameOutput && current.output === item.output));
      if (fits) this.replace({ ...current, ...preview });
      else if (preview.preview) URL.revokeObjectURL(preview.preview);
    }
  }
}
