// The main window's tab items and the views they select.
import { pickLanguageText, type Language } from "../../tarvo-store/tarvo-store";
import { pluginViewFallback } from "../plugin-holding";
import { pluginViewId, type WorkspacePlugin } from "../plugin-list";
import type { TabItem } from "../workspace-tabs";

// The built-in tools' short tab names; the plugin list's own names are longer.
const builtinTabLabels: Readonly<Record<string, string>> = {
  watcher: "文件夹监测",
  rename: "批量命名",
  convert: "格式转换",
  resize: "尺寸与扩图",
  gallery: "图库",
};

export function tabItems(
  plugins: readonly WorkspacePlugin[],
  view: string,
  language: Language,
  watcherRunning: boolean,
  select: (view: string) => void,
): TabItem[] {
  const item = (id: string, label: string, selects: string, visible: boolean): TabItem => ({
    id,
    label,
    active: view === selects,
    visible,
    live: id === "watcher" && watcherRunning,
    select: () => select(selects),
  });
  const zhLabel = (p: WorkspacePlugin) =>
    p.kind === "builtin" && Object.prototype.hasOwnProperty.call(builtinTabLabels, p.id) ? builtinTabLabels[p.id] : p.nameZh;
  return [
    item("workspace", pickLanguageText(language, "工作台", "Workspace"), "workspace", true),
    item("banner", pickLanguageText(language, "封面制作", "Cover maker"), "banner", true),
    ...plugins.map((p) => item(p.id, pickLanguageText(language, zhLabel(p), p.nameEn), pluginViewId(p), p.enabled)),
  ];
}

// Where a tray action takes the window: only "gallery" moves it, and only while the
// library tool is enabled.
export function viewForTrayAction(id: string, view: string, plugins: readonly WorkspacePlugin[]): string {
  if (id !== "gallery") return view;
  return pluginViewFallback("gallery", plugins);
}
