// The main window's copy of the workspace plugin list: loaded at start, written back after
// the load and after every change (which tells the window's other parts), reloaded when
// another window wrote it.
import { useEffect, useState, type Dispatch, type SetStateAction } from "react";
import {
  builtinPlugins,
  loadWorkspacePlugins,
  pluginViewId,
  saveWorkspacePlugins,
  workspacePluginsKey,
  type WorkspacePlugin,
} from "./plugin-list";

export function useWorkspacePlugins(): [WorkspacePlugin[], Dispatch<SetStateAction<WorkspacePlugin[]>>] {
  const [plugins, setPlugins] = useState<WorkspacePlugin[]>(() => loadWorkspacePlugins());
  useEffect(() => {
    saveWorkspacePlugins(plugins);
  }, [plugins]);
  useEffect(() => {
    const onStorage = (e: StorageEvent) => {
      if (e.key === null || e.key === workspacePluginsKey) setPlugins(loadWorkspacePlugins());
    };
    window.addEventListener("storage", onStorage);
    return () => window.removeEventListener("storage", onStorage);
  }, []);
  return [plugins, setPlugins];
}

const builtinIds = new Set(builtinPlugins().map((p) => p.id));

// The view to show for `view` now: the workspace when it belongs to no enabled plugin.
export function pluginViewFallback(view: string, plugins: readonly WorkspacePlugin[]): string {
  if (!view.startsWith("plugin:") && !builtinIds.has(view)) return view;
  return plugins.some((p) => p.enabled && pluginViewId(p) === view) ? view : "workspace";
}
