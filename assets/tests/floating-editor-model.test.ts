import { describe, expect, it } from "vitest";

import {
  centeredCropRect,
  manualQualitySettings,
  moveCropRect,
  resizeCropFromCorner,
  type CropCorner,
} from "../floating-editor-model/floating-editor-model";

const r = (x: number, y: number, width: number, height: number) => ({ x, y, width, height });

describe("manualQualitySettings", () => {
  it.each([
    [150.4, 100],
    [0.4, 1],
    [49.5, 50],
    [-3, 1],
    [86, 86],
  ])("quality %s → %s", (quality, expected) => {
    expect(manualQualitySettings(quality, "webp")).toEqual({
      mode: "manual",
      quality: expected,
      format: "webp",
      scale: 100,
      preventLarger: false,
    });
  });
});

describe("centeredCropRect", () => {
  it.each([
    [4000, 3000, 0, r(0, 0, 4000, 3000)],
    [4000, 3000, undefined, r(0, 0, 4000, 3000)],
    [4000, 3000, 16 / 9, r(0, 375, 4000, 2250)],
    [4000, 3000, 9 / 16, r(1156, 0, 1688, 3000)],
    [4000, 3000, 4000 / 3000, r(0, 0, 4000, 3000)],
    [4000, 3000, 1, r(500, 0, 3000, 3000)],
    [3, 1, 1000, r(0, 0, 3, 1)],
    [1, 5000, 1000, r(0, 2500, 1, 1)],
  ])("%s × %s at %s", (W, H, ratio, expected) => {
    expect(centeredCropRect(W, H, ratio)).toEqual(expected);
  });
});

describe("moveCropRect", () => {
  it.each([
    [r(10, 10, 100, 100), -50, 5000, 400, 300, r(0, 200, 100, 100)],
    [r(10, 10, 100, 100), 20.5, -0.5, 400, 300, r(31, 10, 100, 100)],
    [r(0, 0, 400, 300), 50, 50, 400, 300, r(0, 0, 400, 300)],
  ])("%o by %s, %s", (rect, dx, dy, W, H, expected) => {
    expect(moveCropRect(rect, dx, dy, W, H)).toEqual(expected);
  });
});

describe("resizeCropFromCorner", () => {
  it.each<[string, ReturnType<typeof r>, CropCorner, { x: number; y: number }, number, ReturnType<typeof r>]>([
    ["widens from the top-right", r(500, 0, 512, 512), "ne", { x: 1013 / 4000, y: 0 }, 0, r(500, 0, 513, 512)],
    ["keeps the aspect, led by the larger side", r(0, 0, 100, 100), "se", { x: 0.5, y: 0.1 }, 1, r(0, 0, 2000, 2000)],
    ["extends towards the corner's side past the anchor", r(1000, 1000, 100, 100), "se", { x: 0.1, y: 0.1 }, 0, r(1000, 1000, 600, 700)],
    ["stays inside the image", r(1000, 1000, 100, 100), "nw", { x: -1, y: -1 }, 0, r(0, 0, 1100, 1100)],
    ["fits the aspect into the room", r(3000, 2000, 10, 10), "se", { x: 1, y: 1 }, 2, r(3000, 2000, 1000, 500)],
    ["is at least 1 × 1", r(10, 10, 5, 5), "sw", { x: 15 / 4000, y: 10 / 3000 }, 0, r(14, 10, 1, 1)],
  ])("%s", (_, rect, corner, point, aspect, expected) => {
    expect(resizeCropFromCorner(rect, corner, point, 4000, 3000, aspect)).toEqual(expected);
  });
});
