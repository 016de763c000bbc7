// Restarts the folder-watch tasks the user saved, in the main window, and keeps the
// core's watcher in step with the enabled tasks for the life of the page.
import type { DesktopSettings } from "../tarvo-store/tarvo-store";
import { loadDesktopSettings, subscribeDesktopSettings } from "../tarvo-store/tarvo-store";

export interface WatcherBridge {
  startWatcher(settings: object, scanExisting?: boolean): Promise<unknown>;
  stopWatcher(): Promise<unknown>;
}

export interface SettingsStore {
  loadDesktopSettings(): DesktopSettings;
  subscribeDesktopSettings(handler: (settings: DesktopSettings) => void): () => void;
}

const desktopStore: SettingsStore = { loadDesktopSettings: () => loadDesktopSettings(), subscribeDesktopSettings };

export function startSavedWatchTasks(
  bridge: WatcherBridge,
  store: SettingsStore = desktopStore,
  target: Window = window,
): void {
  let applied = "";
  let chain: Promise<void> = Promise.resolve();

  const failed = (error: unknown) => {
    applied = ""; // the next check tries again
    console.error("Could not start watch tasks:", error);
  };

  const check = () => {
    const settings = store.loadDesktopSettings();
    const enabled = settings.watchProfiles.filter((task) => task.enabled === true);
    const paused = settings.pauseAutomaticOptimisations;
    const key = JSON.stringify([enabled, paused]);
    if (key === applied) return;
    applied = key;
    // One call at a time, in the order the changes were noticed.
    chain = chain.then(async () => {
      try {
        const answer =
          paused || enabled.length === 0
            ? await bridge.stopWatcher()
            : await bridge.startWatcher({ ...enabled[0], profiles: enabled });
        const outcome = answer as { ok?: unknown; error?: unknown } | null;
        if (outcome !== null && typeof outcome === "object" && outcome.ok === false) failed(outcome.error);
      } catch (error) {
        failed(error);
      }
    });
  };

  store.subscribeDesktopSettings(check);
  target.addEventListener("storage", check);
  target.addEventListener("quorvex:plugins-changed", check);
  check();
}
