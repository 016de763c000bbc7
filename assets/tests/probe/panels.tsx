// Mounts one of the interface's panels on the probe page, for checks in the real window.
// A prop given as the text "log" becomes a recorder of its calls.
import { createElement, type ComponentType } from "react";
import { createRoot } from "react-dom/client";
import { AppearanceMenu } from "../../quorvex-app/appearance-menu";
import { CoverMakerFrame } from "../../quorvex-app/banner/CoverMakerFrame";
import { StudioWelcome } from "../../quorvex-app/studio-welcome";
import { WorkspaceTabs } from "../../quorvex-app/workspace-tabs";
import { pickLanguageText } from "../../tarvo-store/tarvo-store";
import { BatchPerformancePanel } from "../../velmora-template/batch-performance-panel";
import { ClipboardSourceControls } from "../../velmora-template/clipboard-source-controls";
import { UpdateButton } from "../../velmora-template/update-button";
import "../../velmora-template/velmora-template.css";
import "../../liquid-glass-theme/liquid-glass-theme.css";
import "../../quorvex-app/quorvex-app.css";
import "../../quorvex-app/globals.css";
import "../../quorvex-app/studio.css";

type Props = Record<string, unknown>;

// The names are the components' own.
export const panels: Record<string, ComponentType<never>> = {
  WorkspaceTabs,
  AppearanceMenu,
  StudioWelcome,
  BatchPerformancePanel,
  UpdateButton,
  ClipboardSourceControls,
  CoverMakerFrame,
};

export const log: unknown[][] = [];

const recorder =
  (name: string) =>
  (...args: unknown[]) => {
    log.push([name, ...args]);
  };

function shape(name: string, given: Props): Props {
  const props: Props = {};
  for (const [key, value] of Object.entries(given)) {
    if (value === "log") props[key] = recorder(key);
    else if (key === "readMemory" && value === "bridge") props[key] = () => window.quorVex!.getSystemMemory();
    else if (key === "bridge" && value === "bridge") props[key] = window.quorVex;
    else if (key === "items" && Array.isArray(value)) {
      props[key] = value.map((item: Props) =>
        item.select === "log" ? { ...item, select: () => log.push(["select", item.id]) } : item,
      );
    } else props[key] = value;
  }
  if (name === "UpdateButton" && typeof props.t !== "function") {
    const language = typeof given.language === "string" ? given.language : "zh";
    props.t = (zh: string, en: string) => pickLanguageText(language, zh, en);
  }
  return props;
}

// Renders the panel into a new container of the page and answers that container's id.
export function mountPanel(name: string, given: Props = {}): string {
  const component = panels[name];
  if (!component) throw new Error(`no panel named ${name}`);
  const container = document.createElement("section");
  container.className = "probe-panel";
  container.id = `panel-${document.querySelectorAll(".probe-panel").length + 1}`;
  container.dataset.panel = name;
  (document.getElementById("panels") ?? document.body).append(container);
  createRoot(container).render(createElement(component, shape(name, given) as never));
  return container.id;
}
