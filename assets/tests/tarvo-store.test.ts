import { afterEach, describe, expect, it, vi } from "vitest";
import {
  applyQuickPresetMode,
  baseName,
  clampFloatingCornerRadius,
  cleanExcludedApps,
  defaultDesktopPreferences,
  defaultDesktopSettings,
  defaultQuickPreset,
  type DesktopSettings,
  desktopPreferencesKey,
  desktopSettingsKey,
  floatingMaskImage,
  formatByteSize,
  formatToMime,
  interfaceFontFamilyValue,
  interfaceTypographyEvent,
  loadDesktopPreferences,
  loadDesktopSettings,
  loadInterfaceTypography,
  makeId,
  normaliseInterfaceTypography,
  pickLanguageText,
  saveDesktopSettings,
  saveInterfaceTypography,
  settingsChangedEvent,
  subscribeDesktopSettings,
} from "../tarvo-store/tarvo-store";

const seed = (ds?: unknown, dp?: unknown) => {
  localStorage.clear();
  const put = (key: string, v: unknown) => {
    if (v !== undefined) localStorage.setItem(key, typeof v === "string" ? v : JSON.stringify(v));
  };
  put(desktopSettingsKey, ds);
  put(desktopPreferencesKey, dp);
};
const stored = (key: string) => JSON.parse(localStorage.getItem(key) ?? "null");
const pick = (record: object, fields: string[]) => fields.map((f) => (record as Record<string, unknown>)[f]);

// Records every event of these names raised on the window.
function recordEvents(...names: string[]) {
  const got: { type: string; detail: unknown }[] = [];
  const on = (e: Event) => got.push({ type: e.type, detail: (e as CustomEvent).detail });
  for (const n of names) window.addEventListener(n, on);
  return { got, end: () => names.forEach((n) => window.removeEventListener(n, on)) };
}

afterEach(() => {
  localStorage.clear();
  vi.restoreAllMocks();
});

