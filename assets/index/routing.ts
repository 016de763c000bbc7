// Window routing: the window's label (and the page's `window` query value) picks the
// screen; its modules and style sheets load on demand, then its root component renders.
import { createElement, type ComponentType } from "react";
import { createRoot } from "react-dom/client";

import type { QuorVexBridge } from "./bridge";
import type { Loader } from "./loader";

import cropEditorCss from "../crop-editor-app/crop-editor.css?url";
import globalsCss from "../quorvex-app/globals.css?url";
import quorvexAppCss from "../quorvex-app/quorvex-app.css?url";
import studioCss from "../quorvex-app/studio.css?url";
import liquidGlassThemeCss from "../liquid-glass-theme/liquid-glass-theme.css?url";
import tarvoDesktopAppCss from "../tarvo-desktop-app/tarvo-desktop-app.css?url";
import tarvoDesktopCss from "../tarvo-desktop-app/tarvo-desktop.css?url";
import velmoraTemplateCss from "../velmora-template/velmora-template.css?url";

export type RouteName = "crop" | "desktop" | "main";

export function chooseRoute(label: string | undefined, search: string): RouteName {
  const name = label ?? "main";
  if (name.startsWith("crop-") || new URLSearchParams(search).get("window") === "crop") return "crop";
  if (name === "dropzone" || name === "preferences") return "desktop";
  return "main";
}

export interface RouteModules {
  watcherRuntime(): Promise<{ startSavedWatchTasks(bridge: QuorVexBridge): void }>;
  quorvexApp(): Promise<{ QuorvexApp: ComponentType }>;
  desktopApp(): Promise<{ QuorvexDesktopApp: ComponentType }>;
  cropEditorApp(): Promise<{ CropEditorApp: ComponentType }>;
}

export const routeModules: RouteModules = {
  watcherRuntime: () => import("../watcher-runtime/watcher-runtime"),
  quorvexApp: () => import("../quorvex-app/quorvex-app"),
  desktopApp: () => import("../tarvo-desktop-app/tarvo-desktop-app"),
  cropEditorApp: () => import("../crop-editor-app/crop-editor-app"),
};

export type Render = (root: HTMLElement, component: ComponentType) => void;

export const renderRoot: Render = (root, component) => createRoot(root).render(createElement(component));

export interface StartOptions {
  doc: Document;
  bridge: QuorVexBridge | undefined;
  search: string;
  load: Loader;
  modules?: RouteModules;
  render?: Render;
}

// Throws when the document has no root element; otherwise answers the routing's promise,
// which nothing awaits: a screen that cannot load leaves the window empty.
export function startInterface(options: StartOptions): Promise<void> {
  const { doc, bridge, search, load, modules = routeModules, render = renderRoot } = options;
  const root = doc.getElementById("root");
  if (!root) throw new Error("Quorvex renderer root is missing");
  const route = chooseRoute(bridge?.windowLabel, search);

  const run = async () => {
    if (route === "crop") {
      const m = await load({ sheets: [liquidGlassThemeCss, cropEditorCss], module: modules.cropEditorApp });
      render(root, m!.CropEditorApp);
      return;
    }
    if (route === "desktop") {
      const m = await load({
        sheets: [velmoraTemplateCss, liquidGlassThemeCss, tarvoDesktopAppCss, tarvoDesktopCss],
        module: modules.desktopApp,
      });
      render(root, m!.QuorvexDesktopApp);
      return;
    }
    const runtime = await load({ sheets: [], module: modules.watcherRuntime });
    if (bridge) runtime!.startSavedWatchTasks(bridge);
    const m = await load({
      sheets: [velmoraTemplateCss, liquidGlassThemeCss, quorvexAppCss, globalsCss],
      module: modules.quorvexApp,
    });
    await load({ sheets: [studioCss] });
    render(root, m!.QuorvexApp);
  };
  return run();
}
