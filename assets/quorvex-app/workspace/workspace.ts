// The main window's shared state and its image queue: every road by which images come
// in, the duplicate keys that refuse a second copy, the notice line and the import
// progress. Components read it through subscribe/getState and call its operations.
import type { EntryBatch, FileDropEvent, ImportProgress, QuorVexBridge } from "../../index/bridge";
import { imageFileAccept, imageFilePattern, mimeTypeForFileName } from "../../index/formats";
import {
  loadDesktopPreferences,
  makeId,
  pickLanguageText,
  type DesktopPreferences,
  type Language,
} from "../../tarvo-store/tarvo-store";
import {
  loadCompressionSettings,
  saveCompressionSettings,
  type CompressionSettings,
} from "../compression-settings";
import { batchMemoryQueueKey, loadBatchConcurrency, summariseQueueMemory } from "../../velmora-template/batch-planner";
import { fileFromClipboardBytes } from "../../velmora-template/clipboard-file";
import { isAnimatedImage } from "../animated";
import { needsCoreColour } from "../colour-tag";
import { decodeImage, type DecodedImage } from "../decode-image";
import { createSampleImage } from "../output-names";
import { compressQueueItem, sourceWorthPreparing, type CompressionOutcome, type PipelineBridge } from "../pipeline";
import type { QueueItem } from "../queue-item";
import { createBatchRun, type BatchProgress } from "./batch-run";
import { clearedResult, loadedSource, resultFields } from "./item-result";
import { exportSettingsFrom, storeDesktopPreferences, type ExportSettings } from "./export-settings";
import { failureMessage, failureText } from "./failure";
import { importNotice, type ImportFailure } from "./import-notice";
import { fingerprintFile, pathFingerprint } from "./fingerprint";
import { clampZoom, createPreviewScheduler, type PreviewRequest } from "./preview";

// What the core answers for one image it read: the bridge has already turned the
// thumbnail into bytes (empty when the core made none).
export interface ImageEntry {
  name: string;
  type: string;
  path: string;
  originalBytes: number;
  width: number;
  height: number;
  animated?: boolean;
  thumbnailType?: string;
  thumbnailData: Uint8Array;
}

export interface ClipboardItemLike {
  readonly types: readonly string[];
  getType(type: string): Promise<Blob>;
}

export type WorkspaceBridge = Pick<
  QuorVexBridge,
  | "selectImageEntries"
  | "selectImageFolderEntries"
  | "readImageEntriesFromPaths"
  | "readClipboardImage"
  | "compressImageData"
> &
  Partial<PipelineBridge>;

export interface WorkspaceDeps {
  bridge: WorkspaceBridge | undefined;
  decodeImage: (file: File) => Promise<DecodedImage>;
  isAnimatedImage: (file: File) => Promise<boolean>;
  createSampleImage: () => Promise<File>;
  // The page's own multi-file input; answers the files chosen (none when cancelled).
  openFileInput: () => Promise<File[]>;
  readWebClipboard: () => Promise<readonly ClipboardItemLike[]>;
  storage: Pick<Storage, "setItem">;
  windowLabel: string;
  language: Language;
  setTimeout: (run: () => void, ms: number) => unknown;
  createObjectURL: (blob: Blob) => string;
  revokeObjectURL: (url: string) => void;
  // Starts the decode of an image the preview is about to show, by the URL its <img> gets:
  // the element then finds it decoded (one decode) instead of starting after the render.
  startDecode: (url: string) => void;
  loadCompressionSettings: () => CompressionSettings;
  compressQueueItem: (item: QueueItem, settings: CompressionSettings, bridge: PipelineBridge) => Promise<CompressionOutcome>;
  // Records a batch result in the library.
  saveResultToLibrary: (item: QueueItem) => Promise<void>;
  loadBatchConcurrency: () => number;
  loadDesktopPreferences: () => DesktopPreferences;
  // Where a changed preference is kept; the shell may put its own record setter here.
  saveDesktopPreferences: (patch: Partial<DesktopPreferences>) => void;
}

export type PreviewMode = "compare" | "original" | "result";

