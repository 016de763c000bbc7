// The floating window's own state kept in step with the core and the settings: the
// collapsed state at start, the corner radius, placement and capture, the watermark font,
// the remembered size, and the clean-up of old outputs. Also the notices' timer.
import { type Dispatch, type RefObject, type SetStateAction, useCallback, useEffect, useRef, useState } from "react";

import type { QuorVexBridge } from "../index/bridge";
import { clampFloatingCornerRadius, type DesktopSettings } from "../tarvo-store/tarvo-store";
import { cleanupAgeSeconds, cleanupPeriodMs, persistedFloatingSize } from "./floating-logic";
import type { SettingsUpdate } from "./use-desktop-settings";
import { ensureWatermarkFont } from "./watermark-font";

// A value that clears itself `ms` after it was last set.
export function useTimedValue<T>(ms: number): [T | null, (value: T) => void] {
  const [value, setValue] = useState<T | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const set = useCallback(
    (next: T) => {
      clearTimeout(timer.current);
      setValue(next);
      timer.current = setTimeout(() => setValue(null), ms);
    },
    [ms],
  );
  useEffect(() => () => clearTimeout(timer.current), []);
  return [value, set];
}

export interface FloatingWindowState {
  api: QuorVexBridge;
  settings: DesktopSettings;
  settingsRef: RefObject<DesktopSettings>;
  update: SettingsUpdate;
  // The state wanted by the collapse request in flight (or the current one).
  wantedCollapsed: RefObject<boolean>;
  collapsingRef: RefObject<boolean>;
  sizeSave: RefObject<ReturnType<typeof setTimeout> | undefined>;
  setCollapsed: Dispatch<SetStateAction<boolean>>;
}

export function useFloatingWindow({ api, settings, settingsRef, update, wantedCollapsed, collapsingRef, sizeSave, setCollapsed }: FloatingWindowState) {
  // Start-up: the collapsed state is the core's.
  useEffect(() => {
    let gone = false;
    api.getFloatingCollapsed().then(
      (answer) => {
        if (gone) return;
        const isCollapsed = answer === true;
        wantedCollapsed.current = isCollapsed;
        setCollapsed(isCollapsed);
        if (!isCollapsed) {
          const s = settingsRef.current;
          void api.configureDropzoneWindow(s.floatingWidth, s.floatingHeight).catch(() => {});
        }
      },
      () => {},
    );
    return () => {
      gone = true;
    };
  }, [api]);

  const radius = clampFloatingCornerRadius(settings.floatingCornerRadius);
  useEffect(() => {
    const root = document.documentElement;
    root.style.setProperty("--floating-radius", `${radius}px`);
    return () => {
      root.style.removeProperty("--floating-radius");
    };
  }, [radius]);

  useEffect(() => {
    void api.configureFloatingBehavior(settings.floatingCorner, settings.floatingClickThrough).catch(() => {});
  }, [api, settings.floatingCorner, settings.floatingClickThrough]);

  useEffect(() => {
    void api.setContentProtected(!settings.allowFloatingCapture).catch(() => {});
  }, [api, settings.allowFloatingCapture]);

  const watermarkFamily = settings.floatingWatermark.fontFamily;
  useEffect(() => {
    void ensureWatermarkFont(api, watermarkFamily).catch(() => {});
  }, [api, watermarkFamily]);

  // Window resizes: the card aspect follows, and the size is remembered once it settles.
  useEffect(() => {
    const root = document.documentElement;
    const aspect = () => {
      if (window.innerWidth > 0 && window.innerHeight > 0) {
        root.style.setProperty("--floating-window-aspect", `${window.innerWidth} / ${window.innerHeight}`);
      }
    };
    aspect();
    window.addEventListener("resize", aspect);
    const off = api.onWindowResized(({ width, height }) => {
      clearTimeout(sizeSave.current);
      if (wantedCollapsed.current || collapsingRef.current) return;
      sizeSave.current = setTimeout(() => {
        const size = persistedFloatingSize(width, height);
        if (!size) return;
        const s = settingsRef.current;
        if (s.floatingWidth !== size.width || s.floatingHeight !== size.height) {
          update({ floatingWidth: size.width, floatingHeight: size.height });
        }
      }, 220);
    });
    return () => {
      off();
      window.removeEventListener("resize", aspect);
      root.style.removeProperty("--floating-window-aspect");
      clearTimeout(sizeSave.current);
    };
  }, [api, update]);

  // Automatic cleanup of old outputs in the fixed folder.
  const { autoCleanupEnabled, filePlacement, outputFolder, outputSuffix, autoCleanupAmount, autoCleanupUnit } = settings;
  useEffect(() => {
    if (!autoCleanupEnabled || filePlacement !== "fixed-folder" || outputFolder === "") return;
    const age = cleanupAgeSeconds(autoCleanupAmount, autoCleanupUnit);
    const run = () =>
      void api.cleanupOptimisedFiles({ folder: outputFolder, suffix: outputSuffix, olderThanSeconds: age }).catch(() => {});
    run();
    const timer = setInterval(run, cleanupPeriodMs(age));
    return () => clearInterval(timer);
  }, [api, autoCleanupEnabled, filePlacement, outputFolder, outputSuffix, autoCleanupAmount, autoCleanupUnit]);
}
