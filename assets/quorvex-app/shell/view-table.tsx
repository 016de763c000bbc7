// What each view of the main window shows. A tool's screen takes its slot here when it is
// built; until then its view says so.
import type { ReactNode } from "react";
import type { QuorVexBridge } from "../../index/bridge";
import type { Language } from "../../tarvo-store/tarvo-store";
import { CoverMakerFrame } from "../banner/CoverMakerFrame";
import type { WorkspacePlugin } from "../plugin-list";
import { PluginView } from "../plugins/plugin-view";
import { BatchRenameTool, type WatchTaskMaker } from "../rename/BatchRenameTool";
import { FormatConverterTool } from "../tools/FormatConverterTool";
import { ResizeTool } from "../tools/ResizeTool";

export interface ViewContext {
  bridge: QuorVexBridge | undefined;
  language: Language;
  theme: "light" | "dark"; // resolved: "system" follows the system's dark mode
  pickText: <T>(zh: T, en: T) => T;
  showNotice: (text: string) => void;
  plugins: readonly WorkspacePlugin[];
  // Turns a tool's settings into a started folder-watch task, once the watch editor offers it.
  createWatchTaskFromTool?: WatchTaskMaker;
}

function NotBuilt({ pickText }: Pick<ViewContext, "pickText">) {
  return (
    <div className="shell-view-pending">
      <p>{pickText("此视图尚未构建", "This view is not built yet")}</p>
    </div>
  );
}

type ViewRenderer = (context: ViewContext) => ReactNode;

const notBuilt: ViewRenderer = (c) => <NotBuilt pickText={c.pickText} />;

// Every view but the workspace, which WorkspaceApp draws itself.
export const viewTable: Readonly<Record<string, ViewRenderer>> = {
  banner: (c) => <CoverMakerFrame language={c.language} bridge={c.bridge} />,
  watcher: notBuilt,
  gallery: notBuilt,
  rename: (c) => <BatchRenameTool bridge={c.bridge} language={c.language} createWatchTaskFromTool={c.createWatchTaskFromTool} />,
  convert: (c) => <FormatConverterTool bridge={c.bridge} language={c.language} createWatchTaskFromTool={c.createWatchTaskFromTool} />,
  resize: (c) => <ResizeTool bridge={c.bridge} language={c.language} createWatchTaskFromTool={c.createWatchTaskFromTool} />,
};

// A user plugin's page, given its id.
export const pluginView = (id: string, context: ViewContext): ReactNode => {
  const plugin = context.plugins.find((p) => p.id === id && p.kind !== "builtin" && p.enabled);
  if (!plugin) return null; // the window falls back to the workspace
  return <PluginView key={id} plugin={plugin} bridge={context.bridge} language={context.language} theme={context.theme} />;
};

export function renderView(view: string, context: ViewContext): ReactNode {
  if (view.startsWith("plugin:")) return pluginView(view.slice("plugin:".length), context);
  const render = Object.prototype.hasOwnProperty.call(viewTable, view) ? viewTable[view] : notBuilt;
  return render(context);
}

// The conversion and resize tools take file drops themselves.
export const viewTakesFileDrops = (view: string) => view !== "convert" && view !== "resize";