export interface PreviewView {
  mode: PreviewMode;
  zoom: number;
  fit: boolean;
  pan: { x: number; y: number };
  divider: number;
}

export const defaultPreviewView: PreviewView = { mode: "compare", zoom: 100, fit: true, pan: { x: 0, y: 0 }, divider: 52 };

export interface WorkspaceState {
  queue: readonly QueueItem[];
  selectedId: string | null;
  language: Language;
  notice: string | null;
  // A failure's notice carries the failure mark, anything else the success mark.
  noticeTone: NoticeTone;
  importProgress: ImportProgress | null;
  dropOverlay: boolean;
  // A new object on every change; results count only for the object they were made with.
  settings: CompressionSettings;
  // A batch or an export runs.
  busy: boolean;
  batchRunning: boolean;
  // How far "apply to all" has come while it runs.
  batchProgress: BatchProgress | null;
  exporting: boolean;
  preview: PreviewView;
  exportSettings: ExportSettings;
}

export type NoticeTone = "success" | "warning" | "failure";
export const noticeMark = (tone: NoticeTone) => ({ success: "✓", warning: "!", failure: "✕" })[tone];

export type ProgressReport = (current: number, total: number) => void;

export const noticeMs = 2600;
// A failure's notice (one naming files that failed too) stays long enough to be read.
export const failureNoticeMs = 8000;
const decodeWorkers = 3;

// HEIC and HEIF reach the page as a lossless PNG the core makes; the file itself stays the source.
const heicDisplaySettings = {
  mode: "manual",
  quality: 100,
  scale: 100,
  format: "image/png",
  stripMetadata: false,
  preventLarger: false,
  exportMode: "same-folder",
  exportSuffix: "-quorvex",
};

// Stands in for an entry the core sent no thumbnail for (the 25th path of a call on).
export const placeholderSvg =
  '<svg xmlns="http://www.w3.org/2000/svg" width="360" height="240" viewBox="0 0 360 240">' +
  '<rect width="360" height="240" fill="#e7ece8"/>' +
  '<path d="M125 155l38-44 29 32 20-22 34 34z" fill="#91a99b"/>' +
  '<circle cx="220" cy="84" r="14" fill="#c8ff5a"/></svg>';

const isImageType = (type: unknown) => typeof type === "string" && type.startsWith("image/");
const acceptedFile = (file: File) => isImageType(file.type) || imageFilePattern.test(file.name);
const entryAnimatedByName = /\.(?:gif|png|apng|webp)$/i;

function pageClipboard(): Promise<readonly ClipboardItemLike[]> {
  const clipboard = globalThis.navigator?.clipboard;
  if (!clipboard || typeof clipboard.read !== "function") return Promise.reject(new Error("clipboard unavailable"));
  return clipboard.read();
}

// Opens a file input and answers what was chosen; a cancelled chooser answers no files.
export function chooseFromInput(input: HTMLInputElement): Promise<File[]> {
  return new Promise((resolve) => {
    const done = () => {
      input.removeEventListener("change", done);
      input.removeEventListener("cancel", done);
      const files = Array.from(input.files ?? []);
      input.value = ""; // the same file may be chosen again
      resolve(files);
    };
    input.addEventListener("change", done);
    input.addEventListener("cancel", done);
    input.click();
  });
}

function pageFileInput(): Promise<File[]> {
  const input = document.createElement("input");
  input.type = "file";
  input.multiple = true;
  input.accept = imageFileAccept;
  return chooseFromInput(input);
}

