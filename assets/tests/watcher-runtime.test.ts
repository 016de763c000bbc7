import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DesktopSettings, WatchTask } from "../tarvo-store/tarvo-store";
import { startSavedWatchTasks, type SettingsStore } from "../watcher-runtime/watcher-runtime";
import { settle } from "./fake-shell";

// A bridge whose calls stay unanswered until the test answers them.
function fakeBridge() {
  const calls: { name: string; settings?: unknown; scanExisting?: boolean; answer: (v: unknown) => void; fail: (e: unknown) => void }[] = [];
  const call = (name: string, settings?: unknown, scanExisting?: boolean) =>
    new Promise((answer, fail) => calls.push({ name, settings, scanExisting, answer, fail }));
  return {
    calls,
    bridge: {
      startWatcher: (settings: object, scanExisting = false) => call("start_watcher", settings, scanExisting),
      stopWatcher: () => call("stop_watcher"),
    },
  };
}

function fakeStore(tasks: WatchTask[]) {
  const handlers: ((s: DesktopSettings) => void)[] = [];
  let current: DesktopSettings = { watchProfiles: tasks, pauseAutomaticOptimisations: false };
  const store: SettingsStore = {
    loadDesktopSettings: () => current,
    subscribeDesktopSettings: (h) => {
      handlers.push(h);
      return () => {};
    },
  };
  return {
    store,
    set(tasks: WatchTask[]) {
      current = { watchProfiles: tasks, pauseAutomaticOptimisations: false };
    },
    notify() {
      for (const h of handlers) h(current);
    },
  };
}

const A = { id: "A", enabled: true, inputDir: "/a", quality: 80 };
const B = { id: "B", enabled: false, inputDir: "/b" };
const C = { id: "C", enabled: true, inputDir: "/c" };

describe("restart of saved watch tasks", () => {
  let errors: ReturnType<typeof vi.spyOn>;
  beforeEach(() => {
    errors = vi.spyOn(console, "error").mockImplementation(() => {});
  });
  afterEach(() => vi.restoreAllMocks());

  it("stops the watcher at once when no task is enabled", async () => {
    const { calls, bridge } = fakeBridge();
    startSavedWatchTasks(bridge, fakeStore([B]).store);
    await settle();
    expect(calls.map((c) => c.name)).toEqual(["stop_watcher"]);
  });

  it("starts the enabled tasks with the first one's fields", async () => {
    const { calls, bridge } = fakeBridge();
    startSavedWatchTasks(bridge, fakeStore([A, B, C]).store);
    await settle();
    expect(calls).toHaveLength(1);
    expect(calls[0].name).toBe("start_watcher");
    expect(calls[0].settings).toEqual({ ...A, profiles: [A, C] });
    expect(calls[0].scanExisting).toBe(false);
  });

  it("makes one call for notifications that change nothing", async () => {
    const { calls, bridge } = fakeBridge();
    const s = fakeStore([A]);
    startSavedWatchTasks(bridge, s.store);
    s.notify();
    window.dispatchEvent(new Event("storage"));
    window.dispatchEvent(new Event("quorvex:plugins-changed"));
    await settle();
    calls[0].answer({ ok: true });
    await settle();
    expect(calls).toHaveLength(1);
  });

  it("tries the same set again after a refused start", async () => {
    const { calls, bridge } = fakeBridge();
    const s = fakeStore([A]);
    startSavedWatchTasks(bridge, s.store);
    await settle();
    calls[0].answer({ ok: false, paths: null, error: "无法监测 /x：gone" });
    await settle();
    expect(errors).toHaveBeenCalledWith("Could not start watch tasks:", "无法监测 /x：gone");
    s.notify();
    await settle();
    expect(calls.map((c) => c.name)).toEqual(["start_watcher", "start_watcher"]);
    expect(calls[1].settings).toEqual(calls[0].settings);
  });

  it("tries again after a rejected call, and logs it", async () => {
    const { calls, bridge } = fakeBridge();
    const s = fakeStore([]);
    startSavedWatchTasks(bridge, s.store);
    await settle();
    calls[0].fail("监测状态不可用");
    await settle();
    expect(errors).toHaveBeenCalledWith("Could not start watch tasks:", "监测状态不可用");
    window.dispatchEvent(new Event("quorvex:plugins-changed"));
    await settle();
    expect(calls.map((c) => c.name)).toEqual(["stop_watcher", "stop_watcher"]);
  });

  it("sends no call before the previous one has been answered", async () => {
    const { calls, bridge } = fakeBridge();
    const s = fakeStore([A]);
    startSavedWatchTasks(bridge, s.store);
    s.set([{ ...A, enabled: false }]);
    s.notify();
    s.set([{ ...A, enabled: false }, C]);
    s.notify();
    await settle();
    expect(calls.map((c) => c.name)).toEqual(["start_watcher"]);
    calls[0].answer({ ok: true });
    await settle();
    expect(calls.map((c) => c.name)).toEqual(["start_watcher", "stop_watcher"]);
    calls[1].answer({ ok: true });
    await settle();
    expect(calls.map((c) => c.name)).toEqual(["start_watcher", "stop_watcher", "start_watcher"]);
    expect(calls[2].settings).toEqual({ ...C, profiles: [C] });
  });
});

