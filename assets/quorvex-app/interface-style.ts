// The main window's layout choice, classic or studio, shared by every window through
// local storage and announced in this window by an event.
import { useCallback, useEffect, useState } from "react";

export type InterfaceStyle = "classic" | "studio";

export const interfaceStyleKey = "quorvex.interfaceStyle.v1";
export const interfaceStyleEvent = "quorvex:interface-style";

// What this window last chose: the answer while the storage cannot be read.
let lastSet: InterfaceStyle = "classic";

export function loadInterfaceStyle(storage: Pick<Storage, "getItem"> = localStorage): InterfaceStyle {
  try {
    return storage.getItem(interfaceStyleKey) === "studio" ? "studio" : "classic";
  } catch {
    return lastSet;
  }
}

export function saveInterfaceStyle(style: InterfaceStyle, target: Window = window): void {
  lastSet = style;
  try {
    target.localStorage.setItem(interfaceStyleKey, style);
  } catch {
    // kept for this window's life through lastSet
  }
  target.dispatchEvent(new Event(interfaceStyleEvent));
}

export function useInterfaceStyle(): [InterfaceStyle, (style: InterfaceStyle) => void] {
  const [style, setStyle] = useState<InterfaceStyle>(() => loadInterfaceStyle());
  useEffect(() => {
    const reload = () => setStyle(loadInterfaceStyle());
    const onStorage = (e: StorageEvent) => {
      if (e.key === null || e.key === interfaceStyleKey) reload();
    };
    window.addEventListener(interfaceStyleEvent, reload);
    window.addEventListener("storage", onStorage);
    return () => {
      window.removeEventListener(interfaceStyleEvent, reload);
      window.removeEventListener("storage", onStorage);
    };
  }, []);
  const set = useCallback((next: InterfaceStyle) => saveInterfaceStyle(next), []);
  return [style, set];
}