describe("loading the desktop settings", () => {
  it("repairs the floating fields, keeps unknown ones and writes back only the pause", () => {
    const ds = {
      floatingCornerRadius: 10,
      floatingWidth: "wide",
      floatingHeight: 100,
      floatingActions: ["downscale", "undo", "quality", "copy", "upload", "save"],
      pauseAutomaticOptimisations: true,
      keepMe: 1,
    };
    seed(ds);
    const s = loadDesktopSettings() as DesktopSettings & { keepMe?: number };
    expect(s.floatingCornerRadius).toBe(24);
    expect(s.floatingSurfaceVersion).toBe(2);
    expect(s.floatingWidth).toBe(320);
    expect(s.floatingHeight).toBe(220);
    expect(s.floatingActions).toEqual(["downscale", "undo", "quality", "copy-file", "upload", "save"]);
    expect(s.pauseAutomaticOptimisations).toBe(false);
    expect(s.keepMe).toBe(1);
    expect(stored(desktopSettingsKey)).toEqual({ ...ds, pauseAutomaticOptimisations: false });
  });

  it("writes nothing when no pause is stored", () => {
    const text = JSON.stringify({ watchFolders: ["/a/b"], floatingCornerRadius: 40 });
    seed(text);
    const writes = vi.spyOn(Storage.prototype, "setItem");
    loadDesktopSettings();
    expect(writes).not.toHaveBeenCalled();
    expect(localStorage.getItem(desktopSettingsKey)).toBe(text);
  });

  const repairs: [string, object, string, unknown][] = [
    ["radius 10 of the current surface", { floatingCornerRadius: 10, floatingSurfaceVersion: 2 }, "floatingCornerRadius", 10],
    ["radius 10 of an older surface", { floatingCornerRadius: 10, floatingSurfaceVersion: 1 }, "floatingCornerRadius", 24],
    ["radius above the range", { floatingCornerRadius: 40 }, "floatingCornerRadius", 28],
    ["fractional radius", { floatingCornerRadius: 3.6 }, "floatingCornerRadius", 4],
    ["negative radius", { floatingCornerRadius: -3 }, "floatingCornerRadius", 0],
    ["radius as text", { floatingCornerRadius: "12" }, "floatingCornerRadius", 24],
    ["width below the minimum", { floatingWidth: 100 }, "floatingWidth", 280],
    ["width as numeric text", { floatingWidth: "400" }, "floatingWidth", 400],
    ["width 0", { floatingWidth: 0 }, "floatingWidth", 320],
    ["height not a number", { floatingHeight: "tall" }, "floatingHeight", 230],
    ["height kept", { floatingHeight: 500 }, "floatingHeight", 500],
    ["actions: the oldest default list", { floatingActions: ["downscale", "watermark", "undo", "copy", "preview", "reveal"] }, "floatingActions", ["downscale", "undo", "quality", "copy-file", "upload", "save"]],
    ["actions: eight ids cut to six", { floatingActions: ["a", "b", "c", "d", "e", "f", "g", "h"] }, "floatingActions", ["a", "b", "c", "d", "e", "f"]],
    ["actions: not a list", { floatingActions: "save" }, "floatingActions", ["downscale", "undo", "quality", "copy-file", "upload", "save"]],
    ["watermark merged over its defaults", { floatingWatermark: { text: "Me", opacity: 90 } }, "floatingWatermark", { ...defaultDesktopSettings().floatingWatermark, text: "Me", opacity: 90 }],
    ["watermark not an object", { floatingWatermark: "x" }, "floatingWatermark", defaultDesktopSettings().floatingWatermark],
    ["empty rename template", { renameTemplate: "" }, "renameTemplate", "{name}{suffix}"],
    ["rename template kept", { renameTemplate: "{name}-x" }, "renameTemplate", "{name}-x"],
    ["preset: unknown mode and format", { preset: { mode: "turbo", format: "avif", quality: 10 } }, "preset", { ...defaultQuickPreset(), quality: 10 }],
    ["preset: manual jpeg kept", { preset: { mode: "manual", format: "jpeg" } }, "preset", { ...defaultQuickPreset(), mode: "manual", format: "jpeg" }],
    ["preset not an object", { preset: 3 }, "preset", defaultQuickPreset()],
    ["watch tasks: non-objects dropped", { watchProfiles: [{ id: "a" }, null, 4, [1], { id: "b" }] }, "watchProfiles", [{ id: "a" }, { id: "b" }]],
    ["watch folders not a list", { watchFolders: "/a" }, "watchFolders", []],
    ["floating style kept as stored", { floatingStyle: "classic" }, "floatingStyle", "classic"],
    ["display mode kept as stored", { floatingDisplayMode: "grid" }, "floatingDisplayMode", "grid"],
    ["missing piece of an older record", {}, "batchThreshold", 30],
    ["stored value of a plain field", { autoHideSeconds: 4 }, "autoHideSeconds", 4],
  ];
  it.each(repairs)("%s", (_name, ds, field, want) => {
    seed(ds);
    expect((loadDesktopSettings() as unknown as Record<string, unknown>)[field]).toEqual(want);
  });

  it("gives fresh defaults for a missing or unreadable settings record", () => {
    for (const ds of [undefined, "{", "[1]", "7"]) {
      seed(ds, { theme: "dark" });
      const s = loadDesktopSettings();
      expect(s).toEqual(ds === undefined ? { ...defaultDesktopSettings(), appearance: "dark" } : defaultDesktopSettings());
    }
    const a = defaultDesktopSettings();
    a.floatingActions.push("x");
    a.preset.quality = 1;
    expect(defaultDesktopSettings().floatingActions).toHaveLength(6);
    expect(defaultDesktopSettings().preset.quality).toBe(86);
  });
});

