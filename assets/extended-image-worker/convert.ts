// One conversion of the image worker, on an initialised ImageMagick: read (by the
// input's MIME type, else by content), auto-orient, check the pixel count, then write in
// the requested format. Never throws: every failure becomes an `error` answer.
import type { IMagickImage, ImageMagick, MagickFormat } from "@imagemagick/magick-wasm";

export interface ImageWorkerRequest {
  operation: "convert";
  data: Uint8Array;
  inputType: string;
  type: string;
  quality: number;
  stripMetadata: boolean;
}

export interface ImageWorkerResult {
  data: Uint8Array;
  type: string;
  width: number;
  height: number;
}

export type ImageWorkerAnswer = { result: ImageWorkerResult } | { error: string };

export interface MagickModule {
  ImageMagick: typeof ImageMagick;
  MagickFormat: typeof MagickFormat;
}

type FormatName = keyof typeof MagickFormat;

const formatByType: Record<string, FormatName> = {
  "image/png": "Png",
  "image/jpeg": "Jpeg",
  "image/jfif": "Jpeg",
  "image/webp": "WebP",
  "image/avif": "Avif",
  "image/gif": "Gif",
  "image/bmp": "Bmp",
  "image/tiff": "Tiff",
  "image/x-icon": "Ico",
  "image/qoi": "Qoi",
  "image/x-tga": "Tga",
  "image/x-portable-pixmap": "Ppm",
  "image/x-portable-arbitrarymap": "Pam",
};

export const maxWorkerPixels = 67_108_864;

const lookup = (type: string): FormatName | undefined =>
  Object.prototype.hasOwnProperty.call(formatByType, type) ? formatByType[type] : undefined;

const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function convertImage(request: ImageWorkerRequest, magick: MagickModule): ImageWorkerAnswer {
  try {
    const outName = lookup(request.type);
    if (!outName) return { error: `不支持的输出格式：${request.type}` };
    const output = magick.MagickFormat[outName];
    const inName = lookup(request.inputType);
    const data = request.data instanceof Uint8Array ? request.data : new Uint8Array(request.data as ArrayBuffer);

    const convert = (image: IMagickImage): ImageWorkerAnswer => {
      image.autoOrient();
      if (image.width * image.height > maxWorkerPixels) return { error: "图片超过 6400 万像素" };
      image.quality = request.quality;
      if (request.stripMetadata) image.strip();
      // The written bytes live in the module's memory only during the callback.
      const bytes = image.write(output, (written) => written.slice());
      return {
        result: {
          data: bytes,
          type: request.type === "image/jfif" ? "image/jpeg" : request.type,
          width: image.width,
          height: image.height,
        },
      };
    };
    // Content detection must use the two-argument form: a format of `undefined` is not "none".
    return inName ? magick.ImageMagick.read(data, magick.MagickFormat[inName], convert) : magick.ImageMagick.read(data, convert);
  } catch (e) {
    return { error: messageOf(e) };
  }
}
