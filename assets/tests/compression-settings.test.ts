import { afterEach, describe, expect, it, vi } from "vitest";
import { createBridge } from "../index/bridge";
import {
  activePresetKey,
  applyPreset,
  builtInPresets,
  type CompressionSettings,
  compressionSettingsKey,
  customPresetsFrom,
  customPresetsKey,
  defaultCompressionSettings,
  defaultUploadSettings,
  defaultWatermarkSettings,
  deleteCustomPreset,
  loadActivePresetId,
  loadCompressionPresets,
  loadCompressionSettings,
  loadUploadSettings,
  makeCustomPreset,
  mergeCompressionSettings,
  qualityForMode,
  resolveActivePresetId,
  saveActivePresetId,
  saveCompressionSettings,
  saveCustomPresets,
  saveUploadSettings,
  saveWatchTasks,
  uploadSettingsKey,
  watchTaskDefaults,
  type WatchTask,
} from "../quorvex-app/compression-settings";
import { desktopSettingsKey, settingsChangedEvent } from "../tarvo-store/tarvo-store";
import { FakeShell } from "./fake-shell";

const stored = (key: string) => JSON.parse(localStorage.getItem(key) ?? "null");

afterEach(() => {
  localStorage.clear();
  vi.restoreAllMocks();
});

describe("compression settings", () => {
  it("has a watermark of 19 fields and fresh copies", () => {
    expect(Object.keys(defaultWatermarkSettings())).toHaveLength(19);
    const a = defaultCompressionSettings();
    a.watermark.enabled = true;
    expect(defaultCompressionSettings().watermark.enabled).toBe(false);
  });

  // [name, stored text, expected]
  const loads: [string, string | null, CompressionSettings][] = [
    ["nothing stored", null, defaultCompressionSettings()],
    ["only a quality", `{"quality":70}`, { ...defaultCompressionSettings(), quality: 70 }],
    [
      "a partial watermark",
      `{"quality":70,"watermark":{"enabled":true}}`,
      { ...defaultCompressionSettings(), quality: 70, watermark: { ...defaultWatermarkSettings(), enabled: true } },
    ],
    ["a watermark that is not an object", `{"watermark":"x","mode":"small"}`, { ...defaultCompressionSettings(), mode: "small" }],
    ["a list", "[1,2]", defaultCompressionSettings()],
    ["a number", "5", defaultCompressionSettings()],
    ["not JSON", "{", defaultCompressionSettings()],
  ];
  it.each(loads)("loads %s", (_name, text, want) => {
    if (text !== null) localStorage.setItem(compressionSettingsKey, text);
    const got = loadCompressionSettings();
    expect(got).toEqual(want);
    expect(got.watermark.fontScale).toBe(4.5);
  });

  it("merges the application profile's settings the same way", () => {
    expect(mergeCompressionSettings({ scale: 50, watermark: { text: "x" } })).toEqual({
      ...defaultCompressionSettings(),
      scale: 50,
      watermark: { ...defaultWatermarkSettings(), text: "x" },
    });
    expect(mergeCompressionSettings(null)).toEqual(defaultCompressionSettings());
  });

  it("saves what it loads", () => {
    const s = { ...defaultCompressionSettings(), format: "image/webp", targetSizeKb: 300 };
    saveCompressionSettings(s);
    expect(loadCompressionSettings()).toEqual(s);
  });
});

