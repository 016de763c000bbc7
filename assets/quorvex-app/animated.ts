// Is an imported image animated? Answered from the container's first bytes, never by
// decoding: a PNG chunk walk for "acTL", a RIFF walk for the WebP animation flag or
// chunks, and every GIF counts as animated.
import { mimeTypeForFileName } from "../index/formats";

// The queue's file: sliceable bytes, a name and a MIME type that may be empty.
export interface SliceableFile {
  readonly name: string;
  readonly type: string;
  readonly size: number;
  slice(start?: number, end?: number): Blob;
}

const read = async (file: SliceableFile, start: number, end: number) =>
  new DataView(await file.slice(start, end).arrayBuffer());

const fourCC = (view: DataView, at: number) =>
  String.fromCharCode(view.getUint8(at), view.getUint8(at + 1), view.getUint8(at + 2), view.getUint8(at + 3));

const pngSignature = [137, 80, 78, 71, 13, 10, 26, 10];

export async function isApngFile(file: SliceableFile): Promise<boolean> {
  const head = await read(file, 0, 8);
  if (head.byteLength < 8 || pngSignature.some((b, i) => head.getUint8(i) !== b)) return false;
  const size = file.size;
  let p = 8;
  while (p + 12 <= size) {
    const chunk = await read(file, p, p + 8);
    if (chunk.byteLength < 8) return false;
    const length = chunk.getUint32(0);
    const type = fourCC(chunk, 4);
    if (p + length + 12 > size) return false;
    if (type === "IDAT" || type === "IEND") return false;
    if (type === "acTL" && length === 8) return true;
    p += length + 12;
  }
  return false;
}

const webpWindow = 65536;

export async function isAnimatedWebpFile(file: SliceableFile): Promise<boolean> {
  if (file.type !== "image/webp" && !file.name.toLowerCase().endsWith(".webp")) return false;
  const view = await read(file, 0, webpWindow);
  const n = view.byteLength;
  if (n < 21) return false;
  if (fourCC(view, 0) !== "RIFF" || fourCC(view, 8) !== "WEBP") return false;
  if (fourCC(view, 12) === "VP8X" && (view.getUint8(20) & 2) !== 0) return true;
  let at = 12;
  while (at + 8 <= n) {
    const tag = fourCC(view, at);
    if (tag === "ANIM" || tag === "ANMF") return true;
    const chunkSize = view.getInt32(at + 4, true);
    if (chunkSize < 0) return false;
    const next = at + 8 + chunkSize + (chunkSize % 2);
    if (next <= at || next > n) return false;
    at = next;
  }
  return false;
}

export async function isAnimatedImage(file: SliceableFile): Promise<boolean> {
  const type = file.type || mimeTypeForFileName(file.name);
  const name = file.name.toLowerCase();
  if (type === "image/gif" || name.endsWith(".gif")) return true;
  if (type === "image/png" || type === "image/apng" || name.endsWith(".png") || name.endsWith(".apng")) {
    return isApngFile(file);
  }
  return isAnimatedWebpFile(file);
}