describe("the restarter over the desktop settings store", () => {
  afterEach(() => localStorage.clear());

  it("reads the saved tasks and never a pause", async () => {
    const { defaultDesktopSettings, loadDesktopSettings } = await import("../tarvo-store/tarvo-store");
    localStorage.setItem("quorvex.desktop.tarvo-settings.v1", JSON.stringify({ watchProfiles: [A, null, 3, C], pauseAutomaticOptimisations: true }));
    expect(loadDesktopSettings()).toEqual({ ...defaultDesktopSettings(), watchProfiles: [A, C], pauseAutomaticOptimisations: false });
    localStorage.setItem("quorvex.desktop.tarvo-settings.v1", "{not json");
    expect(loadDesktopSettings()).toEqual(defaultDesktopSettings());
    localStorage.setItem("quorvex.desktop.tarvo-settings.v1", JSON.stringify({ watchProfiles: "x" }));
    expect(loadDesktopSettings().watchProfiles).toEqual([]);
  });

  it("notifies on its own event and on storage changes of the two settings keys", async () => {
    const { subscribeDesktopSettings } = await import("../tarvo-store/tarvo-store");
    const got: DesktopSettings[] = [];
    const end = subscribeDesktopSettings((s) => got.push(s));
    localStorage.setItem("quorvex.desktop.tarvo-settings.v1", JSON.stringify({ watchProfiles: [A] }));
    window.dispatchEvent(new CustomEvent("quorvex:settings-changed"));
    window.dispatchEvent(new StorageEvent("storage", { key: "quorvex.desktopPreferences.v1" }));
    window.dispatchEvent(new StorageEvent("storage", { key: "quorvex.other.v1" }));
    window.dispatchEvent(new StorageEvent("storage", { key: null }));
    end();
    window.dispatchEvent(new CustomEvent("quorvex:settings-changed"));
    expect(got).toHaveLength(3);
    expect(got[0].watchProfiles).toEqual([A]);
  });

  it("restarts the tasks when another window saves them", async () => {
    const { calls, bridge } = fakeBridge();
    startSavedWatchTasks(bridge);
    await settle();
    calls[0].answer({ ok: true });
    localStorage.setItem("quorvex.desktop.tarvo-settings.v1", JSON.stringify({ watchProfiles: [A] }));
    window.dispatchEvent(new StorageEvent("storage", { key: "quorvex.desktop.tarvo-settings.v1" }));
    await settle();
    expect(calls.map((c) => c.name)).toEqual(["stop_watcher", "start_watcher"]);
  });

  it("starts a task migrated from watched folders once, however often the record is reloaded", async () => {
    localStorage.setItem("quorvex.desktop.tarvo-settings.v1", JSON.stringify({ watchFolders: ["/w"], preset: { mode: "manual", quality: 70 } }));
    const { calls, bridge } = fakeBridge();
    startSavedWatchTasks(bridge);
    await settle();
    calls[0].answer({ ok: true });
    for (const key of ["quorvex.desktop.tarvo-settings.v1", "quorvex.desktopPreferences.v1"]) {
      window.dispatchEvent(new StorageEvent("storage", { key }));
    }
    window.dispatchEvent(new CustomEvent("quorvex:settings-changed"));
    await settle();
    expect(calls.map((c) => c.name)).toEqual(["start_watcher"]);
    expect(calls[0].settings).toMatchObject({ id: "migrated-0", inputFolder: "/w", outputFolder: "@same-folder", quality: 70 });
  });
});
