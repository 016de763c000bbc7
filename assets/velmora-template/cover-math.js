// The cover page's arithmetic: plain functions, no DOM, so they run alike in the page and in tests.
// This file is pasted into the page's one inline module, so it must stay free of imports.

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

// Device pixels per board pixel: small covers are drawn sharper, about 16.7 million pixels at most.
export function coverRenderScale(w, h) {
  const s = Math.sqrt(16777216 / (w * h));
  return Number.isNaN(s) ? 1 : clamp(s, 1, 4);
}

// The board's size from the two fields; an empty, zero or unreadable field takes the default.
export function boardSize(w, h) {
  const width = Number(w);
  const height = Number(h);
  return { width: width > 0 ? width : 300, height: height > 0 ? height : 200 };
}

export function paddedBox(w, h, p) {
  return { x: p, y: p, width: Math.max(1, w - 2 * p), height: Math.max(1, h - 2 * p) };
}

export function cutRadius(r, w, h) {
  return Math.max(0, Math.min(Number(r) || 0, w / 2, h / 2));
}

// The sizes the export passes through: halvings while the source is more than twice the output,
// then the output itself. Halving keeps the partial coverage of rounded edges.
export function exportSteps(srcW, srcH, outW, outH) {
  const steps = [];
  let w = srcW;
  let h = srcH;
  while (w > 2 * outW || h > 2 * outH) {
    w = Math.max(outW, Math.ceil(w / 2));
    h = Math.max(outH, Math.ceil(h / 2));
    steps.push({ width: w, height: h });
  }
  steps.push({ width: outW, height: outH });
  return steps;
}

// The source square cut for an n-pixel inner image. Without a centre the image's own centre is
// used; the corner is clamped into the image (to 0 where the square is larger than the image).
export function cropSquare(imageW, imageH, n, zoom, centre) {
  const baseScale = Math.max(n / imageW, n / imageH);
  const side = n / (baseScale * zoom);
  const cx = centre && Number.isFinite(centre.x) ? centre.x : imageW / 2;
  const cy = centre && Number.isFinite(centre.y) ? centre.y : imageH / 2;
  const x = Math.max(0, Math.min(cx - side / 2, imageW - side));
  const y = Math.max(0, Math.min(cy - side / 2, imageH - side));
  return { baseScale, side, x, y, centerX: x + side / 2, centerY: y + side / 2 };
}

// One wheel event changes the crop zoom by less than 2 %.
export function wheelZoomScale(current, event, min, max) {
  const delta = Number(event && event.deltaY);
  if (!Number.isFinite(delta) || delta === 0) return current;
  const unit = event.deltaMode === 1 ? 16 : event.deltaMode === 2 ? 800 : 1;
  const pixels = clamp(delta * unit, -80, 80);
  return clamp(current * Math.exp(-0.0002 * pixels), min, max);
}

// Half the width and height of the text's hit box; the text board pads it more.
export function textHalfExtents(textWidth, size, withBoard) {
  const px = withBoard ? 0.6 * size : 0.2 * size;
  const py = withBoard ? 0.4 * size : 0.2 * size;
  return { hx: textWidth / 2 + px, hy: size / 2 + py };
}

// Whether the point lies in the box of those half-extents around the centre, turned by the angle.
export function rotatedHit(point, centre, angleDegrees, half) {
  const a = (-(Number(angleDegrees) || 0) * Math.PI) / 180;
  const dx = point.x - centre.x;
  const dy = point.y - centre.y;
  const rx = dx * Math.cos(a) - dy * Math.sin(a);
  const ry = dx * Math.sin(a) + dy * Math.cos(a);
  return Math.abs(rx) <= half.hx && Math.abs(ry) <= half.hy;
}

// The preview's display scale after one step, in tenths, within 0.1..5.
export function viewScaleStep(current, step) {
  return clamp(Math.round((current + step) * 10) / 10, 0.1, 5);
}

export function hexToRgba(hex, alpha) {
  let h = String(hex || "").trim().replace(/^#/, "");
  if (/^[0-9a-f]{3}$/i.test(h)) h = h.replace(/./g, (c) => c + c);
  const a = clamp(Number.isFinite(Number(alpha)) ? Number(alpha) : 1, 0, 1);
  if (!/^[0-9a-f]{6}$/i.test(h)) return `rgba(0, 0, 0, ${a})`;
  const n = parseInt(h, 16);
  return `rgba(${(n >> 16) & 255}, ${(n >> 8) & 255}, ${n & 255}, ${a})`;
}

// The quality handed to whoever encodes a rendered cover.
export function renderQuality(qualityNum) {
  const q = Number(qualityNum);
  if (!q) return 86;
  return clamp(Math.round(q), 1, 100);
}
