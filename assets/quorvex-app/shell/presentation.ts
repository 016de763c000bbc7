// How the main window's document looks: the resolved theme and density on the root's data
// attributes, the colour scheme, the language, and the window's own theme in the core.
import type { Appearance, ColorTheme, Language } from "../../tarvo-store/tarvo-store";

export type Density = "auto" | "compact" | "comfortable";

export function resolveTheme(theme: Appearance, prefersDark: boolean): "light" | "dark" {
  if (theme === "system") return prefersDark ? "dark" : "light";
  return theme === "dark" ? "dark" : "light";
}

export function resolveDensity(density: Density, innerWidth: number, innerHeight: number): "compact" | "comfortable" {
  if (density === "compact" || density === "comfortable") return density;
  return innerWidth <= 860 || innerHeight <= 540 ? "compact" : "comfortable";
}

export interface Presentation {
  theme: Appearance;
  colorTheme: ColorTheme;
  density: Density;
}

export interface Viewport {
  prefersDark: boolean;
  innerWidth: number;
  innerHeight: number;
}

// The marks, then the window theme (unresolved: "system" lets the core follow the system).
// A resize or a change of the system's scheme re-applies the marks; the theme goes to the
// core again only when it changed, or when the last attempt failed.
export function createPresenter(
  root: HTMLElement,
  setWindowTheme: (theme: Appearance) => Promise<unknown>,
  onThemeFailure: (error: unknown) => void,
) {
  let sent: Appearance | null = null;
  return function applyPresentation(p: Presentation, viewport: Viewport): void {
    const theme = resolveTheme(p.theme, viewport.prefersDark);
    root.dataset.theme = theme;
    root.dataset.palette = p.colorTheme;
    root.dataset.density = resolveDensity(p.density, viewport.innerWidth, viewport.innerHeight);
    root.style.colorScheme = theme;
    if (sent === p.theme) return;
    const asked = p.theme;
    sent = asked;
    Promise.resolve()
      .then(() => setWindowTheme(asked))
      .catch(onThemeFailure);
  };
}

export const documentLanguage = (language: Language) => (language === "en" ? "en" : "zh-CN");