describe("fields both records hold", () => {
  const fields = [
    "shortcutToggleDropzone",
    "showInTaskbarDock",
    "clipboardOptimiser",
    "updateCheckFrequency",
    "language",
    "appearance",
    "colorTheme",
    "clipboardExcludedApps",
  ];

  it("takes each from the record its rule names", () => {
    seed(
      {
        shortcutToggleDropzone: "",
        showInTaskbarDock: true,
        clipboardOptimiser: false,
        updateCheckFrequency: "monthly",
        language: "en",
        appearance: "light",
        colorTheme: "mist",
        clipboardExcludedApps: [" Notes", "notes", "", 5, "Excel"],
      },
      {
        shortcutDock: "",
        showInTaskbarDock: false,
        clipboardWatcherEnabled: true,
        autoCheckUpdates: false,
        updateCheckFrequency: "hourly",
        language: "",
        theme: "dark",
        colorTheme: "pink",
      },
    );
    expect(pick(loadDesktopSettings(), fields)).toEqual([
      "CommandOrControl+Alt+D",
      false,
      false,
      "never",
      "en",
      "dark",
      "mist",
      ["Notes", "Excel"],
    ]);
  });

  // [name, DS, DP, field, expected]
  const rules: [string, object, object, string, unknown][] = [
    ["language: DP en wins", { language: "zh" }, { language: "en" }, "language", "en"],
    ["language: DP zh wins over DS en", { language: "en" }, { language: "zh" }, "language", "zh"],
    ["language: unknown reads zh", { language: "fr" }, {}, "language", "zh"],
    ["theme: DP invalid, DS invalid", { appearance: "blue" }, { theme: 1 }, "appearance", "system"],
    ["frequency: DS valid when DP is not", { updateCheckFrequency: "weekly" }, { updateCheckFrequency: "x" }, "updateCheckFrequency", "weekly"],
    ["frequency: both invalid, updates on", {}, { autoCheckUpdates: true }, "updateCheckFrequency", "startup"],
    ["dock: DP not a boolean", { showInTaskbarDock: false }, { showInTaskbarDock: "no" }, "showInTaskbarDock", false],
    ["clipboard: DS missing, DP off", {}, { clipboardWatcherEnabled: false }, "clipboardOptimiser", false],
    ["office exclusion: DP off", { clipboardExcludeOffice: true }, { clipboardExcludeOffice: false }, "clipboardExcludeOffice", false],
    ["excluded apps: DP list wins, even empty", { clipboardExcludedApps: ["A"] }, { clipboardExcludedApps: [] }, "clipboardExcludedApps", []],
    ["excluded apps: DS when DP has none", { clipboardExcludedApps: ["A", "a"] }, { clipboardExcludedApps: "B" }, "clipboardExcludedApps", ["A"]],
    ["drop results copy: DS when DP has none", { autoCopyDropResults: true }, {}, "autoCopyDropResults", true],
    ["floating capture: DP wins", { allowFloatingCapture: false }, { allowFloatingCapture: true }, "allowFloatingCapture", true],
    ["shortcuts switch: DP wins", { shortcutsEnabled: true }, { shortcutsEnabled: false }, "shortcutsEnabled", false],
    ["paste shortcut: DP", { shortcutOptimiseClipboard: "Alt+1" }, { shortcutPaste: "Alt+2" }, "shortcutOptimiseClipboard", "Alt+2"],
    ["show shortcut: DS when DP is empty", { shortcutShowMain: "Alt+1" }, { shortcutShow: "" }, "shortcutShowMain", "Alt+1"],
    ["gallery shortcut: default when neither is text", { shortcutShowGallery: 3 }, { shortcutGallery: null }, "shortcutShowGallery", "CommandOrControl+Alt+L"],
    ["upload shortcut: DP", {}, { shortcutUpload: "Alt+U" }, "shortcutUploadCurrent", "Alt+U"],
    ["typography: DP laid over DS", { interfaceFontScale: 120, interfaceFontFamily: "A" }, { interfaceFontScale: 130 }, "interfaceFontScale", 130],
    ["typography: DS family kept", { interfaceFontFamily: " A " }, { interfaceFontScale: 130 }, "interfaceFontFamily", "A"],
  ];
  it.each(rules)("%s", (_name, ds, dp, field, want) => {
    seed(ds, dp);
    expect((loadDesktopSettings() as unknown as Record<string, unknown>)[field]).toEqual(want);
  });

  it("reads an unreadable preferences record as empty, not as a reason for defaults", () => {
    seed({ floatingCorner: "top-left", watchProfiles: [{ id: "w1", enabled: true }] }, "{");
    const s = loadDesktopSettings();
    expect(s.floatingCorner).toBe("top-left");
    expect(s.watchProfiles).toEqual([{ id: "w1", enabled: true }]);
    expect(loadDesktopPreferences()).toEqual(defaultDesktopPreferences());
  });
});

