import { describe, expect, it } from "vitest";

import {
  type CropDrag,
  type CropHandle,
  dragCrop,
  dragKindAt,
  exactSizeCrop,
  keyboardCorner,
  nudgeHandle,
  sizePresetCrop,
} from "../crop-editor-app/crop-steps";

const r = (x: number, y: number, width: number, height: number) => ({ x, y, width, height });
const W = 4000;
const H = 3000;
const preset512 = r(500, 0, 512, 512);
const drag = (kind: CropDrag["kind"], x: number, y: number, crop = preset512): CropDrag => ({ kind, x, y, crop });

describe("pointer drags", () => {
  it.each<[string, CropDrag, { x: number; y: number }, number, ReturnType<typeof r>]>([
    ["move keeps the size", drag("move", 0.15, 50 / 600), { x: 0.275, y: 110 / 600 }, 0, r(1000, 300, 512, 512)],
    ["move stops at the image's edge", drag("move", 0.1, 0.1), { x: 1, y: 1 }, 0, r(3488, 2488, 512, 512)],
    ["draw up and left from the press point", drag("draw", 0.75, 0.75), { x: 0.625, y: 350 / 600 }, 0, r(2500, 1750, 501, 501)],
    ["draw down and right", drag("draw", 0.25, 0.5), { x: 0.5, y: 0.6 }, 0, r(1000, 1500, 1000, 300)],
    ["draw keeps the aspect", drag("draw", 0.25, 0.5), { x: 0.5, y: 0.6 }, 2, r(1000, 1500, 1000, 500)],
    ["corner handle", drag("nw", 0, 0), { x: 0.1, y: 0.1 }, 0, r(400, 300, 612, 212)],
    ["w edge", drag("w", 0, 0), { x: 0.05, y: 0.9 }, 0, r(200, 0, 812, 512)],
    ["w edge never passes the right edge", drag("w", 0, 0), { x: 1, y: 0 }, 0, r(1011, 0, 1, 512)],
    ["e edge", drag("e", 0, 0), { x: 0.5, y: 0 }, 0, r(500, 0, 1500, 512)],
    ["n edge never passes the bottom", drag("n", 0, 0), { x: 0, y: 1 }, 0, r(500, 511, 512, 1)],
    ["s edge", drag("s", 0, 0), { x: 0, y: 0.5 }, 0, r(500, 0, 512, 1500)],
    ["e edge with an aspect: the height follows", drag("e", 0, 0), { x: 0.5, y: 0 }, 1, r(500, 0, 1500, 1500)],
    ["s edge with an aspect: the width follows", drag("s", 0, 0), { x: 0, y: 0.5 }, 16 / 9, r(500, 0, 2667, 1500)],
    ["n edge with an aspect keeps the bottom", drag("n", 0, 0, r(500, 1000, 512, 512)), { x: 0, y: 0.2 }, 1, r(500, 600, 912, 912)],
    ["w edge with an aspect keeps the right", drag("w", 0, 0), { x: 0.05, y: 0 }, 1, r(200, 0, 812, 812)],
    ["edge with an aspect shrinks to the image and moves inside", drag("s", 0, 0), { x: 0, y: 1 }, 16 / 9, r(0, 0, 4000, 2250)],
  ])("%s", (_, d, point, aspect, expected) => {
    expect(dragCrop(d, point, W, H, aspect)).toEqual(expected);
  });

  it.each<[{ x: number; y: number }, CropHandle | undefined, CropDrag["kind"]]>([
    [{ x: 0.15, y: 50 / 600 }, undefined, "move"],
    [{ x: 0.75, y: 0.75 }, undefined, "draw"],
    [{ x: 0.75, y: 0.75 }, "se", "se"],
  ])("a press at %o on handle %s starts %s", (point, handle, kind) => {
    expect(dragKindAt(preset512, point, W, H, handle)).toBe(kind);
  });
});

describe("arrow keys on a handle", () => {
  it.each<[CropHandle, string, boolean, ReturnType<typeof r>]>([
    ["n", "ArrowRight", false, r(500, 0, 513, 512)],
    ["n", "ArrowRight", true, r(500, 0, 522, 512)],
    ["n", "ArrowDown", false, r(500, 1, 512, 511)],
    ["e", "ArrowDown", false, r(500, 0, 512, 513)],
    ["s", "ArrowLeft", true, r(500, 0, 502, 512)],
    ["w", "ArrowLeft", false, r(499, 0, 513, 512)],
    ["w", "ArrowUp", false, r(500, 0, 512, 511)],
    ["nw", "ArrowLeft", true, r(490, 0, 522, 512)],
    ["se", "ArrowRight", false, r(500, 0, 513, 512)],
  ])("%s with %s (shift %s)", (handle, key, shift, expected) => {
    expect(nudgeHandle(preset512, handle, key, shift, W, H, 0)).toEqual(expected);
  });

  it("acts as the handle's corner and ignores other keys", () => {
    expect(["nw", "n", "ne", "e", "se", "s", "sw", "w"].map((h) => keyboardCorner(h as CropHandle))).toEqual([
      "nw", "ne", "ne", "se", "se", "se", "sw", "sw",
    ]);
    expect(nudgeHandle(preset512, "n", "Enter", false, W, H, 0)).toBeNull();
  });
});

describe("size presets", () => {
  it.each([
    [512, 0, r(500, 0, 512, 512)],
    [256, 16 / 9, r(0, 375, 256, 144)],
    [1920, 9 / 16, r(1156, 0, 1080, 1920)],
    [5000, 0, r(500, 0, 3000, 3000)],
  ])("longest side %s at aspect %s", (n, aspect, expected) => {
    expect(sizePresetCrop(n, W, H, aspect)).toEqual(expected);
  });
});

describe("exact size", () => {
  const whole = r(0, 0, 4000, 3000);
  it.each<[ReturnType<typeof r>, "width" | "height", string, number, ReturnType<typeof r> | null]>([
    [whole, "width", "5000", 0, r(0, 0, 4000, 2400)],
    [r(500, 0, 3000, 3000), "width", "5000", 1, r(500, 0, 3000, 3000)],
    [whole, "width", "", 0, null],
    [whole, "height", "abc", 0, null],
    [whole, "height", "Infinity", 0, null],
    [r(3000, 2000, 500, 500), "width", "1600", 0, r(2400, 2000, 1600, 500)],
    [r(0, 0, 100, 100), "height", "900", 16 / 9, r(0, 0, 1600, 900)],
    [r(0, 0, 100, 100), "width", "0.2", 0, r(0, 0, 1, 100)],
  ])("%o: %s %s at aspect %s", (rect, side, text, aspect, expected) => {
    expect(exactSizeCrop(rect, side, text, W, H, aspect)).toEqual(expected);
  });
});
