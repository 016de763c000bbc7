// Pixel size and a displayable preview of an imported image: SVG through an image
// element, everything else through the web view's bitmap decoder, and the ImageMagick
// worker for what that decoder refuses. Workers are kept warm between requests.
import { isSvgFile, mimeTypeForFileName } from "../index/formats";
import type { ImageWorkerAnswer, ImageWorkerRequest, ImageWorkerResult } from "../extended-image-worker/convert";

export interface DecodedImage {
  blob: Blob;
  width: number;
  height: number;
}

export interface WorkerLike {
  onmessage: ((event: MessageEvent) => void) | null;
  onerror: ((event: ErrorEvent) => void) | null;
  onmessageerror?: ((event: MessageEvent) => void) | null;
  postMessage(message: unknown): void;
  terminate(): void;
}

// The web view's facilities, replaceable one by one (tests run without them).
export interface DecodeFacilities {
  decodeBitmap: (blob: Blob) => Promise<{ width: number; height: number; close(): void }>;
  loadImage: (url: string) => Promise<{ naturalWidth: number; naturalHeight: number }>;
  // A factory, not a constructor: the bundler recognises the worker only in this literal form.
  createWorker: () => WorkerLike;
  setTimeout: (run: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
}

const webView: DecodeFacilities = {
  decodeBitmap: (blob) => createImageBitmap(blob, { imageOrientation: "from-image" }),
  loadImage: async (url) => {
    const img = new Image();
    img.src = url;
    await img.decode();
    return img;
  },
  createWorker: () =>
    new Worker(new URL("../extended-image-worker/extended-image-worker.ts", import.meta.url), { type: "module" }),
  setTimeout: (run, ms) => globalThis.setTimeout(run, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
};

const facilities = (over?: Partial<DecodeFacilities>): DecodeFacilities => ({ ...webView, ...over });

export const maxWorkerBytes = 268_435_456;
export const workerTimeoutMs = 60_000;
// The worker's PNG of a preview: zlib level 1 with ImageMagick's own row filter. The bytes
// are only shown, never saved; at the best level a 24-MP scan took most of a minute.
export const previewPngQuality = 10;
// A worker kept after its answer: a new one compiles ImageMagick's WebAssembly again and
// runs it cold, several times slower than a warm one. One only, and it ends after
// `workerIdleMs` unused, for a warm worker holds what its largest image needed (most of a
// gigabyte after 60 MP).
export const keptWorkers = 1;
export const workerIdleMs = 60_000;

const tooLarge = () => new Error("图片超过 256 MB");

interface KeptWorker {
  worker: WorkerLike;
  createWorker: DecodeFacilities["createWorker"];
  timer: unknown;
  clearTimeout: DecodeFacilities["clearTimeout"];
}

const kept: KeptWorker[] = [];

// A kept worker of the same factory, else a new one.
function takeWorker(f: DecodeFacilities): WorkerLike {
  const at = kept.findIndex((k) => k.createWorker === f.createWorker);
  if (at < 0) return f.createWorker();
  const [k] = kept.splice(at, 1);
  k.clearTimeout(k.timer);
  return k.worker;
}

function keepWorker(worker: WorkerLike, f: DecodeFacilities) {
  worker.onmessage = null;
  worker.onerror = null;
  worker.onmessageerror = null;
  if (kept.length >= keptWorkers) {
    worker.terminate();
    return;
  }
  const k: KeptWorker = { worker, createWorker: f.createWorker, timer: undefined, clearTimeout: f.clearTimeout };
  k.timer = f.setTimeout(() => {
    const at = kept.indexOf(k);
    if (at >= 0) kept.splice(at, 1);
    worker.terminate();
  }, workerIdleMs);
  kept.push(k);
}

// Ends every kept worker now.
export function releaseImageWorkers() {
  for (const k of kept.splice(0)) {
    k.clearTimeout(k.timer);
    k.worker.terminate();
  }
}

export function runImageWorker(request: ImageWorkerRequest, over?: Partial<DecodeFacilities>): Promise<ImageWorkerResult> {
  const f = facilities(over);
  if (request.data.byteLength > maxWorkerBytes) return Promise.reject(tooLarge());
  return new Promise((resolve, reject) => {
    let worker: WorkerLike;
    try {
      worker = takeWorker(f);
    } catch (e) {
      reject(e);
      return;
    }
    let done = false;
    // Only a worker that answered a result is kept; after anything else it may be stuck
    // or its library broken.
    const finish = (error: Error | undefined, result?: ImageWorkerResult) => {
      if (done) return;
      done = true;
      f.clearTimeout(timer);
      if (error) {
        worker.terminate();
        reject(error);
      } else {
        keepWorker(worker, f);
        resolve(result as ImageWorkerResult);
      }
    };
    const timer = f.setTimeout(() => finish(new Error("格式处理超时，请尝试更小的图片")), workerTimeoutMs);
    worker.onmessage = (event) => {
      const answer = event.data as Partial<ImageWorkerAnswer> | null;
      if (answer && "error" in answer && typeof answer.error === "string") finish(new Error(answer.error));
      else if (answer && "result" in answer && answer.result) finish(undefined, answer.result);
      else finish(new Error("图片格式处理失败"));
    };
    worker.onerror = (event) => finish(new Error(event?.message || "图片格式处理失败"));
    worker.onmessageerror = () => finish(new Error("图片格式处理失败"));
    worker.postMessage(request);
  });
}

const undecodedName = /\.(?:tiff?|ico|qoi|tga|ppm|pam)$/i;
const undecodedTypes = new Set(["image/tiff", "image/qoi", "image/x-tga", "image/x-icon"]);

// Whether the web view may have no decoder of its own for a file of this name and type
// (TIFF, ICO, QOI, TGA, the PNM family), so that what it shows has to come from decodeImage.
export function mayNeedDecoding(name: string, type: string): boolean {
  const shown = type.toLowerCase() || mimeTypeForFileName(name);
  return undecodedName.test(name) || undecodedTypes.has(shown) || shown.startsWith("image/x-portable-");
}

async function decodeSvg(file: File, f: DecodeFacilities): Promise<DecodedImage> {
  // Only ever shown through an image element: a user's SVG may carry scripts.
  const blob = file.type === "image/svg+xml" ? file : new Blob([file], { type: "image/svg+xml" });
  const url = URL.createObjectURL(blob);
  try {
    const img = await f.loadImage(url);
    if (!img.naturalWidth || !img.naturalHeight) throw new Error("SVG 没有有效尺寸");
    return { blob, width: img.naturalWidth, height: img.naturalHeight };
  } finally {
    URL.revokeObjectURL(url);
  }
}

export async function decodeImage(file: File, over?: Partial<DecodeFacilities>): Promise<DecodedImage> {
  const f = facilities(over);
  if (isSvgFile(file)) return decodeSvg(file, f);
  try {
    const bitmap = await f.decodeBitmap(file);
    try {
      return { blob: file, width: bitmap.width, height: bitmap.height };
    } finally {
      bitmap.close();
    }
  } catch {
    // Refused by the web view: the worker's turn.
  }
  // Checked before the whole file is read into memory.
  if (file.size > maxWorkerBytes) throw tooLarge();
  const result = await runImageWorker(
    {
      operation: "convert",
      data: new Uint8Array(await file.arrayBuffer()),
      inputType: mimeTypeForFileName(file.name),
      type: "image/png",
      quality: previewPngQuality,
      stripMetadata: false,
    },
    f,
  );
  return { blob: new Blob([result.data as BlobPart], { type: result.type }), width: result.width, height: result.height };
}

export async function readImageSize(file: File, over?: Partial<DecodeFacilities>): Promise<{ width: number; height: number }> {
  const { width, height } = await decodeImage(file, over);
  return { width, height };
}
