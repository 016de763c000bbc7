// The watermark image: decoded, drawn at most 1024 px on its longer side with its
// transparency, and kept as a PNG data URL in the settings.
import { watermarkImageSize } from "./panel-logic";

export interface DecodedPicture {
  width: number;
  height: number;
  // Draws the picture scaled into a w × h canvas and answers its PNG data URL.
  toPng(width: number, height: number): string;
  release(): void;
}

export async function pageDecodePicture(file: File): Promise<DecodedPicture> {
  const url = URL.createObjectURL(file);
  const img = new Image();
  img.src = url;
  try {
    await img.decode();
  } catch (error) {
    URL.revokeObjectURL(url);
    throw error;
  }
  return {
    width: img.naturalWidth,
    height: img.naturalHeight,
    toPng(width, height) {
      const canvas = document.createElement("canvas");
      canvas.width = width;
      canvas.height = height;
      const ctx = canvas.getContext("2d");
      if (!ctx) throw new Error("no 2d canvas");
      ctx.clearRect(0, 0, width, height);
      ctx.drawImage(img, 0, 0, width, height);
      return canvas.toDataURL("image/png");
    },
    release: () => URL.revokeObjectURL(url),
  };
}

export async function importWatermarkImage(
  file: File,
  decode: (file: File) => Promise<DecodedPicture> = pageDecodePicture,
): Promise<string> {
  const picture = await decode(file);
  try {
    if (!(picture.width > 0 && picture.height > 0)) throw new Error("empty image");
    const size = watermarkImageSize(picture.width, picture.height);
    const url = picture.toPng(size.width, size.height);
    if (!url.startsWith("data:image/png")) throw new Error("not a PNG");
    return url;
  } finally {
    picture.release();
  }
}
