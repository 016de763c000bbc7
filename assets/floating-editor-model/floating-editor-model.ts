// Edit geometry shared by the crop and floating windows: crop rectangles in whole source
// pixels, and the manual quality settings a result is re-encoded with.

export interface CropRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export type CropCorner = "nw" | "ne" | "se" | "sw";

export interface CropPoint {
  x: number; // fractions 0..1 of the source
  y: number;
}

// The largest rectangle of the ratio centred in W × H; the whole image when the ratio is
// free (0, missing, or no positive number).
export function centeredCropRect(W: number, H: number, ratio?: number): CropRect {
  if (!(typeof ratio === "number" && ratio > 0 && Number.isFinite(ratio))) return { x: 0, y: 0, width: W, height: H };
  const w = Math.min(W, H * ratio);
  const h = w / ratio;
  return {
    x: Math.round((W - w) / 2),
    y: Math.round((H - h) / 2),
    width: Math.max(1, Math.round(w)),
    height: Math.max(1, Math.round(h)),
  };
}

export function moveCropRect(rect: CropRect, dx: number, dy: number, W: number, H: number): CropRect {
  return {
    x: Math.max(0, Math.min(W - rect.width, Math.round(rect.x + dx))),
    y: Math.max(0, Math.min(H - rect.height, Math.round(rect.y + dy))),
    width: rect.width,
    height: rect.height,
  };
}

// The corner opposite to the named one stays; the rectangle reaches from it towards the
// named corner's side as far as the point, within the image, with the aspect when one is set.
export function resizeCropFromCorner(
  rect: CropRect,
  corner: CropCorner,
  point: CropPoint,
  W: number,
  H: number,
  aspect: number,
): CropRect {
  const west = corner.includes("w");
  const north = corner.includes("n");
  const ax = west ? rect.x + rect.width : rect.x;
  const ay = north ? rect.y + rect.height : rect.y;
  const maxW = west ? ax : W - ax;
  const maxH = north ? ay : H - ay;
  let w = Math.max(1, Math.min(maxW, Math.abs(point.x * W - ax)));
  let h = Math.max(1, Math.min(maxH, Math.abs(point.y * H - ay)));
  if (aspect > 0) {
    w = Math.min(Math.max(w, h * aspect), maxW, maxH * aspect);
    h = w / aspect;
  }
  w = Math.max(1, Math.round(w));
  h = Math.max(1, Math.round(h));
  return { x: west ? ax - w : ax, y: north ? ay - h : ay, width: w, height: h };
}

export interface ManualQualitySettings {
  mode: "manual";
  quality: number;
  format: string;
  scale: number;
  preventLarger: boolean;
}

export function manualQualitySettings(quality: number, format: string): ManualQualitySettings {
  return {
    mode: "manual",
    quality: Math.min(100, Math.max(1, Math.round(quality))),
    format,
    scale: 100,
    preventLarger: false,
  };
}
