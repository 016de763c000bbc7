// The window's surface: the document marks its fixed material, and the core is asked for
// the native surface at start, on settings changes and whenever the window gains focus.
import { useEffect } from "react";

import {
  clampFloatingCornerRadius,
  desktopSettingsKey,
  readStoredObject,
  settingsChangedEvent,
} from "../tarvo-store/tarvo-store";

// The corner radius asked for: the floating window's own (read raw from the desktop
// settings), 18 for every other window.
export function windowMaterialRadius(label: string, storage: Pick<Storage, "getItem">): number {
  if (label !== "dropzone") return 18;
  const ds = readStoredObject(storage, desktopSettingsKey);
  if (ds === null) return 24;
  const version = ds.floatingSurfaceVersion;
  // Records before the second floating surface stored 10 as their default.
  const earlierSurface = !(typeof version === "number" && version >= 2);
  if (earlierSurface && ds.floatingCornerRadius === 10) return 24;
  return clampFloatingCornerRadius(ds.floatingCornerRadius);
}

function markDocument(root: HTMLElement) {
  root.dataset.material = "standard";
  root.dataset.transparency = "reduce";
  root.dataset.nativeMaterial = "none";
}

export function useWindowMaterial(): void {
  useEffect(() => {
    const root = document.documentElement;
    const bridge = window.quorVex;
    let gone = false;
    // One request at a time: each waits for the one before it.
    let chain: Promise<void> = Promise.resolve();

    const apply = () => {
      markDocument(root);
      if (!bridge || typeof bridge.setWindowMaterial !== "function") return;
      const label = bridge.windowLabel;
      const radius = windowMaterialRadius(label, localStorage);
      chain = chain.then(async () => {
        if (gone) return;
        try {
          await bridge.setWindowMaterial({ enabled: false, radius });
        } catch {
          console.warn("Native window appearance unavailable");
          return;
        }
        if (!gone && label === "dropzone" && bridge.platform === "darwin") root.dataset.nativeFloatingClip = "true";
      });
    };
    const onStorage = (e: StorageEvent) => {
      if (e.key === null || e.key === desktopSettingsKey) apply();
    };

    apply();
    window.addEventListener("storage", onStorage);
    window.addEventListener(settingsChangedEvent, apply);
    window.addEventListener("focus", apply);
    return () => {
      gone = true;
      window.removeEventListener("storage", onStorage);
      window.removeEventListener(settingsChangedEvent, apply);
      window.removeEventListener("focus", apply);
    };
  }, []);
}
