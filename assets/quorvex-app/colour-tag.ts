// Does the web view's own decoder show a file's colours as the core does? It honours the
// profiles of JPEG and PNG and PNG gamma, but draws a WebP or AVIF profile, AVIF coded
// primaries, PNG chromaticities and CMYK JPEGs as if they were sRGB, and TIFF is drawn
// by the worker without its profile. Those files are decoded by the core for the canvas.
// Answered from the container's headers, never by decoding.
import type { SliceableFile } from "./animated";

const read = async (file: SliceableFile, start: number, end: number) =>
  new DataView(await file.slice(start, end).arrayBuffer());

const text = (view: DataView, at: number, n: number) =>
  String.fromCharCode(...Array.from({ length: n }, (_, i) => view.getUint8(at + i)));

// Chromaticities without a profile or an sRGB chunk before the image data.
async function pngChromaticities(file: SliceableFile): Promise<boolean> {
  let p = 8;
  let chrm = false;
  while (p + 8 <= file.size) {
    const head = await read(file, p, p + 8);
    if (head.byteLength < 8) break;
    const type = text(head, 4, 4);
    if (type === "iCCP" || type === "sRGB") return false;
    if (type === "IDAT" || type === "IEND") break;
    if (type === "cHRM") chrm = true;
    p += head.getUint32(0) + 12;
  }
  return chrm;
}

const sofMarkers = new Set([0xc0, 0xc1, 0xc2, 0xc3, 0xc5, 0xc6, 0xc7, 0xc9, 0xca, 0xcb, 0xcd, 0xce, 0xcf]);

// Four components in the frame header: CMYK or YCCK.
async function jpegFourComponents(file: SliceableFile): Promise<boolean> {
  let p = 2;
  while (p + 4 <= file.size) {
    const head = await read(file, p, p + 10);
    if (head.byteLength < 4 || head.getUint8(0) !== 0xff) return false;
    const marker = head.getUint8(1);
    if (marker === 0xff) {
      p += 1;
      continue;
    }
    if (marker === 0xd9 || marker === 0xda) return false;
    if (marker === 0x01 || (marker >= 0xd0 && marker <= 0xd8)) {
      p += 2;
      continue;
    }
    if (sofMarkers.has(marker)) return head.byteLength >= 10 && head.getUint8(9) === 4;
    p += 2 + head.getUint16(2);
  }
  return false;
}

// An ICC profile tag (34675) in the first directory.
async function tiffProfile(file: SliceableFile, little: boolean): Promise<boolean> {
  const head = await read(file, 0, 8);
  if (head.byteLength < 8 || head.getUint16(2, little) !== 42) return false;
  const ifd = head.getUint32(4, little);
  const count = await read(file, ifd, ifd + 2);
  if (count.byteLength < 2) return false;
  const n = count.getUint16(0, little);
  const entries = await read(file, ifd + 2, ifd + 2 + n * 12);
  for (let i = 0; i + 12 <= entries.byteLength; i += 12) if (entries.getUint16(i, little) === 34675) return true;
  return false;
}

export async function needsCoreColour(file: SliceableFile): Promise<boolean> {
  const head = await read(file, 0, 32);
  if (head.byteLength < 12) return false;
  if (head.getUint32(0) === 0x89504e47) return pngChromaticities(file);
  if (head.getUint16(0) === 0xffd8) return jpegFourComponents(file);
  if (text(head, 0, 4) === "RIFF" && text(head, 8, 4) === "WEBP") {
    return head.byteLength >= 21 && text(head, 12, 4) === "VP8X" && (head.getUint8(20) & 0x20) !== 0;
  }
  if (text(head, 4, 4) === "ftyp") {
    // The major brand and the compatible ones (HEIC, decoded by the core anyway, has neither).
    const end = Math.min(head.byteLength, head.getUint32(0));
    for (let at = 8; at + 4 <= end; at += 4) if (["avif", "avis"].includes(text(head, at, 4))) return true;
    return false;
  }
  if (text(head, 0, 4) === "II*\0") return tiffProfile(file, true);
  if (text(head, 0, 4) === "MM\0*") return tiffProfile(file, false);
  return false;
}
