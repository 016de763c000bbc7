// What the workspace runs on: the bridge's part it uses, the page's own inputs, storage and
// timers, and the defaults a page takes when a test hands in none of its own.
import type { QuorVexBridge } from "../../index/bridge";
import { imageFileAccept } from "../../index/formats";
import { loadDesktopPreferences, type DesktopPreferences, type Language } from "../../tarvo-store/tarvo-store";
import { loadCompressionSettings, type CompressionSettings } from "../compression-settings";
import { loadBatchConcurrency } from "../../velmora-template/batch-planner";
import { isAnimatedImage } from "../animated";
import { decodeImage, type DecodedImage } from "../decode-image";
import { createSampleImage } from "../output-names";
import { compressQueueItem, type CompressionOutcome, type PipelineBridge } from "../pipeline";
import type { QueueItem } from "../queue-item";
import { storeDesktopPreferences } from "./export-settings";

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

export function pageDeps(): WorkspaceDeps {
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
