// The main window's copy of the workspace plugin list: loaded at start, written back after
// the load and after every change (which tells the window's other parts), reloaded when
// another window wrote it.
import { useEffect, useRef, useState, type Dispatch, type SetStateAction } from "react";
import {
  builtinPlugins,
  loadWorkspacePlugins,
  pluginViewId,
  saveWorkspacePlugins,
  workspacePluginsKey,
  type WorkspacePlugin,
} from "./plugin-list";

function storedText(): string | null {
  try {
    return localStorage.getItem(workspacePluginsKey);
  } catch {
    return null;
  }
}

export function useWorkspacePlugins(): [WorkspacePlugin[], Dispatch<SetStateAction<WorkspacePlugin[]>>] {
  // What the key held when the list was read. Another window may write it before this one's
  // first write-back (and before its storage listener exists): that list is taken, not
  // overwritten with the older one.
  const readFrom = useRef<{ text: string | null } | null>(null);
  const [plugins, setPlugins] = useState<WorkspacePlugin[]>(() => {
    readFrom.current = { text: storedText() };
    return loadWorkspacePlugins();
  });
  useEffect(() => {
    const read = readFrom.current;
    readFrom.current = null;
    if (read !== null && storedText() !== read.text) {
      setPlugins(loadWorkspacePlugins());
      return;
    }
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
