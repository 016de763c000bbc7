import { describe, expect, it } from "vitest";
import {
  boardSize,
  coverRenderScale,
  cropSquare,
  cutRadius,
  exportSteps,
  hexToRgba,
  paddedBox,
  renderQuality,
  rotatedHit,
  textHalfExtents,
  viewScaleStep,
  wheelZoomScale,
} from "../velmora-template/cover-math.js";

const near = (got: number, want: number) => expect(got).toBeCloseTo(want, 10);

describe("cover arithmetic", () => {
  it.each([
    [300, 200, 4],
    [5000, 4000, 1],
    [4096, 4096, 1],
    [2000, 2000, 2.048],
  ])("render scale of %i × %i is %f", (w, h, want) => near(coverRenderScale(w, h), want));

  it.each([
    ["1200×800 → 300×200", [1200, 800, 300, 200], [[600, 400], [300, 200]]],
    ["4096² → 2000²", [4096, 4096, 2000, 2000], [[2048, 2048], [2000, 2000]]],
    ["1204×804 → 301×201", [1204, 804, 301, 201], [[602, 402], [301, 201]]],
    ["already small", [300, 200, 300, 200], [[300, 200]]],
    ["one side long", [4000, 200, 300, 200], [[2000, 200], [1000, 200], [500, 200], [300, 200]]],
  ])("export steps %s", (_name, [sw, sh, ow, oh], want) => {
    expect(exportSteps(sw, sh, ow, oh).map((s: { width: number; height: number }) => [s.width, s.height])).toEqual(want);
  });

  it.each([
    [1, { deltaY: 120, deltaMode: 0 }, Math.exp(-0.016)],
    [1, { deltaY: 3, deltaMode: 1 }, Math.exp(-0.0096)],
    [1, { deltaY: 1, deltaMode: 2 }, Math.exp(-0.016)],
    [1, { deltaY: -40, deltaMode: 0 }, Math.exp(0.008)],
    [1, { deltaY: 0 }, 1],
    [1, { deltaY: Number.NaN }, 1],
    [1.3, { deltaY: Number.POSITIVE_INFINITY, deltaMode: 0 }, 1.3],
    [0.2, { deltaY: 80, deltaMode: 0 }, 0.2],
    [5, { deltaY: -80, deltaMode: 0 }, 5],
  ])("wheel zoom from %f with %o", (current, event, want) => near(wheelZoomScale(current, event, 0.2, 5), want));

  it("cuts radii, pads the board and reads its size", () => {
    expect(cutRadius(100, 300, 40)).toBe(20);
    expect(cutRadius(8, 300, 40)).toBe(8);
    expect(paddedBox(300, 200, 100)).toEqual({ x: 100, y: 100, width: 100, height: 1 });
    expect(paddedBox(300, 200, 10)).toEqual({ x: 10, y: 10, width: 280, height: 180 });
    expect(boardSize("", "200")).toEqual({ width: 300, height: 200 });
    expect(boardSize("0", "abc")).toEqual({ width: 300, height: 200 });
    expect(boardSize("640", "360")).toEqual({ width: 640, height: 360 });
  });

  it.each([
    ["zoom 1, centred", [400, 200, 100, 1, undefined], { baseScale: 0.5, side: 200, x: 100, y: 0, centerX: 200, centerY: 100 }],
    ["zoom 0.2 reaches past the image", [400, 200, 100, 0.2, undefined], { baseScale: 0.5, side: 1000, x: 0, y: 0, centerX: 500, centerY: 500 }],
    ["a centre beyond the edge is moved in", [400, 200, 100, 2, { x: 390, y: 5 }], { baseScale: 0.5, side: 100, x: 300, y: 0, centerX: 350, centerY: 50 }],
  ])("crop square: %s", (_name, [w, h, n, zoom, centre], want) => {
    expect(cropSquare(w, h, n, zoom, centre)).toEqual(want);
  });

  it("hit-tests the text in its turned box", () => {
    const half = textHalfExtents(100, 24, false);
    near(half.hx, 54.8);
    near(half.hy, 16.8);
    const centre = { x: 150, y: 160 };
    expect(rotatedHit({ x: 190, y: 160 }, centre, 90, half)).toBe(false);
    expect(rotatedHit({ x: 150, y: 200 }, centre, 90, half)).toBe(true);
    expect(rotatedHit({ x: 190, y: 160 }, centre, 0, half)).toBe(true);
    const board = textHalfExtents(100, 24, true);
    near(board.hx, 64.4);
    near(board.hy, 21.6);
  });

  it.each([
    [1, 0.1, 1.1],
    [0.1, -0.1, 0.1],
    [5, 0.1, 5],
    [0.7, 0.1, 0.8],
  ])("view scale %f by %f is %f", (current, step, want) => expect(viewScaleStep(current, step)).toBe(want));

  it.each([
    ["#ffffff", 0.8, "rgba(255, 255, 255, 0.8)"],
    ["#5b21b6", 0.5, "rgba(91, 33, 182, 0.5)"],
    ["#abc", 1, "rgba(170, 187, 204, 1)"],
    ["nothex", 0.5, "rgba(0, 0, 0, 0.5)"],
  ])("colour %s at %f", (hex, alpha, want) => expect(hexToRgba(hex, alpha)).toBe(want));

  it.each([
    ["", 86],
    ["0", 86],
    ["abc", 86],
    ["150", 100],
    ["70", 70],
    ["-5", 1],
  ])("render quality of %j is %i", (given, want) => expect(renderQuality(given)).toBe(want));
});
