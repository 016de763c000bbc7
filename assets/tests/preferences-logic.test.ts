import { describe, expect, it } from "vitest";

import {
  appendAction,
  clampAutoHideSeconds,
  clampBatchThreshold,
  clampCleanupAmount,
  clampFloatingCornerRadius,
  clampResultLimit,
  clampTargetSizeKb,
  cleanupAgeSeconds,
  cleanupReport,
  defaultWorkbenchPreferences,
  importedFontFamily,
  moveActionEarlier,
  moveActionLater,
  readWorkbenchPreferences,
  removeAction,
  sectionForTrayAction,
  watermarkFontChoices,
  watermarkFontList,
  writeWorkbenchPreferences,
} from "../tarvo-desktop-app/preferences-logic";
import { desktopPreferencesKey } from "../tarvo-store/tarvo-store";

// A storage over a plain map, holding texts as given.
function memory(initial?: string) {
  const map = new Map<string, string>();
  if (initial !== undefined) map.set(desktopPreferencesKey, initial);
  return {
    getItem: (key: string) => map.get(key) ?? null,
    setItem: (key: string, value: string) => void map.set(key, value),
    stored: () => JSON.parse(map.get(desktopPreferencesKey) ?? "null"),
  };
}

describe("clamps", () => {
  const cases: [string, (v: unknown) => number, unknown, number][] = [
    ["target size", clampTargetSizeKb, "200000", 102400],
    ["target size", clampTargetSizeKb, "", 0],
    ["target size", clampTargetSizeKb, "abc", 0],
    ["target size", clampTargetSizeKb, "-5", 0],
    ["target size", clampTargetSizeKb, "300", 300],
    ["target size", clampTargetSizeKb, Number.NaN, 0],
    ["cleanup amount", clampCleanupAmount, "0", 1],
    ["cleanup amount", clampCleanupAmount, "", 1],
    ["cleanup amount", clampCleanupAmount, "30", 30],
    ["auto-hide seconds", clampAutoHideSeconds, "0", 1],
    ["auto-hide seconds", clampAutoHideSeconds, "45", 45],
    ["batch threshold", clampBatchThreshold, "1", 2],
    ["batch threshold", clampBatchThreshold, "x", 2],
    ["batch threshold", clampBatchThreshold, "31", 31],
    ["result limit", clampResultLimit, "0", 1],
    ["result limit", clampResultLimit, "25", 20],
    ["result limit", clampResultLimit, "", 1],
    ["result limit", clampResultLimit, "7", 7],
    ["corner radius", clampFloatingCornerRadius, 40, 28],
    ["corner radius", clampFloatingCornerRadius, "12", 24],
  ];
  it.each(cases)("%s of %j is %d", (_name, clamp, value, want) => {
    expect(clamp(value)).toBe(want);
  });

  it.each([
    [2, "hours", 7_200],
    [0, "days", 86_400],
    [3, "months", 7_776_000],
    [1, "weeks", 2_592_000],
  ])("keeps %d %s as %d seconds", (amount, unit, seconds) => {
    expect(cleanupAgeSeconds(amount, unit)).toBe(seconds);
  });
});

describe("menu actions for the page", () => {
  it.each([
    ["image_host_settings", "hosting"],
    ["preferences_section:workbench", "workbench"],
    ["preferences_section:about", "about"],
    ["preferences_section:nope", null],
    ["preferences_section:", null],
    ["optimise_clipboard", null],
    [42, null],
  ])("%j asks for %j", (action, section) => {
    expect(sectionForTrayAction(action)).toBe(section);
  });
});

describe("action button edits", () => {
  const list = ["a", "b", "c"];
  it.each([
    ["earlier from the second", moveActionEarlier(list, 1), ["b", "a", "c"]],
    ["earlier from the first", moveActionEarlier(list, 0), ["a", "b", "c"]],
    ["later from the second", moveActionLater(list, 1), ["a", "c", "b"]],
    ["later from the last", moveActionLater(list, 2), ["a", "b", "c"]],
    ["remove every entry of an id", removeAction(["undo", "downscale", "undo"], "undo"), ["downscale"]],
    ["append to five", appendAction(["1", "2", "3", "4", "5"], "6"), ["1", "2", "3", "4", "5", "6"]],
    ["append to six", appendAction(["1", "2", "3", "4", "5", "6"], "7"), ["1", "2", "3", "4", "5", "6"]],
  ])("%s", (_name, got, want) => {
    expect(got).toEqual(want);
  });

  it("leaves the given list alone", () => {
    moveActionEarlier(list, 1);
    appendAction(list, "d");
    expect(list).toEqual(["a", "b", "c"]);
  });
});

