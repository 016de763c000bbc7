// Format helpers shared by every window: the output-format table, the accepted image
// files, MIME types by name, base64 and the platform name.

export interface OutputFormatOption {
  value: string; // output MIME type, sent as `format`
  label: string;
  extension: string; // without the dot
}

export const outputFormatOptions: readonly OutputFormatOption[] = Object.freeze([
  { value: "image/webp", label: "WebP", extension: "webp" },
  { value: "image/jpeg", label: "JPEG", extension: "jpg" },
  { value: "image/jfif", label: "JFIF", extension: "jfif" },
  { value: "image/png", label: "PNG", extension: "png" },
  { value: "image/avif", label: "AVIF", extension: "avif" },
  { value: "image/gif", label: "GIF", extension: "gif" },
  { value: "image/bmp", label: "BMP", extension: "bmp" },
  { value: "image/tiff", label: "TIFF", extension: "tiff" },
  { value: "image/x-icon", label: "ICO (≤ 256px)", extension: "ico" },
  { value: "image/qoi", label: "QOI", extension: "qoi" },
  { value: "image/x-tga", label: "TGA", extension: "tga" },
  { value: "image/x-portable-pixmap", label: "PPM", extension: "ppm" },
  { value: "image/x-portable-arbitrarymap", label: "PAM", extension: "pam" },
  { value: "image/svg+xml", label: "SVG → SVG", extension: "svg" },
].map((row) => Object.freeze(row)));

export const imageFilePattern = /\.(?:jpe?g|jfif|a?png|webp|avif|gif|heic|heif|svg|bmp|tiff?|ico|qoi|tga|ppm|pam)$/i;

export const imageFileAccept = "image/*,.apng,.jfif,.heic,.heif,.svg,.tif,.tiff,.ico,.qoi,.tga,.ppm,.pam";

export const buildInfo = Object.freeze({ version: "2.2.4", releaseDate: "2026-11-25" });

const specialMimeTypes: Record<string, string> = {
  jpeg: "image/jpeg",
  jfif: "image/jpeg",
  apng: "image/png",
  tif: "image/tiff",
  heic: "image/heic",
  heif: "image/heif",
  pbm: "image/x-portable-anymap",
  pgm: "image/x-portable-anymap",
  pnm: "image/x-portable-anymap",
};

// The text after the last "." lower-cased; a name without a dot is its own extension.
function extensionOf(name: string): string {
  const dot = name.lastIndexOf(".");
  return (dot < 0 ? name : name.slice(dot + 1)).toLowerCase();
}

export function mimeTypeForFileName(name: string): string {
  const ext = extensionOf(name);
  if (Object.prototype.hasOwnProperty.call(specialMimeTypes, ext)) return specialMimeTypes[ext];
  const row = outputFormatOptions.find((o) => o.extension === ext);
  return row ? row.value : "application/octet-stream";
}

export function extensionForMimeType(mimeType: string): string | undefined {
  return outputFormatOptions.find((o) => o.value === mimeType)?.extension;
}

export interface FileLike {
  name: string;
  type?: string;
}

export function isSvgFile(file: FileLike): boolean {
  return file.type === "image/svg+xml" || file.name.toLowerCase().endsWith(".svg");
}

// True when the output stays SVG: an SVG source asked to keep its format or to become SVG.
export function keepsSvgAsSvg(file: FileLike, format: string): boolean {
  return isSvgFile(file) && (format === "keep" || format === "image/svg+xml");
}

// The paths whose last component (after the last "/" or "\") is an accepted image name,
// in their order; a path ending in a separator is tested whole.
export function filterImagePaths(paths: readonly string[]): string[] {
  return paths.filter((path) => {
    const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
    const last = path.slice(cut + 1);
    return imageFilePattern.test(last === "" ? path : last);
  });
}

// What a drop on a window hands on: its image files, and every path whose last part has no
// extension, which may be a folder (the core takes the images inside one and leaves any
// other such path out).
export function droppedImagePaths(paths: readonly string[]): string[] {
  const images = new Set(filterImagePaths(paths));
  return paths.filter((path) => {
    if (images.has(path)) return true;
    const trimmed = path.replace(/[\\/]+$/, "");
    const last = trimmed.slice(Math.max(trimmed.lastIndexOf("/"), trimmed.lastIndexOf("\\")) + 1);
    return last !== "" && !last.includes(".");
  });
}

export type PlatformName = "win32" | "darwin" | "linux";

export function detectPlatform(userAgent: string): PlatformName {
  const ua = userAgent.toLowerCase();
  if (ua.includes("windows")) return "win32";
  if (ua.includes("mac os") || ua.includes("macintosh")) return "darwin";
  return "linux";
}

const chunkSize = 32768;

export function bytesToBase64(bytes: Uint8Array): string {
  let text = "";
  for (let at = 0; at < bytes.length; at += chunkSize) {
    // fromCharCode takes the chunk's bytes as its arguments, one character each.
    text += String.fromCharCode.apply(null, bytes.subarray(at, at + chunkSize) as unknown as number[]);
  }
  return btoa(text);
}

// Throws the decoder's error on text that is not base64.
export function base64ToBytes(text: string): Uint8Array {
  const binary = atob(text);
  const out = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i);
  return out;
}
