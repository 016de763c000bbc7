// Pixel size and a displayable preview of an imported image: SVG through an image
// element, everything else through the web view's bitmap decoder, and the ImageMagick
// worker for what that decoder refuses.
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

const tooLarge = () => new Error("图片超过 256 MB");

export function runImageWorker(request: ImageWorkerRequest, over?: Partial<DecodeFacilities>): Promise<ImageWorkerResult> {
  const f = facilities(over);
  if (request.data.byteLength > maxWorkerBytes) return Promise.reject(tooLarge());
  return new Promise((resolve, reject) => {
    let worker: WorkerLike;
    try {
      worker = f.createWorker();
    } catch (e) {
      reject(e);
      return;
    }
    let done = false;
    const finish = (error: Error | undefined, result?: ImageWorkerResult) => {
      if (done) return;
      done = true;
      f.clearTimeout(timer);
      worker.terminate();
      if (error) reject(error);
      else resolve(result as ImageWorkerResult);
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
      quality: 100,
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