function pageDeps(): WorkspaceDeps {
  const bridge = typeof window === "undefined" ? undefined : window.quorVex;
  let language: Language = "zh";
  try {
    language = loadDesktopPreferences().language;
  } catch {
    language = "zh";
  }
  // Wrapped: tests replace the storage after this module is loaded.
  const preferences = () => loadDesktopPreferences();
  return {
    bridge,
    decodeImage: (file) => decodeImage(file),
    isAnimatedImage,
    createSampleImage: () => createSampleImage(),
    openFileInput: pageFileInput,
    readWebClipboard: pageClipboard,
    storage: globalThis.localStorage,
    windowLabel: bridge?.windowLabel ?? "main",
    language,
    setTimeout: (run, ms) => globalThis.setTimeout(run, ms),
    createObjectURL: (blob) => URL.createObjectURL(blob),
    revokeObjectURL: (url) => URL.revokeObjectURL(url),
    startDecode: (url) => {
      const img = new Image();
      img.src = url;
      // jsdom has no decode.
      void img.decode?.().catch(() => {});
    },
    loadCompressionSettings: () => loadCompressionSettings(),
    compressQueueItem: (item, settings, bridge) => compressQueueItem(item, settings, bridge),
    saveResultToLibrary: async () => {},
    loadBatchConcurrency: () => loadBatchConcurrency(),
    loadDesktopPreferences: preferences,
    saveDesktopPreferences: (patch) => storeDesktopPreferences(patch),
  };
}

