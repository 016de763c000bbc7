import { describe, expect, it } from "vitest";

import {
  cleanupAgeSeconds,
  cleanupPeriodMs,
  clipboardOverrides,
  dimensionsLabel,
  IconDragTracker,
  persistedFloatingSize,
  resultLimit,
  savingLabel,
} from "../tarvo-desktop-app/floating-logic";
import { toQuickCompressSettings } from "../tarvo-desktop-app/result-list";
import { defaultDesktopSettings } from "../tarvo-store/tarvo-store";

describe("IconDragTracker", () => {
  it.each([
    ["a jitter under 5 px stays a click", [[3, 0], [0, 4], [3, 3]], [], false],
    ["exactly 5 px away is a drag, counted from the start", [[3, 4]], [[3, 4]], true],
    ["the first delta spans the whole way from the start", [[3, 0], [6, 0], [6, 0]], [[6, 0]], true],
    ["later deltas are the movement since the last call", [[0, 6], [2, 8], [-1, 8]], [[0, 6], [2, 2], [-3, 0]], true],
    ["coming back under 5 px after dragging still moves", [[10, 0], [1, 0]], [[10, 0], [-9, 0]], true],
  ])("%s", (_name, moves, deltas, dragged) => {
    const tracker = new IconDragTracker(100, 200);
    const got = moves.map(([x, y]) => tracker.next(100 + x, 200 + y)).filter((d) => d !== null);
    expect(got.map((d) => [d.deltaX, d.deltaY])).toEqual(deltas);
    expect(tracker.dragged).toBe(dragged);
  });
});

describe("cleanup schedule", () => {
  it.each([
    [7, "days", 604_800, 1_800_000],
    [2, "hours", 7_200, 1_800_000],
    [1, "hours", 3_600, 900_000],
    [0, "hours", 3_600, 900_000],
    [-4, "days", 86_400, 1_800_000],
    [1, "months", 2_592_000, 1_800_000],
    [1, "weeks", 2_592_000, 1_800_000],
    [Number.NaN, "hours", 3_600, 900_000],
  ])("%s %s: age %s s, every %s ms", (amount, unit, age, period) => {
    expect(cleanupAgeSeconds(amount, unit)).toBe(age);
    expect(cleanupPeriodMs(age)).toBe(period);
  });

  it("never runs more often than every five minutes", () => {
    expect(cleanupPeriodMs(60)).toBe(300_000);
  });
});

describe("clipboardOverrides", () => {
  it.each([
    ["optimise_clipboard", 100, {}],
    ["optimise_clipboard_aggressive", 100, { mode: "manual", quality: 45 }],
    ["downscale_clipboard", 100, { mode: "manual", scale: 50 }],
    ["downscale_clipboard", 15, { mode: "manual", scale: 10 }],
    ["downscale_clipboard", 10, { mode: "manual", scale: 10 }],
    ["downscale_clipboard", 25, { mode: "manual", scale: 13 }],
  ] as const)("%s at scale %s", (action, scale, overrides) => {
    expect(clipboardOverrides(action, { scale })).toEqual(overrides);
  });
});

describe("persistedFloatingSize", () => {
  it.each([
    [250, 200, { width: 280, height: 220 }],
    [246, 188, { width: 280, height: 220 }],
    [245, 400, null],
    [400, 187, null],
    [64, 64, null],
    [500, 360, { width: 500, height: 360 }],
    [Number.NaN, 300, null],
  ])("%s × %s", (w, h, size) => {
    expect(persistedFloatingSize(w, h)).toEqual(size);
  });
});

describe("resultLimit", () => {
  it.each([
    [5, 5],
    [undefined, 5],
    [0, 5],
    [-3, 1],
    [1, 1],
    [20, 20],
    [50, 20],
    ["8", 5],
  ])("%s gives %s", (value, limit) => {
    expect(resultLimit(value)).toBe(limit);
  });
});

describe("card labels", () => {
  it.each([
    [750_000, 211_000, { text: "\u221272%", bad: false }],
    [1000, 1120, { text: "+12%", bad: true }],
    [1000, 1000, { text: "0%", bad: false }],
    [1000, 1004, { text: "0%", bad: false }],
    [0, 10, null],
    [undefined, 10, null],
    [10, null, null],
  ])("%s → %s", (before, after, label) => {
    expect(savingLabel(before, after)).toEqual(label);
  });

  it("groups the digits of the dimensions", () => {
    expect(dimensionsLabel(1536, 1024, "en-US")).toBe("1,536 × 1,024");
    expect(dimensionsLabel(640, undefined)).toBeNull();
  });
});

describe("toQuickCompressSettings", () => {
  const settings = defaultDesktopSettings();

  it("sends the resolved preset with the export fields and no resize keys", () => {
    const manual = { ...settings, preset: { ...settings.preset, mode: "manual" as const, quality: 70, scale: 40, format: "webp" as const } };
    expect(toQuickCompressSettings(manual)).toEqual({
      mode: "manual",
      quality: 70,
      scale: 40,
      format: "image/webp",
      stripMetadata: true,
      preventLarger: true,
      exportMode: "same-folder",
      exportSuffix: "-quorvex",
      renameTemplate: "{name}{suffix}",
      targetSizeKb: 0,
    });
  });

  it.each([
    ["auto forces quality, scale and format", { mode: "auto", quality: 20, scale: 30, format: "png" }, {}, { quality: 86, scale: 100, format: "keep" }],
    ["overrides win over the preset", {}, { mode: "manual", scale: 50 }, { mode: "manual", scale: 50, quality: 86 }],
  ] as const)("%s", (_name, preset, overrides, expected) => {
    const record = { ...settings, preset: { ...settings.preset, ...preset } };
    expect(toQuickCompressSettings(record, overrides)).toMatchObject(expected);
  });

  it("names the fixed folder only when one is set, and extra fields replace", () => {
    const fixed = { ...settings, filePlacement: "fixed-folder" as const, outputFolder: "/o" };
    expect(toQuickCompressSettings(fixed)).toMatchObject({ exportMode: "fixed-folder", fixedFolder: "/o" });
    expect(toQuickCompressSettings(settings)).not.toHaveProperty("fixedFolder");
    expect(toQuickCompressSettings(settings, {}, { exportMode: "fixed-folder", fixedFolder: "/x" })).toMatchObject({
      exportMode: "fixed-folder",
      fixedFolder: "/x",
    });
  });
});
