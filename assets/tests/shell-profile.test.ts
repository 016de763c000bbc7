import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createProfileSaver, mergeFontList, mergeProfile, type ProfileState } from "../quorvex-app/shell/profile";
import { builtInPresets, defaultCompressionSettings } from "../quorvex-app/compression-settings";
import { defaultDesktopPreferences } from "../tarvo-store/tarvo-store";
import type { FakeShell } from "./fake-shell";
import { unmountAll } from "./render";
import { later, mountShell } from "./shell-fixture";

beforeEach(() => {
  localStorage.clear();
  vi.useFakeTimers();
  vi.setSystemTime(1_700_000_000_000);
});
afterEach(async () => {
  await unmountAll();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const answer = {
  settings: { quality: 61, watermark: { enabled: true } },
  customPresets: [
    { id: "custom-1", name: "x", custom: true, settings: { quality: 10 } },
    { id: "custom-2", name: "y", settings: {} },
    { id: "custom-3", name: "z", custom: true },
  ],
  activePresetId: "custom-1",
  localFonts: ["Arial", "Noto Sans", "", "Noto Sans"],
  desktopPreferences: { language: "en", dockLayout: "weird", theme: "dark" },
};

describe("the profile at start", () => {
  it("saves nothing before the answer, then applies it member by member and saves it once", async () => {
    const t = await mountShell({ script: (s) => s.answerWith("load_app_profile", later(500, answer)) });
    await t.settle(499);
    expect(t.saves()).toEqual([]);
    await t.settle(1);
    await t.settle(100);
    const saves = t.saves();
    expect(saves).toHaveLength(1);
    const last = saves.at(-1);
    expect([last.settings.quality, last.settings.watermark.enabled, last.settings.watermark.text, last.settings.watermark.opacity]).toEqual([
      61,
      true,
      "Quorvex",
      28,
    ]);
    expect(last.customPresets.map((p: { id: string }) => p.id)).toEqual(["custom-1"]);
    expect(last.activePresetId).toBe("current");
    expect(last.localFonts).toEqual(["Microsoft YaHei", "PingFang SC", "Arial", "SimSun", "Noto Sans"]);
    expect([last.desktopPreferences.language, last.desktopPreferences.dockLayout, last.desktopPreferences.theme]).toEqual([
      "en",
      "compact",
      "dark",
    ]);
    expect([document.documentElement.lang, document.documentElement.dataset.theme]).toEqual(["en", "dark"]);
    // The profile's record is the page's record now, in storage too.
    expect(t.storedDp().language).toBe("en");
    expect(t.container.textContent).toContain("Image Optimiser");
  });

  it.each([
    ["a failed load", (s: FakeShell) => s.reject("load_app_profile", "应用配置已损坏：expected value at line 1 column 1")],
    ["a null answer", (s: FakeShell) => s.answer("load_app_profile", null)],
  ])("after %s saves the values from local storage at once", async (_, script) => {
    localStorage.setItem("quorvex.compressionSettings.v2", JSON.stringify({ quality: 70 }));
    const t = await mountShell({ script });
    await t.settle(50);
    expect(t.saves().map((p) => p.settings.quality)).toEqual([70]);
  });

  it("keeps one save in flight and sends only the newest of the changes made meanwhile", async () => {
    let release: () => void = () => {};
    const t = await mountShell({
      script: (s) =>
        s.answerWith("save_app_profile", () => new Promise((resolve) => (release = () => resolve(null)))),
    });
    await t.settle(10);
    expect(t.saves()).toHaveLength(1);
    for (const quality of [50, 51, 52, 53, 54]) t.ws.setSettings({ ...t.ws.getState().settings, quality });
    await t.settle(10);
    expect(t.saves()).toHaveLength(1);
    release();
    await t.settle(10);
    expect(t.saves().map((p) => p.settings.quality)).toEqual([92, 54]);
    release();
    await t.settle(10);
    expect(t.saves()).toHaveLength(2);
  });

  it("tells of a failed save", async () => {
    const t = await mountShell({ script: (s) => s.reject("save_app_profile", "disk full") });
    await t.settle(10);
    expect(t.notices).toContain("本机应用配置保存失败");
  });
});

const state = (): ProfileState => ({
  settings: defaultCompressionSettings(),
  presets: builtInPresets(),
  activePresetId: "current",
  localFonts: ["A", "B"],
  desktopPreferences: defaultDesktopPreferences(),
});

describe("mergeProfile", () => {
  it.each([
    ["not an object", 5, {}],
    ["null members", { settings: null, customPresets: null, activePresetId: null, localFonts: null, desktopPreferences: null }, {}],
    ["members of another kind", { settings: [1], customPresets: {}, activePresetId: 3, localFonts: "A", desktopPreferences: "x" }, {}],
    ["an id", { activePresetId: "balanced" }, { activePresetId: "balanced" }],
    ["fonts", { localFonts: ["B", "C", 4, "", "C"] }, { localFonts: ["A", "B", "C"] }],
  ])("with %s changes only what it carries", (_, given, changed) => {
    expect(mergeProfile(given, state())).toEqual({ ...state(), ...changed });
  });

  it("repairs only the layout and the language of the preferences, under the stored typography", () => {
    localStorage.setItem("quorvex.desktopPreferences.v1", JSON.stringify({ interfaceFontScale: 130 }));
    const dp = mergeProfile({ desktopPreferences: { language: "fr", dockLayout: "full", theme: "purple", interfaceFontScale: 90 } }, state())
      .desktopPreferences;
    expect([dp.language, dp.dockLayout, dp.theme, dp.interfaceFontScale, dp.minimizeToTray]).toEqual(["zh", "full", "purple", 130, true]);
  });

  it("keeps the font list's own entries first", () => {
    expect(mergeFontList(["B", "A"], ["A", "C", "B", "D"])).toEqual(["B", "A", "C", "D"]);
  });
});

describe("createProfileSaver", () => {
  it("drops requests before the load ended and reports every failure", async () => {
    const sent: number[] = [];
    const failures: unknown[] = [];
    const saver = createProfileSaver(async (p) => {
      sent.push(p.settings.quality);
      if (p.settings.quality === 2) throw "no";
    }, (e) => failures.push(e));
    const profile = (quality: number) => ({ ...state(), customPresets: [], settings: { ...defaultCompressionSettings(), quality } });
    saver.request(profile(1));
    saver.open();
    saver.request(profile(2));
    saver.request(profile(3));
    await vi.advanceTimersByTimeAsync(0);
    expect([sent, failures]).toEqual([[2, 3], ["no"]]);
  });
});