describe("migration of watched folders", () => {
  const keys = [
    "id", "name", "enabled", "inputFolder", "inputFolders", "outputFolder", "outputSuffix", "renameTemplate",
    "mode", "quality", "scale", "format", "resize", "resizeMode", "maxWidth", "maxHeight", "stripMetadata",
    "preventLarger", "onlyWhenNeeded", "notifyOnComplete", "showFloatingResult",
  ];

  it("builds one task per folder with its keys in order, without storing it", () => {
    const ds = {
      watchFolders: ["/home/a/photos"],
      filePlacement: "fixed-folder",
      outputFolder: "/out",
      preset: { mode: "manual", quality: 70, format: "webp" },
    };
    seed(ds);
    const task = loadDesktopSettings().watchProfiles[0];
    expect(Object.keys(task)).toEqual(keys);
    expect(Object.values(task)).toEqual([
      "migrated-0", "photos", true, "/home/a/photos", [], "/out", "-quorvex", "{name}{suffix}", "manual", 70, 100,
      "image/webp", false, "shrink", 1920, 1920, true, true, false, true, false,
    ]);
    expect(stored(desktopSettingsKey)).toEqual(ds);
    // Every load gives the same text, so the restarter sees no change.
    expect(JSON.stringify(loadDesktopSettings().watchProfiles)).toBe(JSON.stringify([task]));
  });

  // [name, DS, expected fields of the tasks]
  const cases: [string, object, object[]][] = [
    ["an automatic preset", { watchFolders: ["/p"], preset: { mode: "turbo", format: "avif" } }, [{ mode: "balanced", format: "keep", quality: 86 }]],
    ["beside the sources", { watchFolders: ["/p"], outputFolder: "/out" }, [{ outputFolder: "@same-folder" }]],
    ["a fixed folder never chosen", { watchFolders: ["/p"], filePlacement: "fixed-folder" }, [{ outputFolder: "" }]],
    ["the record's own suffix and template", { watchFolders: ["/p"], outputSuffix: "-s", renameTemplate: "{name}" }, [{ outputSuffix: "-s", renameTemplate: "{name}" }]],
    ["an empty suffix", { watchFolders: ["/p"], outputSuffix: "" }, [{ outputSuffix: "-quorvex" }]],
    ["the preset's guards", { watchFolders: ["/p"], preset: { stripMetadata: false, preventLarger: false, scale: 50 } }, [{ stripMetadata: false, preventLarger: false, scale: 50 }]],
    ["non-text folders skipped, indices kept", { watchFolders: [3, "C:\\pics\\cats", null, "/x/"] }, [{ id: "migrated-1", name: "cats" }, { id: "migrated-3", name: "/x/" }]],
  ];
  it.each(cases)("%s", (_name, ds, want) => {
    seed(ds);
    const tasks = loadDesktopSettings().watchProfiles;
    expect(tasks).toHaveLength(want.length);
    want.forEach((fields, i) => expect(tasks[i]).toMatchObject(fields));
  });

  it("keeps a stored task list, even an empty one", () => {
    seed({ watchFolders: ["/p"], watchProfiles: [] });
    expect(loadDesktopSettings().watchProfiles).toEqual([]);
  });
});