describe("presets", () => {
  const ids = (list: { id: string }[]) => list.map((p) => p.id);

  it("puts the three built-ins first, each the defaults with its mode, quality and scale", () => {
    const builtIns = builtInPresets();
    expect(builtIns.map((p) => [p.id, p.name, p.settings.mode, p.settings.quality, p.settings.scale])).toEqual([
      ["lossless", "无损优先", "lossless", 92, 100],
      ["balanced", "智能平衡", "balanced", 82, 100],
      ["small", "更小体积", "small", 45, 75],
    ]);
    for (const p of builtIns) {
      expect(p.custom).toBeUndefined();
      expect({ ...p.settings, mode: "lossless", quality: 92, scale: 100 }).toEqual(defaultCompressionSettings());
    }
  });

  it("keeps only custom entries that hold settings, completed over the defaults", () => {
    localStorage.setItem(
      customPresetsKey,
      JSON.stringify([
        { id: "custom-a", name: "A", custom: true, settings: { quality: 61 } },
        { id: "x", name: "B", settings: {} },
        { id: "custom-c", name: "C", custom: true },
        { id: "custom-d", name: "D", custom: "yes", settings: {} },
        { id: "custom-e", name: "E", custom: true, settings: [1] },
        null,
      ]),
    );
    const presets = loadCompressionPresets();
    expect(ids(presets)).toEqual(["lossless", "balanced", "small", "custom-a"]);
    expect(presets[3].settings).toEqual({ ...defaultCompressionSettings(), quality: 61 });
    expect(customPresetsFrom("x")).toEqual([]);
  });

  it.each(["{", "{}", "null"])("reads %s as the built-ins alone", (text) => {
    localStorage.setItem(customPresetsKey, text);
    expect(ids(loadCompressionPresets())).toEqual(["lossless", "balanced", "small"]);
  });

  it("stores only the custom presets", () => {
    const mine = makeCustomPreset("  Web  ", { ...defaultCompressionSettings(), quality: 70 });
    expect(mine.id).toMatch(/^custom-[0-9a-z]+-[0-9a-z]+$/);
    expect([mine.name, mine.custom]).toEqual(["Web", true]);
    saveCustomPresets([...builtInPresets(), mine]);
    expect(stored(customPresetsKey)).toEqual([mine]);
    expect(loadCompressionPresets()[3]).toEqual(mine);
  });

  it("copies settings when a preset is made or applied", () => {
    const settings = defaultCompressionSettings();
    const mine = makeCustomPreset("M", settings);
    settings.watermark.text = "changed";
    expect(mine.settings.watermark.text).toBe("Quorvex");
    const applied = applyPreset(mine);
    applied.settings.watermark.opacity = 1;
    applied.settings.quality = 1;
    expect(mine.settings.watermark.opacity).toBe(28);
    expect(mine.settings.quality).toBe(92);
  });

  it("follows the active preset rule through applying, editing and deleting", () => {
    const presets = builtInPresets();
    const small = presets[2];
    const { settings, activePresetId } = applyPreset(small);
    expect([settings.quality, settings.scale, settings.mode, activePresetId]).toEqual([45, 75, "small", "small"]);
    expect(resolveActivePresetId(activePresetId, presets, settings)).toBe("small");
    expect(resolveActivePresetId(activePresetId, presets, { ...settings, quality: 46 })).toBe("current");
    const wm = { ...settings, watermark: { ...settings.watermark, enabled: true } };
    expect(resolveActivePresetId("small", presets, wm)).toBe("current");

    const mine = makeCustomPreset("M", settings);
    const after = deleteCustomPreset([...presets, mine], mine.id);
    expect(ids(after.presets)).toEqual(["lossless", "balanced", "small"]);
    expect(after.activePresetId).toBe("lossless");
    expect(resolveActivePresetId(after.activePresetId, after.presets, defaultCompressionSettings())).toBe("lossless");
    expect(resolveActivePresetId(after.activePresetId, after.presets, settings)).toBe("current");
    expect(ids(deleteCustomPreset(presets, "small").presets)).toEqual(["lossless", "balanced", "small"]);
  });

  // [name, id, settings, expected]
  const rule: [string, string, CompressionSettings, string][] = [
    ["an id naming no preset", "custom-gone", defaultCompressionSettings(), "current"],
    ["current stays current", "current", defaultCompressionSettings(), "current"],
    ["equal settings in another key order", "lossless", JSON.parse(JSON.stringify(Object.fromEntries(Object.entries(defaultCompressionSettings()).reverse()))), "lossless"],
    ["a field more than the preset", "lossless", { ...defaultCompressionSettings(), extra: 1 } as CompressionSettings, "current"],
  ];
  it.each(rule)("active id for %s", (_name, id, settings, want) => {
    expect(resolveActivePresetId(id, builtInPresets(), settings)).toBe(want);
  });

  it("stores the active id as plain text", () => {
    expect(loadActivePresetId()).toBe("current");
    localStorage.setItem(activePresetKey, "");
    expect(loadActivePresetId()).toBe("current");
    saveActivePresetId("small");
    expect(localStorage.getItem(activePresetKey)).toBe("small");
    expect(loadActivePresetId()).toBe("small");
  });

  it.each([
    ["lossless", 92],
    ["balanced", 82],
    ["small", 45],
    ["manual", 37],
    ["auto", 37],
  ] as [string, number][])("quality of mode %s", (mode, want) => expect(qualityForMode(mode, 37)).toBe(want));
});

