import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { updateCheckDue } from "../quorvex-app/shell/updates";
import type { UpdateCheckFrequency } from "../tarvo-store/tarvo-store";
import type { FakeShell } from "./fake-shell";
import { buttonByText, click, fire, storageEvent, unmountAll } from "./render";
import { dpKey, later, mountShell } from "./shell-fixture";

const now = 1_700_000_000_000;

beforeEach(() => {
  localStorage.clear();
  vi.useFakeTimers();
  vi.setSystemTime(now);
});
afterEach(async () => {
  await unmountAll();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const seedDp = (dp: object) => localStorage.setItem(dpKey, JSON.stringify(dp));

describe("pushes to the core", () => {
  it("sends the five native fields and the shortcut bindings at start, and again only when their fields change", async () => {
    seedDp({ shortcutDock: "CommandOrControl+Alt+K", updateCheckFrequency: "never" });
    // The clipboard switches live in the desktop settings record, which the preferences window writes.
    localStorage.setItem("quorvex.desktop.tarvo-settings.v1", "{}");
    const t = await mountShell();
    await t.settle(10);
    expect(t.calls("update_desktop_preferences")).toEqual([
      {
        preferences: {
          minimizeToTray: true,
          showInTaskbarDock: true,
          clipboardWatcherEnabled: true,
          clipboardExcludeOffice: true,
          clipboardExcludedApps: [],
        },
      },
    ]);
    expect(t.calls("configure_global_shortcuts")).toEqual([
      {
        bindings: {
          enabled: true,
          toggleDropzone: "CommandOrControl+Alt+K",
          optimiseClipboard: "CommandOrControl+Alt+V",
          showMain: "CommandOrControl+Alt+P",
          showGallery: "CommandOrControl+Alt+L",
          uploadCurrent: "CommandOrControl+Alt+U",
        },
      },
    ]);

    await click(buttonByText(t.container, "EN"));
    await t.settle(10);
    expect([t.calls("update_desktop_preferences").length, t.calls("configure_global_shortcuts").length]).toEqual([1, 1]);

    // Another window turns the clipboard watcher off.
    const stored = JSON.parse(localStorage.getItem(dpKey)!);
    localStorage.setItem(dpKey, JSON.stringify({ ...stored, clipboardWatcherEnabled: false }));
    await fire(window, storageEvent(dpKey));
    await t.settle(10);
    expect(t.calls("update_desktop_preferences").map((c) => c.preferences.clipboardWatcherEnabled)).toEqual([true, false]);
    // An event whose record did not change gives nothing.
    await fire(window, storageEvent(dpKey));
    await t.settle(10);
    expect(t.calls("update_desktop_preferences")).toHaveLength(2);
    expect(t.saves().length).toBeGreaterThan(0);
  });

  it("keeps what another window wrote when this page changes the record before that window's storage event", async () => {
    seedDp({ updateCheckFrequency: "never", theme: "light" });
    const t = await mountShell();
    await t.settle(10);
    // The preferences window turns the dark theme on; its event has not come yet when the
    // main window writes a change of its own.
    localStorage.setItem(dpKey, JSON.stringify({ ...JSON.parse(localStorage.getItem(dpKey)!), theme: "dark" }));
    await click(buttonByText(t.container, "EN"));
    await t.settle(10);
    const stored = JSON.parse(localStorage.getItem(dpKey)!);
    expect([stored.theme, stored.language]).toEqual(["dark", "en"]);
    await fire(window, storageEvent(dpKey));
    await t.settle(10);
    expect([document.documentElement.dataset.theme, document.documentElement.lang]).toEqual(["dark", "en"]);
  });

  it("tells of a shortcut taken by another app", async () => {
    const t = await mountShell({
      script: (s) => s.reject("configure_global_shortcuts", "快捷键 CommandOrControl+Alt+K 注册失败：taken"),
    });
    await t.settle(10);
    expect(t.notices).toContain("部分全局快捷键被其他软件占用，请重新设置");
  });

  it.each([
    ["true while the record says false", (s: FakeShell) => s.answer("get_launch_at_login", true), true, []],
    ["a failure", (s: FakeShell) => s.reject("get_launch_at_login", "no"), false, ["无法读取系统开机启动状态"]],
  ])("launch at login: %s", async (_, script, stored, notices) => {
    const t = await mountShell({ script });
    await t.settle(10);
    expect(t.storedDp()?.launchAtStartup ?? false).toBe(stored);
    expect(t.notices.filter((n) => n.includes("开机"))).toEqual(notices);
  });
});

describe("updateCheckDue", () => {
  it.each<[UpdateCheckFrequency, number, boolean]>([
    ["daily", 86_400_000, true],
    ["daily", 82_800_000, false],
    ["weekly", 604_800_000, true],
    ["weekly", 604_799_999, false],
    ["never", 10 ** 12, false],
    ["startup", 0, true],
  ])("%s after %i ms: %s", (frequency, elapsed, due) => {
    expect(updateCheckDue(frequency, now - elapsed, now)).toBe(due);
  });

  it("counts a missing time as 0", () => {
    expect(updateCheckDue("weekly", null, 604_800_000)).toBe(true);
  });
});

const upToDate = { available: false, currentVersion: "2.2.4", latestVersion: "2.2.4", releaseUrl: "", inApp: false };
const newer = { available: true, currentVersion: "2.2.4", latestVersion: "2.3.0", releaseUrl: "https://example.invalid/r", inApp: false };

describe("the automatic update check", () => {
  it("runs once, 1400 ms after the last decision", async () => {
    const t = await mountShell({ script: (s) => s.answer("check_for_updates", upToDate) });
    await t.settle(1000);
    // A frequency change before the check moves it.
    await act(async () => t.main.setPreferences({ updateCheckFrequency: "daily" }));
    await t.settle(1399);
    expect(t.calls("check_for_updates")).toHaveLength(0);
    await t.settle(1);
    expect(t.calls("check_for_updates")).toHaveLength(1);
    expect(localStorage.getItem("quorvex.update.last-checked.v1")).toBe(String(now + 2400));
    await act(async () => t.main.setPreferences({ language: "en" }));
    await act(async () => t.main.setPreferences({ updateCheckFrequency: "startup" }));
    await t.settle(5000);
    expect(t.calls("check_for_updates")).toHaveLength(1);
    // An automatic check that finds nothing new says nothing.
    expect(t.notices.filter((n) => n.includes("最新版"))).toEqual([]);
  });

  it.each([
    ["daily, checked 23 hours ago", "daily", 23 * 3_600_000, 0],
    ["daily, checked 24 hours ago", "daily", 24 * 3_600_000, 1],
    ["never", "never", 10 ** 10, 0],
  ])("%s", async (_, frequency, elapsed, checks) => {
    seedDp({ updateCheckFrequency: frequency });
    localStorage.setItem("quorvex.update.last-checked.v1", String(now - elapsed));
    const t = await mountShell({ script: (s) => s.answer("check_for_updates", upToDate) });
    await t.settle(3000);
    expect(t.calls("check_for_updates")).toHaveLength(checks);
  });

  it("still runs once when the profile switches the language within the first second", async () => {
    const t = await mountShell({
      script: (s) => {
        s.answerWith("load_app_profile", later(500, { desktopPreferences: { language: "en" } }));
        s.answer("check_for_updates", upToDate);
      },
    });
    await t.settle(1400);
    expect(t.calls("check_for_updates")).toHaveLength(0);
    await t.settle(500);
    expect(t.calls("check_for_updates")).toHaveLength(1);
    await t.settle(5000);
    expect(t.calls("check_for_updates")).toHaveLength(1);
  });

  it("fails silently", async () => {
    const t = await mountShell({ script: (s) => s.reject("check_for_updates", "连接 GitHub 检查更新失败：timeout") });
    await t.settle(2000);
    expect([t.calls("check_for_updates").length, t.notices]).toEqual([1, []]);
  });
});

describe("a check the user asks for", () => {
  const version = (t: Awaited<ReturnType<typeof mountShell>>) => t.container.querySelector<HTMLButtonElement>(".shell-version")!;

  it.each([
    ["up to date", (s: FakeShell) => s.answer("check_for_updates", upToDate), "当前 2.2.4 已是最新版"],
    ["failing", (s: FakeShell) => s.reject("check_for_updates", "连接 GitHub 检查更新失败：timeout"), "暂时无法检查更新"],
  ])("%s", async (_, script, notice) => {
    seedDp({ updateCheckFrequency: "never" });
    const t = await mountShell({ script });
    await click(version(t));
    await t.settle(10);
    expect(t.notices).toEqual([notice]);
    expect(version(t).disabled).toBe(false);
  });

  it("shows the update notice for a newer version, disables the button while checking, and × hides the notice", async () => {
    seedDp({ updateCheckFrequency: "never" });
    const t = await mountShell({ script: (s) => s.answerWith("check_for_updates", later(300, newer)) });
    expect(version(t).textContent).toBe("v2.2.4");
    expect(version(t).getAttribute("aria-label")).toBe("当前版本 2.2.4，检查更新");
    await click(version(t));
    expect(version(t).disabled).toBe(true);
    await t.settle(300);
    expect(version(t).disabled).toBe(false);
    expect(t.notices).toEqual(["发现 Quorvex 2.3.0，可以更新了"]);
    const panel = () => t.container.querySelector(".shell-update");
    expect(panel()?.textContent).toContain("Quorvex 2.3.0 已发布");
    expect(panel()?.textContent).toContain("当前版本 2.2.4，建议更新后继续使用。");
    expect(panel()?.textContent).toContain("下载更新包");
    await click(t.container.querySelector('[aria-label="暂时关闭更新提醒"]'));
    expect(panel()).toBeNull();
  });
});