describe("saving the desktop settings", () => {
  it("mirrors the shared fields into the preferences and raises the event with the record", () => {
    seed(undefined, { exportMode: "overwrite" });
    const events = recordEvents(settingsChangedEvent);
    const record = {
      ...loadDesktopSettings(),
      appearance: "dark" as const,
      updateCheckFrequency: "never" as const,
      shortcutShowMain: "Alt+K",
      clipboardOptimiser: false,
      interfaceFontScale: 89,
    };
    saveDesktopSettings(record);
    events.end();
    const dp = stored(desktopPreferencesKey);
    expect(
      pick(dp, ["exportMode", "theme", "autoCheckUpdates", "updateCheckFrequency", "shortcutShow", "clipboardWatcherEnabled", "interfaceFontScale"]),
    ).toEqual(["overwrite", "dark", false, "never", "Alt+K", false, 110]);
    expect(Object.keys(dp).sort()).toEqual(
      [
        "exportMode", "language", "theme", "colorTheme", "interfaceFontScale", "interfaceFontFamily", "interfaceFontId",
        "autoCheckUpdates", "updateCheckFrequency", "showInTaskbarDock", "allowFloatingCapture", "clipboardWatcherEnabled",
        "clipboardExcludeOffice", "clipboardExcludedApps", "autoCopyDropResults", "shortcutsEnabled", "shortcutDock",
        "shortcutPaste", "shortcutShow", "shortcutGallery", "shortcutUpload",
      ].sort(),
    );
    expect(stored(desktopSettingsKey)).toEqual(record);
    expect(events.got).toHaveLength(1);
    expect(events.got[0].detail).toBe(record);
    // The round trip: the record loads back as saved (the typography repaired).
    expect(loadDesktopSettings()).toEqual({ ...record, interfaceFontScale: 110 });
  });

  it("leaves an unreadable preferences record alone and still raises the event", () => {
    seed(undefined, "nope");
    const events = recordEvents(settingsChangedEvent);
    saveDesktopSettings(defaultDesktopSettings());
    events.end();
    expect(localStorage.getItem(desktopPreferencesKey)).toBe("nope");
    expect(events.got).toHaveLength(1);
  });

  it("still raises the event when storage refuses the write", () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    const events = recordEvents(settingsChangedEvent);
    expect(() => saveDesktopSettings(defaultDesktopSettings())).not.toThrow();
    events.end();
    expect(events.got).toHaveLength(1);
    expect(warn).toHaveBeenCalled();
  });
});