describe("upload target", () => {
  const uploadKeys = Object.keys(defaultUploadSettings());
  const payloadKeys = [
    "provider", "endpoint", "bucket", "region", "accessKey", "username", "port", "remotePath", "publicBaseUrl",
    "keyPath", "pathStyle", "secret", "fileName", "mimeType", "data",
  ];

  // The module keeps the window's secret in memory: each case starts with a fresh one.
  async function fresh() {
    vi.resetModules();
    const mod = await import("../quorvex-app/compression-settings");
    const shell = new FakeShell();
    const bridge = createBridge(shell, { userAgent: "X11", storage: localStorage });
    return { mod, shell, bridge };
  }

  it("takes the core's profile, keeps its secret in memory only and builds the payloads", async () => {
    const { mod, shell, bridge } = await fresh();
    shell.answer("load_upload_profile", { provider: "sftp", endpoint: "h", port: 2222, username: "u", secret: "pw", keyPath: "/k" });
    const target = await mod.refreshUploadTarget(bridge);
    expect([target.settings.port, target.settings.region, target.settings.remotePath, target.secret]).toEqual([2222, "auto", "quorvex", "pw"]);
    expect(mod.currentUploadTarget()).toEqual(target);
    const saved = stored(uploadSettingsKey);
    expect(Object.keys(saved)).toEqual(uploadKeys);
    expect(uploadKeys).toHaveLength(11);
    expect(saved).toEqual({ ...defaultUploadSettings(), provider: "sftp", endpoint: "h", port: 2222, username: "u", keyPath: "/k" });

    const data = new Uint8Array([1, 2]);
    const payload = mod.uploadPayload(target, { fileName: "a.webp", mimeType: "image/webp", data });
    expect(Object.keys(payload)).toEqual(payloadKeys);
    expect([payload.secret, payload.fileName, payload.data]).toEqual(["pw", "a.webp", data]);
    expect(Object.keys(mod.uploadProfile(target))).toEqual(payloadKeys.slice(0, 12));

    await bridge.uploadImage(payload);
    const sent = JSON.parse(shell.calls.at(-1)!.args).payload;
    expect([sent.secret, sent.data, sent.port]).toEqual(["pw", [1, 2], 2222]);
  });

  it("keeps the target when there is no saved profile or loading fails", async () => {
    const { mod, shell, bridge } = await fresh();
    mod.setUploadTarget({ settings: { ...defaultUploadSettings(), endpoint: "e" }, secret: "s" });
    const before = mod.currentUploadTarget();
    shell.answer("load_upload_profile", null);
    expect(await mod.refreshUploadTarget(bridge)).toEqual(before);
    shell.reject("load_upload_profile", "无法读取上传配置：x");
    await expect(mod.refreshUploadTarget(bridge)).rejects.toBe("无法读取上传配置：x");
    shell.reject("load_upload_profile", new Error("上传配置已损坏：y"));
    await expect(mod.refreshUploadTarget(bridge)).rejects.toBe("上传配置已损坏：y");
    expect(mod.currentUploadTarget()).toEqual(before);
    expect(stored(uploadSettingsKey).endpoint).toBe("e");
  });

  it("starts from the stored record, without a secret", async () => {
    localStorage.setItem(uploadSettingsKey, JSON.stringify({ provider: "s3", bucket: "b" }));
    const { mod } = await fresh();
    expect(mod.currentUploadTarget()).toEqual({ settings: { ...defaultUploadSettings(), provider: "s3", bucket: "b" }, secret: "" });
    expect(mod.uploadTargetFromProfile("x")).toBeNull();
    expect(mod.uploadTargetFromProfile({ secret: 5 })).toEqual({ settings: defaultUploadSettings(), secret: "" });
  });

  it("never stores a secret and drops one an older writer stored", () => {
    localStorage.setItem(uploadSettingsKey, JSON.stringify({ provider: "oss", secret: "leak", extra: 1 }));
    expect(loadUploadSettings()).toEqual({ ...defaultUploadSettings(), provider: "oss" });
    expect(localStorage.getItem(uploadSettingsKey)).not.toContain("leak");
    saveUploadSettings({ ...defaultUploadSettings(), secret: "typed" } as never);
    expect(Object.keys(stored(uploadSettingsKey))).toEqual(Object.keys(defaultUploadSettings()));
    for (const text of ["{", "[]"]) {
      localStorage.setItem(uploadSettingsKey, text);
      expect(loadUploadSettings()).toEqual(defaultUploadSettings());
    }
  });
});

describe("watch tasks", () => {
  it("fills new tasks from the interface's defaults", () => {
    const d = watchTaskDefaults();
    expect(d).toEqual({
      inputFolder: "", inputFolders: [], outputFolder: "", mode: "lossless", quality: 92, scale: 100, format: "keep",
      resize: false, resizeMode: "shrink", maxWidth: 2560, maxHeight: 2560, stripMetadata: true, preventLarger: true,
      onlyWhenNeeded: false, notifyOnComplete: true, showFloatingResult: false,
    });
    d.inputFolders.push("/x");
    expect(watchTaskDefaults().inputFolders).toEqual([]);
  });

  it("saves the tasks into a freshly loaded desktop record with their folders", () => {
    localStorage.setItem(desktopSettingsKey, JSON.stringify({ floatingCorner: "top-left", watchFolders: ["/old"], keepMe: 1 }));
    const events: unknown[] = [];
    const on = (e: Event) => events.push((e as CustomEvent).detail);
    window.addEventListener(settingsChangedEvent, on);
    const tasks: WatchTask[] = [
      { ...watchTaskDefaults(), id: "watch-1", name: "a", enabled: true, inputFolder: "/a" },
      { ...watchTaskDefaults(), id: "watch-2", name: "b", enabled: false, inputFolder: "/b" },
    ];
    saveWatchTasks(tasks);
    window.removeEventListener(settingsChangedEvent, on);
    const ds = stored(desktopSettingsKey);
    expect([ds.floatingCorner, ds.watchFolders, ds.watchProfiles, ds.keepMe]).toEqual(["top-left", ["/a", "/b"], tasks, 1]);
    expect(events).toHaveLength(1);
    expect((events[0] as { watchProfiles: unknown }).watchProfiles).toEqual(tasks);
  });
});
