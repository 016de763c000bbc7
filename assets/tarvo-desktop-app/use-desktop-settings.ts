// The desktop settings of a desktop page: read once, followed across windows, and saved at
// once on every change the page makes; and the appearance they give the document.
import { useCallback, useEffect, useRef, useState } from "react";

import {
  type DesktopSettings,
  loadDesktopSettings,
  saveDesktopSettings,
  subscribeDesktopSettings,
} from "../tarvo-store/tarvo-store";

export type SettingsUpdate = (change: Partial<DesktopSettings> | ((current: DesktopSettings) => Partial<DesktopSettings>)) => DesktopSettings;

export function useDesktopSettings(): [DesktopSettings, SettingsUpdate] {
  const [settings, setSettings] = useState(() => loadDesktopSettings());
  // The latest record, so two changes in one tick build on each other.
  const current = useRef(settings);

  useEffect(
    () =>
      subscribeDesktopSettings((next) => {
        current.current = next;
        setSettings(next);
      }),
    [],
  );

  const update = useCallback<SettingsUpdate>((change) => {
    const base = current.current;
    const next = { ...base, ...(typeof change === "function" ? change(base) : change) };
    current.current = next;
    setSettings(next);
    saveDesktopSettings(next);
    return next;
  }, []);

  return [settings, update];
}

const darkQuery = "(prefers-color-scheme: dark)";

function systemDark(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia(darkQuery).matches;
}

// `data-theme`, `data-palette` and the colour scheme of the document element; "system"
// follows the system's scheme as it changes.
export function useDesktopAppearance(settings: Pick<DesktopSettings, "appearance" | "colorTheme">): void {
  const { appearance, colorTheme } = settings;
  const [dark, setDark] = useState(systemDark);

  useEffect(() => {
    if (appearance !== "system" || typeof window.matchMedia !== "function") return;
    const query = window.matchMedia(darkQuery);
    const follow = () => setDark(query.matches);
    follow();
    query.addEventListener?.("change", follow);
    return () => query.removeEventListener?.("change", follow);
  }, [appearance]);

  useEffect(() => {
    const root = document.documentElement;
    const theme = appearance === "system" ? (dark ? "dark" : "light") : appearance;
    root.dataset.theme = theme;
    root.dataset.palette = colorTheme;
    root.style.colorScheme = theme;
  }, [appearance, colorTheme, dark]);
}
