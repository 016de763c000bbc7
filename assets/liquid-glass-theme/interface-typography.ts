// The interface text settings applied to this window's document, following every change
// made here or in another window.
import { useCallback, useEffect, useRef, useState } from "react";

import {
  desktopPreferencesKey,
  desktopSettingsKey,
  type InterfaceTypography,
  interfaceFontFamilyValue,
  interfaceTypographyEvent,
  loadInterfaceTypography,
  saveInterfaceTypography,
  settingsChangedEvent,
} from "../tarvo-store/tarvo-store";
import { ensureInterfaceFont, type FontBridge } from "./interface-fonts";

const sameTypography = (a: InterfaceTypography, b: InterfaceTypography) =>
  a.interfaceFontScale === b.interfaceFontScale &&
  a.interfaceFontFamily === b.interfaceFontFamily &&
  a.interfaceFontId === b.interfaceFontId;

export type TypographyUpdate = (partial: Partial<InterfaceTypography>) => InterfaceTypography;

// The stored typography, reloaded whenever either record changes; `update` saves a
// partial value laid over what is stored now.
export function useStoredTypography(): [InterfaceTypography, TypographyUpdate] {
  const [typography, setTypography] = useState(() => loadInterfaceTypography());

  useEffect(() => {
    const reload = () => {
      const next = loadInterfaceTypography();
      setTypography((current) => (sameTypography(current, next) ? current : next));
    };
    const onStorage = (e: StorageEvent) => {
      if (e.key === null || e.key === desktopSettingsKey || e.key === desktopPreferencesKey) reload();
    };
    reload();
    window.addEventListener(interfaceTypographyEvent, reload);
    window.addEventListener(settingsChangedEvent, reload);
    window.addEventListener("storage", onStorage);
    return () => {
      window.removeEventListener(interfaceTypographyEvent, reload);
      window.removeEventListener(settingsChangedEvent, reload);
      window.removeEventListener("storage", onStorage);
    };
  }, []);

  const update = useCallback<TypographyUpdate>((partial) => {
    const saved = saveInterfaceTypography({ ...loadInterfaceTypography(), ...partial });
    setTypography((current) => (sameTypography(current, saved) ? current : saved));
    return saved;
  }, []);

  return [typography, update];
}

export function useInterfaceTypography(bridge?: FontBridge): [InterfaceTypography, TypographyUpdate] {
  const [typography, update] = useStoredTypography();
  const { interfaceFontScale: scale, interfaceFontFamily: family, interfaceFontId: fontId } = typography;
  const bridgeRef = useRef(bridge);
  bridgeRef.current = bridge;

  useEffect(() => {
    document.documentElement.style.setProperty("--interface-font-scale", String(scale / 100));
  }, [scale]);

  useEffect(() => {
    const root = document.documentElement;
    const clear = () => {
      delete root.dataset.interfaceFont;
      root.style.removeProperty("--interface-font-family");
    };
    if (family === "") {
      clear();
      return;
    }
    let current = true;
    root.dataset.interfaceFont = "loading";
    root.style.setProperty("--interface-font-family", interfaceFontFamilyValue(family, fontId));
    ensureInterfaceFont(family, fontId, bridgeRef.current).then(
      () => {
        if (current) root.dataset.interfaceFont = "ready";
      },
      (error) => {
        if (!current) return;
        console.warn("Interface font unavailable:", error);
        clear();
      },
    );
    return () => {
      current = false;
    };
  }, [family, fontId]);

  return [typography, update];
}