describe("typography", () => {
  it("saves into both records, replacing an unreadable one, and raises both events in order", () => {
    seed("{", { exportMode: "overwrite", interfaceFontScale: 90 });
    const events = recordEvents(interfaceTypographyEvent, settingsChangedEvent);
    const got: DesktopSettings[] = [];
    const end = subscribeDesktopSettings((s) => got.push(s));
    const answer = saveInterfaceTypography({ interfaceFontScale: 130 });
    end();
    events.end();
    const typography = { interfaceFontScale: 130, interfaceFontFamily: "", interfaceFontId: "" };
    expect(answer).toEqual(typography);
    expect(stored(desktopSettingsKey)).toEqual(typography);
    expect(stored(desktopPreferencesKey)).toEqual({ exportMode: "overwrite", ...typography });
    expect(events.got.map((e) => e.type)).toEqual([interfaceTypographyEvent, settingsChangedEvent]);
    expect(events.got[1].detail).toBeNull();
    expect(got).toHaveLength(1);
    expect(got[0].interfaceFontScale).toBe(130);
    expect(loadInterfaceTypography()).toEqual(typography);
  });

  const id = "quorvex-ui-" + "0123456789abcdef".repeat(4);
  // [name, input, expected]
  const cases: [string, unknown, object][] = [
    ["scale below the range", { interfaceFontScale: 89 }, { interfaceFontScale: 110 }],
    ["scale at the top", { interfaceFontScale: 150 }, { interfaceFontScale: 150 }],
    ["fractional scale", { interfaceFontScale: 92.5 }, { interfaceFontScale: 92.5 }],
    ["scale as text", { interfaceFontScale: "120" }, { interfaceFontScale: 110 }],
    ["family with a tab", { interfaceFontFamily: "\tA" }, { interfaceFontFamily: "" }],
    ["family with DEL", { interfaceFontFamily: "A\u007f" }, { interfaceFontFamily: "" }],
    ["family trimmed", { interfaceFontFamily: "  Arial " }, { interfaceFontFamily: "Arial" }],
    ["family of 200 units", { interfaceFontFamily: "a".repeat(200) }, { interfaceFontFamily: "a".repeat(200) }],
    ["family of 201 units", { interfaceFontFamily: "a".repeat(201) }, { interfaceFontFamily: "" }],
    ["font id", { interfaceFontId: id }, { interfaceFontId: id }],
    ["font id in upper case", { interfaceFontId: id.replace("abcdef", "ABCDEF") }, { interfaceFontId: "" }],
    ["font id too short", { interfaceFontId: id.slice(0, -1) }, { interfaceFontId: "" }],
    ["font id with more after it", { interfaceFontId: id + "0" }, { interfaceFontId: "" }],
    ["nothing", undefined, { interfaceFontScale: 110, interfaceFontFamily: "", interfaceFontId: "" }],
  ];
  it.each(cases)("%s", (_name, input, want) => {
    expect(normaliseInterfaceTypography(input)).toMatchObject(want);
  });

  const stack = 'system-ui, -apple-system, BlinkMacSystemFont, "Segoe UI", "Microsoft YaHei", sans-serif';
  it.each([
    [["Arial"], `"Arial", ${stack}`],
    [[""], stack],
    [["", id], stack],
    [["Arial", id], `"${id}", ${stack}`],
    [['My "Font"'], `"My \\"Font\\"", ${stack}`],
  ] as [[string, string?], string][])("font-family value of %j", (args, want) => {
    expect(interfaceFontFamilyValue(...args)).toBe(want);
  });
});

describe("preferences record", () => {
  it("repairs the main window's record and takes the clipboard fields from the settings", () => {
    seed(
      { clipboardOptimiser: false, autoCopyDropResults: true, clipboardExcludedApps: ["X", "x"], interfaceFontScale: 140 },
      { exportMode: "fixed-folder", colorTheme: "pink", updateCheckFrequency: "hourly", autoCheckUpdates: false, dockLayout: "wide", language: "fr", clipboardWatcherEnabled: true },
    );
    expect(loadDesktopPreferences()).toEqual({
      ...defaultDesktopPreferences(),
      exportMode: "fixed-folder",
      clipboardWatcherEnabled: false,
      autoCopyDropResults: true,
      clipboardExcludedApps: ["X"],
      interfaceFontScale: 140,
      updateCheckFrequency: "never",
      autoCheckUpdates: false,
    });
  });

  it("keeps valid values and sets the update switch from the frequency", () => {
    seed({}, { colorTheme: "violet", updateCheckFrequency: "daily", autoCheckUpdates: false, dockLayout: "full", language: "en" });
    expect(pick(loadDesktopPreferences(), ["colorTheme", "updateCheckFrequency", "autoCheckUpdates", "dockLayout", "language"])).toEqual([
      "violet", "daily", true, "full", "en",
    ]);
  });
});

describe("subscriptions", () => {
  it("passes the saved record, reloads on storage changes of either key, and ends", () => {
    seed({ floatingCorner: "top-right" });
    const got: DesktopSettings[] = [];
    const end = subscribeDesktopSettings((s) => got.push(s));
    const record = { ...defaultDesktopSettings(), floatingCorner: "top-left" as const };
    saveDesktopSettings(record);
    localStorage.setItem(desktopSettingsKey, JSON.stringify({ floatingCorner: "bottom-left" }));
    for (const key of [desktopSettingsKey, desktopPreferencesKey, "quorvex.other.v1", null]) {
      window.dispatchEvent(new StorageEvent("storage", { key }));
    }
    end();
    saveDesktopSettings(record);
    window.dispatchEvent(new StorageEvent("storage", { key: desktopSettingsKey }));
    expect(got.map((s) => s.floatingCorner)).toEqual(["top-left", "bottom-left", "bottom-left", "bottom-left"]);
    expect(got[0]).toBe(record);
  });
});

