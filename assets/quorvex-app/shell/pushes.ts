// What the main window tells the core of its preferences: the five native switches and
// the global shortcut bindings, each sent again only when its own fields change.
import type { DesktopPreferences } from "../../tarvo-store/tarvo-store";

export function nativeDesktopPreferences(dp: DesktopPreferences) {
  return {
    minimizeToTray: dp.minimizeToTray,
    showInTaskbarDock: dp.showInTaskbarDock,
    clipboardWatcherEnabled: dp.clipboardWatcherEnabled,
    clipboardExcludeOffice: dp.clipboardExcludeOffice,
    clipboardExcludedApps: dp.clipboardExcludedApps,
  };
}

export function shortcutBindings(dp: DesktopPreferences) {
  return {
    enabled: dp.shortcutsEnabled,
    toggleDropzone: dp.shortcutDock,
    optimiseClipboard: dp.shortcutPaste,
    showMain: dp.shortcutShow,
    showGallery: dp.shortcutGallery,
    uploadCurrent: dp.shortcutUpload,
  };
}

// A sender that passes a value on only when its JSON differs from the last one sent.
export function createPush<T>(send: (value: T) => Promise<unknown>, onFailure: (error: unknown) => void = () => {}) {
  let last: string | undefined;
  return (value: T) => {
    const json = JSON.stringify(value);
    if (json === last) return;
    last = json;
    Promise.resolve()
      .then(() => send(value))
      .catch(onFailure);
  };
}
