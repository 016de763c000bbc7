// The crop page's rectangle steps: pointer drags, arrow keys on a handle, the size preset
// and the exact size. Pure functions over the source size W × H and the aspect in force
// (0 for free).
import {
  centeredCropRect,
  type CropCorner,
  type CropPoint,
  type CropRect,
  moveCropRect,
  resizeCropFromCorner,
} from "../floating-editor-model/floating-editor-model";

export type CropHandle = "nw" | "n" | "ne" | "e" | "se" | "s" | "sw" | "w";
export const cropHandles: readonly CropHandle[] = ["nw", "n", "ne", "e", "se", "s", "sw", "w"];

export interface CropDrag {
  kind: CropHandle | "move" | "draw";
  x: number; // the start point, fractions of the image area
  y: number;
  crop: CropRect; // the rectangle at the start
}

export const clampFraction = (v: number) => (Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : 0);

const isCorner = (handle: CropHandle): handle is CropCorner => handle.length === 2;

// The corner a handle acts as on the keyboard.
export function keyboardCorner(handle: CropHandle): CropCorner {
  if (isCorner(handle)) return handle;
  return handle === "n" ? "ne" : handle === "w" ? "sw" : "se";
}

// The rectangle moved by an edge handle to the point, with the aspect kept when one is set.
function dragEdge(start: CropRect, edge: "n" | "e" | "s" | "w", point: CropPoint, W: number, H: number, aspect: number) {
  let left = start.x;
  let top = start.y;
  let right = start.x + start.width;
  let bottom = start.y + start.height;
  if (edge === "w") left = Math.min(right - 1, Math.round(point.x * W));
  if (edge === "e") right = Math.max(left + 1, Math.round(point.x * W));
  if (edge === "n") top = Math.min(bottom - 1, Math.round(point.y * H));
  if (edge === "s") bottom = Math.max(top + 1, Math.round(point.y * H));
  let rect: CropRect = { x: left, y: top, width: right - left, height: bottom - top };
  if (aspect > 0) {
    let w = edge === "w" || edge === "e" ? right - left : (bottom - top) * aspect;
    let h = w / aspect;
    const k = Math.min(1, W / w, H / h);
    w = Math.max(1, Math.round(w * k));
    h = Math.max(1, Math.round(h * k));
    rect = { x: edge === "w" ? right - w : left, y: edge === "n" ? bottom - h : top, width: w, height: h };
  }
  return moveCropRect(rect, 0, 0, W, H);
}

// The rectangle for a pointer at `point` (fractions of the image area) during `drag`.
export function dragCrop(drag: CropDrag, point: CropPoint, W: number, H: number, aspect: number): CropRect {
  const dx = point.x - drag.x;
  const dy = point.y - drag.y;
  if (drag.kind === "move") return moveCropRect(drag.crop, dx * W, dy * H, W, H);
  if (drag.kind === "draw") {
    const corner = `${dy < 0 ? "n" : "s"}${dx < 0 ? "w" : "e"}` as CropCorner;
    const seed = { x: Math.round(drag.x * W), y: Math.round(drag.y * H), width: 1, height: 1 };
    return resizeCropFromCorner(seed, corner, point, W, H, aspect);
  }
  if (isCorner(drag.kind)) return resizeCropFromCorner(drag.crop, drag.kind, point, W, H, aspect);
  return dragEdge(drag.crop, drag.kind, point, W, H, aspect);
}

const arrowSteps: Record<string, [number, number]> = {
  ArrowLeft: [-1, 0],
  ArrowRight: [1, 0],
  ArrowUp: [0, -1],
  ArrowDown: [0, 1],
};

// An arrow key on a focused handle (10 pixels with Shift); null for any other key.
export function nudgeHandle(
  rect: CropRect,
  handle: CropHandle,
  key: string,
  shift: boolean,
  W: number,
  H: number,
  aspect: number,
): CropRect | null {
  const step = arrowSteps[key];
  if (!step) return null;
  const by = shift ? 10 : 1;
  const x = (handle.includes("w") ? rect.x : rect.x + rect.width) + step[0] * by;
  const y = (handle.includes("n") ? rect.y : rect.y + rect.height) + step[1] * by;
  return resizeCropFromCorner(rect, keyboardCorner(handle), { x: x / W, y: y / H }, W, H, aspect);
}

// "最长边 N px": the base rectangle shrunk (never enlarged) to N on its longest side,
// keeping the base's top-left corner.
export function sizePresetCrop(longest: number, W: number, H: number, aspect: number): CropRect {
  const base = centeredCropRect(W, H, aspect > 0 ? aspect : 1);
  const k = Math.min(1, longest / base.width, longest / base.height);
  return {
    x: base.x,
    y: base.y,
    width: Math.max(1, Math.round(base.width * k)),
    height: Math.max(1, Math.round(base.height * k)),
  };
}

// A typed width or height; null when the text is empty or no finite number.
export function exactSizeCrop(
  rect: CropRect,
  side: "width" | "height",
  text: string,
  W: number,
  H: number,
  aspect: number,
): CropRect | null {
  if (text.trim() === "") return null;
  const value = Number(text);
  if (!Number.isFinite(value)) return null;
  let width = side === "width" ? value : rect.width;
  let height = side === "height" ? value : rect.height;
  if (aspect > 0) {
    if (side === "width") height = width / aspect;
    else width = height * aspect;
  }
  const k = Math.min(1, W / width, H / height);
  width = Math.max(1, Math.round(width * k));
  height = Math.max(1, Math.round(height * k));
  return moveCropRect({ x: rect.x, y: rect.y, width, height }, 0, 0, W, H);
}

// Which part of the selection a press at `point` (fractions) starts: a handle (from the
// element under the pointer), the selection itself, or a new rectangle.
export function dragKindAt(rect: CropRect, point: CropPoint, W: number, H: number, handle?: CropHandle): CropDrag["kind"] {
  if (handle) return handle;
  const x = point.x * W;
  const y = point.y * H;
  const inside = x >= rect.x && x <= rect.x + rect.width && y >= rect.y && y <= rect.y + rect.height;
  return inside ? "move" : "draw";
}