describe("utilities", () => {
  it.each([
    [undefined, "—"],
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [10239, "10.0 KB"],
    [10240, "10 KB"],
    [1048576, "1.00 MB"],
    [5 * 1048576 + 1, "5.00 MB"],
  ] as [number | undefined, string][])("byte size %s", (n, want) => {
    expect(formatByteSize(n)).toBe(want);
  });

  it.each([
    ["C:\\x\\y.png", "y.png"],
    ["/home/a/photos", "photos"],
    ["plain", "plain"],
    ["/trailing/", "/trailing/"],
  ])("base name of %s", (path, want) => expect(baseName(path)).toBe(want));

  it.each([
    [[" Notes", "notes", "", 5, "Excel"], ["Notes", "Excel"]],
    [["WeChat", " wechat ", "微信", null], ["WeChat", "微信"]],
    ["Notes", []],
    [undefined, []],
  ] as [unknown, string[]][])("excluded apps %j", (input, want) => expect(cleanExcludedApps(input)).toEqual(want));

  it.each([
    [undefined, 24],
    [Number.NaN, 24],
    [Infinity, 24],
    [27.5, 28],
    [0.4, 0],
  ] as [unknown, number][])("corner radius %s", (input, want) => expect(clampFloatingCornerRadius(input)).toBe(want));

  it("makes the floating mask an SVG rectangle, or none without a size", () => {
    expect(floatingMaskImage(0, 10, 5)).toBe("none");
    expect(floatingMaskImage(10, Number.NaN, 5)).toBe("none");
    const svgOf = (mask: string) => {
      const m = /^url\("data:image\/svg\+xml,(.*)"\)$/.exec(mask);
      expect(m).not.toBeNull();
      const doc = new DOMParser().parseFromString(decodeURIComponent(m![1]), "image/svg+xml");
      const rect = doc.querySelector("rect")!;
      return ["width", "height", "rx", "ry", "fill"].map((a) => rect.getAttribute(a));
    };
    expect(svgOf(floatingMaskImage(100, 40, 30))).toEqual(["100", "40", "20", "20", "white"]);
    expect(svgOf(floatingMaskImage(300, 200, 12))).toEqual(["300", "200", "12", "12", "white"]);
    // Percent-encoded: nothing in the data ends the url() or starts a fragment.
    expect(floatingMaskImage(100, 40, 30).slice(5, -2)).not.toMatch(/[<>"#]/);
  });

  it("applies the quick preset's automatic mode", () => {
    const manual = { ...defaultQuickPreset(), mode: "manual" as const, quality: 50, scale: 20, format: "png" as const };
    expect(applyQuickPresetMode({ ...manual, mode: "auto" })).toEqual({ ...manual, mode: "auto", quality: 86, scale: 100, format: "keep" });
    const copy = applyQuickPresetMode(manual);
    expect(copy).toEqual(manual);
    expect(copy).not.toBe(manual);
  });

  it("names formats and picks texts", () => {
    expect([formatToMime("keep"), formatToMime("jpeg"), formatToMime("webp")]).toEqual(["keep", "image/jpeg", "image/webp"]);
    expect([pickLanguageText("zh", "中", "en"), pickLanguageText("en", "中", "en"), pickLanguageText("", "中", "en")]).toEqual(["中", "en", "en"]);
  });

  it("makes ids of the time and a random part", () => {
    vi.spyOn(Date, "now").mockReturnValue(36 ** 3);
    vi.spyOn(Math, "random").mockReturnValue(0.5);
    expect(makeId()).toBe("1000-i");
    vi.restoreAllMocks();
    expect(makeId()).toMatch(/^[0-9a-z]+-[0-9a-z]{1,6}$/);
  });
});
