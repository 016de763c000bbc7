// What each view of the main window shows. A tool's screen takes its slot here when it is
// built; until then its view says so.
import type { ReactNode } from "react";
import type { QuorVexBridge } from "../../index/bridge";
import type { Language } from "../../tarvo-store/tarvo-store";
import { CoverMakerFrame } from "../banner/CoverMakerFrame";
import { LibraryScreen } from "../library/LibraryScreen";
import type { WorkspacePlugin } from "../plugin-list";
import { PluginView } from "../plugins/plugin-view";
import type { WatchTask } from "../compression-settings";
import { BatchRenameTool, type WatchTaskMaker } from "../rename/BatchRenameTool";
import { FormatConverterTool } from "../tools/FormatConverterTool";
import { ResizeTool } from "../tools/ResizeTool";
import type { WatchEditor, WatchEditorState } from "../watcher/watch-tasks";
import { WatcherView } from "../watcher/WatcherView";

export interface ViewContext {
  bridge: QuorVexBridge | undefined;
  language: Language;
  theme: "light" | "dark"; // resolved: "system" follows the system's dark mode
  pickText: <T>(zh: T, en: T) => T;
  showNotice: (text: string, tone?: "success" | "failure") => void;
  plugins: readonly WorkspacePlugin[];
  setView?: (view: string) => void;
  // The page's watch-task editor and its state.
  watch: { editor: WatchEditor; state: WatchEditorState };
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

// The tools turn their settings into a started watch task through the page's editor.
const watchTaskMaker = (c: ViewContext): WatchTaskMaker => (settings, label) =>
  c.watch.editor.createWatchTaskFromTool(settings as Partial<WatchTask>, label);

// Every view but the workspace, which WorkspaceApp draws itself.
export const viewTable: Readonly<Record<string, ViewRenderer>> = {
  banner: (c) => <CoverMakerFrame language={c.language} bridge={c.bridge} />,
  watcher: (c) => (
    <WatcherView state={c.watch.state} editor={c.watch.editor} platform={c.bridge?.platform} language={c.language} />
  ),
  gallery: (c) => (
    <LibraryScreen
      bridge={c.bridge}
      language={c.language}
      pickText={c.pickText}
      showNotice={c.showNotice}
      onWorkspace={() => c.setView?.("workspace")}
    />
  ),
  rename: (c) => <BatchRenameTool bridge={c.bridge} language={c.language} createWatchTaskFromTool={watchTaskMaker(c)} />,
  convert: (c) => <FormatConverterTool bridge={c.bridge} language={c.language} createWatchTaskFromTool={watchTaskMaker(c)} />,
  resize: (c) => <ResizeTool bridge={c.bridge} language={c.language} createWatchTaskFromTool={watchTaskMaker(c)} />,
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