describe("workbench record", () => {
  const defaults = defaultWorkbenchPreferences();
  it.each([
    ["missing", undefined, defaults],
    ["not JSON", "{", defaults],
    ["not an object", "[1,2]", defaults],
    ["partial", JSON.stringify({ exportMode: "overwrite", theme: "dark" }), { ...defaults, exportMode: "overwrite" }],
    [
      "complete",
      JSON.stringify({ exportMode: "fixed-folder", exportSuffix: "-s", exportFolder: "/f", renameTemplate: "{name}", confirmOverwrite: false }),
      { exportMode: "fixed-folder", exportSuffix: "-s", exportFolder: "/f", renameTemplate: "{name}", confirmOverwrite: false },
    ],
    ["wrong kinds", JSON.stringify({ exportMode: "elsewhere", exportSuffix: 5, confirmOverwrite: "yes" }), defaults],
  ])("reads a %s record", (_name, text, want) => {
    expect(readWorkbenchPreferences(memory(text))).toEqual(want);
  });

  it.each([
    ["over the main window's fields", JSON.stringify({ theme: "dark", exportMode: "same-folder" }), { theme: "dark", exportFolder: "/out", exportMode: "fixed-folder" }],
    ["over a broken text", "{", { exportFolder: "/out", exportMode: "fixed-folder", exportSuffix: "-quorvex" }],
    ["over nothing", undefined, { exportFolder: "/out", exportMode: "fixed-folder", confirmOverwrite: true }],
  ])("writes the page's copy and the changes %s", (_name, text, want) => {
    const storage = memory(text);
    const page = readWorkbenchPreferences(storage);
    const next = writeWorkbenchPreferences(storage, page, { exportFolder: "/out", exportMode: "fixed-folder" });
    expect(next).toEqual({ ...page, exportFolder: "/out", exportMode: "fixed-folder" });
    expect(storage.stored()).toMatchObject(want);
  });

  it("keeps a field another window wrote after the page read the record", () => {
    const storage = memory(JSON.stringify({ theme: "light" }));
    const page = readWorkbenchPreferences(storage);
    storage.setItem(desktopPreferencesKey, JSON.stringify({ theme: "dark", density: "compact" }));
    writeWorkbenchPreferences(storage, page, { exportSuffix: "-x" });
    expect(storage.stored()).toMatchObject({ theme: "dark", density: "compact", exportSuffix: "-x", exportMode: "same-folder" });
  });
});

describe("watermark fonts", () => {
  const system = [
    { family: "DejaVu Sans", path: "/a.ttf", faceIndex: 0 },
    { family: "DejaVu Sans", path: "/b.ttf", faceIndex: 1 },
    { family: "Noto", path: "/n.ttc", faceIndex: 2 },
  ];
  const imported = [{ family: `quorvex-ui-${"0".repeat(64)}` }, { family: "Brand" }, { family: "Noto" }];

  it("lists system fonts, then imported fonts that are not interface fonts, and counts every family", () => {
    const { fonts, familyCount } = watermarkFontList(system, imported);
    expect(fonts).toEqual([
      ...system,
      { family: "Brand", path: "", faceIndex: 0 },
      { family: "Noto", path: "", faceIndex: 0 },
    ]);
    expect(familyCount).toBe(4);
  });

  it.each([
    ["no answers", null, null, 0],
    ["entries without a family", [{ path: "/x" }, 5], [{ data: "" }], 0],
    ["only imported", [], [{ family: "A" }, { family: "A" }], 1],
  ])("copes with %s", (_name, sys, imp, count) => {
    expect(watermarkFontList(sys, imp).familyCount).toBe(count);
  });

  it.each([
    ["Microsoft YaHei", ["Microsoft YaHei", "Brand", "DejaVu Sans", "Noto"]],
    ["Noto", ["Noto", "Brand", "DejaVu Sans"]],
  ])("offers %s first, then the other families sorted", (current, want) => {
    expect(watermarkFontChoices(current, watermarkFontList(system, imported).fonts)).toEqual(want);
  });

  it.each([
    ["Brand.ttf", "Brand"],
    ["My Font.WOFF2", "My Font"],
    ["a.b.otf", "a.b"],
    ["Face.ttc", "Face"],
    ["plain.woff", "plain"],
    ["keep.zip", "keep.zip"],
    ["C:\\fonts\\Win.ttf", "Win"],
    [".ttf", ".ttf"],
  ])("names the file %s %s", (file, family) => {
    expect(importedFontFamily(file)).toBe(family);
  });
});

describe("cleanupReport", () => {
  const zh = (z: string) => z;
  const en = (_: string, e: string) => e;
  const skipped = "已跳过 /o/a：清理记录 .quorvex-generated.txt 超过 8 MB";
  it.each([
    [{ deleted: 3, skipped: [] }, zh, "已删除 3 张到期结果图"],
    [{ deleted: 0, skipped: [skipped, "已跳过 /o/b：x"] }, zh, `已删除 0 张到期结果图；${skipped}；已跳过 /o/b：x`],
    [{ deleted: 2, skipped: [skipped] }, en, `Deleted 2 expired result(s); ${skipped}`],
    [{ deleted: 1 }, zh, "已删除 1 张到期结果图"],
    [{ deleted: "2", skipped: "no" }, zh, "已删除 0 张到期结果图"],
    [{ deleted: 1, skipped: [7, skipped] }, zh, `已删除 1 张到期结果图；${skipped}`],
    [null, en, "Deleted 0 expired result(s)"],
  ])("reports %j", (answer, tl, want) => {
    expect(cleanupReport(answer, tl)).toBe(want);
  });
});