export function createWorkspace(over: Partial<WorkspaceDeps> = {}) {
  const deps: WorkspaceDeps = { ...pageDeps(), ...over };
  // Replaced, never mutated, and updated at once: the queue in it is also the mirror that
  // lets imports finishing close together see each other's items.
  let state: WorkspaceState = {
    queue: [],
    selectedId: null,
    language: deps.language === "en" ? "en" : "zh",
    notice: null,
    noticeTone: "success",
    importProgress: null,
    dropOverlay: false,
    settings: deps.loadCompressionSettings(),
    busy: false,
    batchRunning: false,
    batchProgress: null,
    exporting: false,
    preview: defaultPreviewView,
    exportSettings: exportSettingsFrom(deps.loadDesktopPreferences()),
  };
  const listeners = new Set<() => void>();

  const currentItem = (): QueueItem | undefined =>
    state.queue.find((i) => i.id === state.selectedId) ?? state.queue[0];

  // Everything the preview's schedule depends on.
  const previewInputs = () =>
    [currentItem()?.id, state.settings, state.language, state.batchRunning, state.exporting] as const;

  const set = (patch: Partial<WorkspaceState>) => {
    const queueChanged = patch.queue !== undefined && patch.queue !== state.queue;
    const before = previewInputs();
    state = { ...state, ...patch };
    if (before[0] !== currentItem()?.id) state = { ...state, preview: { ...defaultPreviewView, divider: state.preview.divider } };
    if (queueChanged) publishMemoryEstimate();
    const after = previewInputs();
    if (before.some((v, i) => v !== after[i])) scheduler.schedule();
    for (const l of [...listeners]) l();
  };

  const updateItem = (id: string, patch: Partial<QueueItem>) => {
    if (!state.queue.some((i) => i.id === id)) return;
    set({ queue: state.queue.map((i) => (i.id === id ? { ...i, ...patch } : i)) });
  };

  const findItem = (id: string) => state.queue.find((i) => i.id === id);

  const publishMemoryEstimate = () => {
    // Other windows' batch panels read it; only the main window has a queue.
    if (deps.windowLabel !== "main") return;
    try {
      deps.storage.setItem(batchMemoryQueueKey, JSON.stringify(summariseQueueMemory(state.queue)));
    } catch {
      // Full or unavailable storage costs only the estimate.
    }
  };

  const pickText = <T>(zh: T, en: T): T => pickLanguageText(state.language, zh, en);

  // The first settings are written as read, and reset nothing.
  saveCompressionSettings(state.settings, deps.storage);

  const bridge = (): WorkspaceBridge => {
    if (!deps.bridge) throw new Error(pickText("桌面桥接不可用", "The desktop bridge is unavailable"));
    return deps.bridge;
  };

  const pipelineBridge = () => bridge() as PipelineBridge;

  const scheduler = createPreviewScheduler({
    target: () => {
      if (state.batchRunning || state.exporting) return undefined;
      const item = currentItem();
      return item && { id: item.id, type: item.type };
    },
    busy: () => state.busy,
    settings: () => state.settings,
    run: runPreview,
    prepare: prepareSource,
  });

  // The wait before a preview's compression is spent on the core's read and decode of the file.
  function prepareSource() {
    const item = currentItem();
    const core = deps.bridge;
    if (!item || item.outputBlob || !core?.prepareImageFile || !sourceWorthPreparing(item, state.settings)) return;
    // A failed prepare costs only the time it would have saved.
    core.prepareImageFile(item.sourcePath as string, item.file.size).catch(() => {});
  }

  async function runPreview(request: PreviewRequest) {
    const item = findItem(request.id);
    if (!item || item.outputBlob || request.generation !== scheduler.generation()) return;
    updateItem(item.id, { status: "processing", error: undefined });
    const marked = findItem(item.id);
    // A dropped answer hands the row back as it was, unless something else wrote it since
    // (a settings change has already reset it).
    const dropped = () => {
      if (marked && findItem(item.id) === marked) {
        updateItem(item.id, { ...loadedSource(item), status: item.status, error: item.error });
      }
    };
    let outcome: CompressionOutcome;
    try {
      outcome = await deps.compressQueueItem(item, request.settings, pipelineBridge());
    } catch (error) {
      if (request.generation !== scheduler.generation()) return dropped();
      updateItem(item.id, {
        ...loadedSource(item),
        status: "error",
        error: failureMessage(error, pickText("预览失败", "Preview failed")),
      });
      return;
    }
    if (request.generation !== scheduler.generation()) return dropped();
    writeResult(item, outcome, true);
  }

  // The object the result was computed from carries the loaded original, if any. A result
  // about to be shown starts its decode before the render that shows it.
  function writeResult(item: QueueItem, outcome: CompressionOutcome, shown = false) {
    const now = findItem(item.id);
    if (!now) return;
    if (now.outputUrl) deps.revokeObjectURL(now.outputUrl);
    const outputUrl = outcome.keptOriginal ? undefined : deps.createObjectURL(outcome.blob);
    if (shown && outputUrl) deps.startDecode(outputUrl);
    updateItem(item.id, { ...loadedSource(item), ...resultFields(outcome, item, outputUrl) });
  }

  // Every item loses its result: it was made for other settings.
  function setSettings(next: CompressionSettings) {
    saveCompressionSettings(next, deps.storage);
    for (const item of state.queue) if (item.outputUrl) deps.revokeObjectURL(item.outputUrl);
    set({ settings: next, queue: state.queue.map((i) => ({ ...i, ...clearedResult })) });
  }

  const setBusy = (busy: boolean) => set({ busy });
  const setExporting = (exporting: boolean) => set({ exporting });

  // The one road by which the workspace changes an export setting: state and stored record.
  function setExportSettings(patch: Partial<ExportSettings>) {
    set({ exportSettings: { ...state.exportSettings, ...patch } });
    deps.saveDesktopPreferences(patch);
  }

  // Follows preferences changed elsewhere (another window, the settings panel); stores nothing.
  const adoptExportSettings = (preferences: DesktopPreferences) =>
    set({ exportSettings: exportSettingsFrom(preferences) });

  // One compression of an item with the workspace's pipeline, outside the preview and batch.
  const compressItem = (item: QueueItem, settings: CompressionSettings) =>
    deps.compressQueueItem(item, settings, pipelineBridge());

  const applyToAll = createBatchRun({
    queue: () => state.queue,
    settings: () => state.settings,
    busy: () => state.busy,
    findItem,
    updateItem,
    writeResult: (item, outcome) => writeResult(item, outcome),
    compress: (item, settings) => deps.compressQueueItem(item, settings, pipelineBridge()),
    saveResultToLibrary: (item) => deps.saveResultToLibrary(item),
    concurrency: () => deps.loadBatchConcurrency(),
    quietPreview: () => scheduler.idle(),
    setRunning: (running, batchProgress) => {
      if (running && !state.batchRunning) scheduler.invalidate();
      set({ busy: running, batchRunning: running, batchProgress });
    },
    showNotice: (text, tone) => showNotice(text, tone),
    pickText,
  });

  // Whole numbers in 10..800; any explicit zoom leaves fit.
  const setPreview = (patch: Partial<PreviewView>) => set({ preview: { ...state.preview, ...patch } });
  const setPreviewZoom = (zoom: number) => setPreview({ fit: false, zoom: clampZoom(zoom) });
  const setPreviewMode = (mode: PreviewMode) => setPreview({ ...defaultPreviewView, divider: state.preview.divider, mode });

  const release = (item: QueueItem) => {
    for (const url of [item.sourceUrl, item.thumbnailUrl, item.outputUrl]) if (url) deps.revokeObjectURL(url);
  };

  function showNotice(text: string, tone: NoticeTone = "success", ms = tone === "success" ? noticeMs : failureNoticeMs) {
    set({ notice: text, noticeTone: tone });
    // Never cancelled: an earlier timer may clear a later notice early; the latest stays.
    deps.setTimeout(() => {
      if (state.notice === text) set({ notice: null });
    }, ms);
  }

  const notFound = () => showNotice(pickText("没有找到可处理的图片", "No supported images were found"), "failure");

  function resultNotice(offered: number, added: number, failures: readonly ImportFailure[] = []) {
    const { text, tone } = importNotice(state.language, offered, added, failures);
    showNotice(text, tone);
  }

  function addToQueue(items: readonly QueueItem[]): QueueItem[] {
    const keys = new Set<string>();
    for (const item of state.queue) if (item.sourceFingerprint) keys.add(item.sourceFingerprint);
    const kept: QueueItem[] = [];
    for (const item of items) {
      const key = item.sourceFingerprint;
      if (key && keys.has(key)) {
        deps.revokeObjectURL(item.sourceUrl);
        if (item.thumbnailUrl) deps.revokeObjectURL(item.thumbnailUrl);
        continue;
      }
      if (key) keys.add(key);
      kept.push(item);
    }
    if (kept.length > 0) {
      set({ queue: [...state.queue, ...kept], selectedId: state.selectedId ?? kept[0].id });
    }
    return kept;
  }

  async function itemFromFile(original: File): Promise<QueueItem> {
    const file = /\.jfif$/i.test(original.name)
      ? new File([original], original.name, { type: "image/jpeg", lastModified: original.lastModified })
      : original;
    let display: Blob;
    let width: number;
    let height: number;
    // HEIC, and files whose colours the web view would show otherwise: the core's sRGB pixels.
    if (/\.hei[cf]$/i.test(file.name) || (await needsCoreColour(file))) {
      const bytes = new Uint8Array(await file.arrayBuffer());
      const answer = (await bridge().compressImageData(bytes, file.name, heicDisplaySettings)) as unknown as {
        data: Uint8Array;
        mimeType: string;
        width: number;
        height: number;
      };
      display = new Blob([answer.data as BlobPart], { type: answer.mimeType });
      width = answer.width;
      height = answer.height;
    } else {
      ({ blob: display, width, height } = await deps.decodeImage(file));
    }
    const sourceFingerprint = await fingerprintFile(file);
    let animated: boolean;
    try {
      animated = await deps.isAnimatedImage(file);
    } catch {
      animated = true; // unknown counts as animated: it then runs alone in a batch
    }
    const name = file.name || `clipboard-${Date.now()}.png`;
    return {
      id: makeId(),
      file,
      name,
      type: file.type || mimeTypeForFileName(name),
      width,
      height,
      originalBytes: file.size,
      // Made last, so a file failing on the way leaves no URL behind.
      sourceUrl: deps.createObjectURL(display),
      status: "ready",
      sourceFingerprint,
      animated,
    };
  }

  async function importImageFiles(files: readonly File[], onProgress?: ProgressReport): Promise<QueueItem[]> {
    const kept = files.filter(acceptedFile);
    if (kept.length === 0) {
      notFound();
      return [];
    }
    const failures: ImportFailure[] = [];
    const total = kept.length;
    onProgress?.(0, total);
    // Each result keeps its file's place, so the queue follows the order given.
    const made: (QueueItem | undefined)[] = new Array(total);
    let next = 0;
    let finished = 0;
    const worker = async () => {
      while (next < total) {
        const index = next++;
        try {
          made[index] = await itemFromFile(kept[index]);
        } catch (error) {
          // An undecodable file is left out and named; the others go on.
          failures.push({ name: kept[index].name, error: error instanceof Error ? error.message : String(error) });
        }
        finished++;
        onProgress?.(finished, total);
      }
    };
    await Promise.all(Array.from({ length: Math.min(decodeWorkers, total) }, worker));
    const items = made.filter((item): item is QueueItem => item !== undefined);
    const added = addToQueue(items);
    resultNotice(items.length, added.length, failures);
    return added;
  }

  function itemFromEntry(entry: ImageEntry): QueueItem {
    const thumbnail = entry.thumbnailData;
    const file =
      thumbnail && thumbnail.length > 0
        ? new File([thumbnail as BlobPart], entry.name, { type: entry.thumbnailType || "image/webp" })
        : new File([placeholderSvg], entry.name, { type: "image/svg+xml" });
    return {
      id: makeId(),
      file,
      name: entry.name,
      type: entry.type || mimeTypeForFileName(entry.name),
      width: entry.width,
      height: entry.height,
      originalBytes: entry.originalBytes,
      sourceUrl: deps.createObjectURL(file),
      status: "ready",
      sourcePath: entry.path,
      sourceFingerprint: pathFingerprint(entry.path),
      animated: typeof entry.animated === "boolean" ? entry.animated : entryAnimatedByName.test(entry.name),
      sourceIsThumbnail: true,
    };
  }

  function importImageEntries(entries: readonly ImageEntry[], failures: readonly ImportFailure[] = []): QueueItem[] {
    const kept = entries.filter((e) => isImageType(e.type) || imageFilePattern.test(e.name));
    if (kept.length === 0 && failures.length === 0) {
      notFound();
      return [];
    }
    const items = kept.map(itemFromEntry);
    const added = addToQueue(items);
    resultNotice(items.length, added.length, failures);
    return added;
  }

  const importEntryBatch = (batch: EntryBatch) =>
    importImageEntries(batch.entries as unknown as ImageEntry[], batch.failures);

  const setImportProgress = (progress: ImportProgress | null) => set({ importProgress: progress });

  async function withImportProgress<T>(job: (report: ProgressReport) => Promise<T>): Promise<T> {
    setImportProgress({ current: 0, total: 0 });
    try {
      return await job((current, total) => setImportProgress({ current, total }));
    } finally {
      setImportProgress(null);
    }
  }

  async function importChosenFiles(files: readonly File[]) {
    await withImportProgress((report) => importImageFiles(files, report));
  }

  async function chooseImages() {
    try {
      await withImportProgress(async () => {
        importEntryBatch(await bridge().selectImageEntries());
      });
    } catch {
      // No core picker: the page's own input.
      let files: File[];
      try {
        files = await deps.openFileInput();
      } catch (error) {
        showNotice(failureText(error), "failure");
        return;
      }
      if (files.length > 0) await importChosenFiles(files);
    }
  }

  async function chooseImageFolder() {
    try {
      await withImportProgress(async () => {
        importEntryBatch(await bridge().selectImageFolderEntries());
      });
    } catch (error) {
      showNotice(failureText(error), "failure");
    }
  }

  const clipboardFile = (answer: { data: Uint8Array; name?: unknown; type?: unknown }) =>
    fileFromClipboardBytes(answer.data, {
      name: typeof answer.name === "string" ? answer.name : undefined,
      type: typeof answer.type === "string" ? answer.type : undefined,
    });

  async function pasteFromClipboard() {
    try {
      const answer = await bridge().readClipboardImage();
      if (answer) {
        await importImageFiles([clipboardFile(answer)]);
        return;
      }
      const files: File[] = [];
      for (const item of await deps.readWebClipboard()) {
        const type = item.types.find(isImageType);
        if (!type) continue;
        const blob = await item.getType(type);
        files.push(new File([blob], `clipboard-${Date.now()}.${type.slice(type.indexOf("/") + 1)}`, { type }));
      }
      await importImageFiles(files);
    } catch {
      showNotice(pickText("请直接按 Ctrl + V 粘贴剪贴板图片", "Press Ctrl + V to paste the clipboard image"), "failure");
    }
  }

  async function handlePaste(event: Pick<ClipboardEvent, "clipboardData" | "preventDefault">) {
    const files = Array.from(event.clipboardData?.files ?? []);
    if (!files.some((f) => isImageType(f.type))) return;
    event.preventDefault();
    try {
      const answer = await bridge().readClipboardImage();
      await importImageFiles(answer ? [clipboardFile(answer)] : files);
    } catch (error) {
      showNotice(failureText(error), "failure");
    }
  }

  // Drags report "over" many times a second; only a change renders.
  const setDropOverlay = (shown: boolean) => {
    if (state.dropOverlay !== shown) set({ dropOverlay: shown });
  };

  async function handleFileDrop(event: FileDropEvent) {
    switch (event.type) {
      case "over":
        setDropOverlay(true);
        return;
      case "leave":
        setDropOverlay(false);
        return;
      case "error":
        showNotice(event.error || pickText("系统文件拖放监听不可用", "The system file-drop listener is unavailable"), "failure");
        return;
      case "drop":
        setDropOverlay(false);
        if (event.paths.length === 0) return;
        try {
          importEntryBatch(await bridge().readImageEntriesFromPaths(event.paths));
        } catch (error) {
          showNotice(failureText(error), "failure");
        } finally {
          // The core reports no further progress after a file it could not read, so the
          // drop's end ends its progress display.
          setImportProgress(null);
        }
    }
  }

  // A drag that starts inside the page; drops from the system come through handleFileDrop.
  async function handlePageDrop(event: Pick<DragEvent, "dataTransfer" | "preventDefault">) {
    event.preventDefault();
    setDropOverlay(false);
    const files = Array.from(event.dataTransfer?.files ?? []);
    if (files.length > 0) await importChosenFiles(files);
  }

  async function loadSample() {
    let file: File;
    try {
      file = await deps.createSampleImage();
    } catch (error) {
      showNotice(failureText(error), "failure");
      return;
    }
    await importImageFiles([file]);
  }

  function removeQueueItem(id: string) {
    const item = state.queue.find((i) => i.id === id);
    if (!item) return;
    release(item);
    const queue = state.queue.filter((i) => i.id !== id);
    const selectedId = state.selectedId === id ? (queue[0]?.id ?? null) : state.selectedId;
    set({ queue, selectedId });
  }

  function clearQueue() {
    for (const item of state.queue) release(item);
    set({ queue: [], selectedId: null });
  }

  // The page is going away: nothing of the queue may outlive it.
  function dispose() {
    scheduler.cancel();
    for (const item of state.queue) release(item);
    state = { ...state, queue: [], selectedId: null };
    listeners.clear();
  }

  return {
    getState: () => state,
    subscribe(listener: () => void) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    currentItem,
    pickText,
    showNotice,
    addToQueue,
    importImageFiles,
    importImageEntries,
    withImportProgress,
    setImportProgress,
    setDropOverlay,
    chooseImages,
    chooseImageFolder,
    pasteFromClipboard,
    handlePaste,
    handleFileDrop,
    handlePageDrop,
    importChosenFiles,
    loadSample,
    removeQueueItem,
    clearQueue,
    selectItem: (id: string) => set({ selectedId: id }),
    // The shell's preferences decide the language.
    setLanguage: (language: Language) => {
      const next: Language = language === "en" ? "en" : "zh";
      if (next !== state.language) set({ language: next });
    },
    setSettings,
    setBusy,
    setExporting,
    setExportSettings,
    adoptExportSettings,
    findItem,
    updateItem,
    writeResult,
    compressItem,
    // A live preview under way becomes stale; the loop ends on its own.
    invalidatePreview: () => scheduler.invalidate(),
    previewIdle: () => scheduler.idle(),
    batchConcurrency: () => deps.loadBatchConcurrency(),
    applyToAll,
    setPreviewZoom,
    setPreviewMode,
    // 1:1: the pixels as they are.
    previewActualPixels: () => setPreview({ fit: false, zoom: 100, pan: { x: 0, y: 0 } }),
    previewFit: () => setPreview({ fit: true, zoom: 100, pan: { x: 0, y: 0 } }),
    setPreviewPan: (pan: { x: number; y: number }) => setPreview({ pan }),
    setPreviewDivider: (divider: number) => setPreview({ divider: Math.min(100, Math.max(0, divider)) }),
    dispose,
  };
}

export type Workspace = ReturnType<typeof createWorkspace>;
export { resultFields };
