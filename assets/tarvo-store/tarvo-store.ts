// The desktop settings record in local storage. For now only what the watch-task restart
// needs: the saved watch tasks and the pause flag.

export const desktopSettingsKey = "quorvex.desktop.tarvo-settings.v1";
export const desktopPreferencesKey = "quorvex.desktopPreferences.v1";
export const settingsChangedEvent = "quorvex:settings-changed";

export interface WatchTask {
  enabled?: boolean;
  [field: string]: unknown;
}

export interface DesktopSettings {
  watchProfiles: WatchTask[];
  pauseAutomaticOptimisations: boolean;
}

export function loadDesktopSettings(storage: Pick<Storage, "getItem"> = localStorage): DesktopSettings {
  let stored: unknown = null;
  try {
    stored = JSON.parse(storage.getItem(desktopSettingsKey) ?? "null");
  } catch {
    stored = null; // unreadable JSON reads as the defaults
  }
  const record = stored !== null && typeof stored === "object" ? (stored as Record<string, unknown>) : {};
  const profiles = Array.isArray(record.watchProfiles) ? record.watchProfiles : [];
  return {
    watchProfiles: profiles.filter((t): t is WatchTask => t !== null && typeof t === "object"),
    // Automatic optimisation is never paused by a stored value.
    pauseAutomaticOptimisations: false,
  };
}

// Calls `handler` with the record on every change made in this window or another one;
// answers the function that ends the subscription.
export function subscribeDesktopSettings(
  handler: (settings: DesktopSettings) => void,
  target: Window = window,
): () => void {
  const onChanged = () => handler(loadDesktopSettings(target.localStorage));
  const onStorage = (e: StorageEvent) => {
    if (e.key === null || e.key === desktopSettingsKey || e.key === desktopPreferencesKey) onChanged();
  };
  target.addEventListener(settingsChangedEvent, onChanged);
  target.addEventListener("storage", onStorage);
  return () => {
    target.removeEventListener(settingsChangedEvent, onChanged);
    target.removeEventListener("storage", onStorage);
  };
}
