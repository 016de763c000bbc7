// The list of workspace plugins: the five built-in tools, off until enabled, and the
// user's own pages. The main window and the preferences window read and write it.
import { isRecord } from "../tarvo-store/tarvo-store";

export const workspacePluginsKey = "quorvex.workspacePlugins.v2";
export const legacyWorkspacePluginsKey = "quorvex.workspacePlugins.v1";
export const pluginsChangedEvent = "quorvex:plugins-changed";

export interface WorkspacePlugin {
  id: string;
  nameZh: string;
  nameEn: string;
  kind: "builtin" | "html" | "url";
  enabled: boolean;
  source?: string;
  url?: string;
}

const builtinNames: readonly [string, string, string][] = [
  ["watcher", "文件夹监测", "Folder watch"],
  ["rename", "图片批量重命名", "Batch image rename"],
  ["convert", "格式转换", "Format converter"],
  ["resize", "尺寸调整与扩图", "Resize & enlarge"],
  ["gallery", "图库", "Library"],
];
const builtinIds = new Set(builtinNames.map(([id]) => id));

export function builtinPlugins(): WorkspacePlugin[] {
  return builtinNames.map(([id, nameZh, nameEn]) => ({ id, nameZh, nameEn, kind: "builtin", enabled: false }));
}

// The stored list under `key`: undefined when the key is missing, null when unreadable.
function readList(storage: Pick<Storage, "getItem">, key: string): unknown[] | null | undefined {
  let text: string | null;
  try {
    text = storage.getItem(key);
  } catch {
    return null;
  }
  if (text === null) return undefined;
  try {
    const value: unknown = JSON.parse(text);
    return Array.isArray(value) ? value : [];
  } catch {
    return null;
  }
}

// The usable entries of a stored list: objects with a text id, the first of each id; a
// built-in entry only with a known id. An entry with a built-in id is the built-in's,
// whatever its kind says: it gives the built-in its flag and place, never a page.
function usableEntries(list: unknown[]): Record<string, unknown>[] {
  const seen = new Set<string>();
  return list.filter((entry): entry is Record<string, unknown> => {
    if (!isRecord(entry) || typeof entry.id !== "string" || seen.has(entry.id)) return false;
    seen.add(entry.id);
    return builtinIds.has(entry.id) || entry.kind !== "builtin";
  });
}

export function loadWorkspacePlugins(storage: Pick<Storage, "getItem"> = localStorage): WorkspacePlugin[] {
  const newer = readList(storage, workspacePluginsKey);
  // The older list counts only while the newer key has never been written.
  const read = newer === undefined ? (readList(storage, legacyWorkspacePluginsKey) ?? null) : newer;
  if (read === null) return builtinPlugins();
  const entries = usableEntries(read);
  // The built-in flags come from the list that was read, so a list only ever written by
  // an older version keeps them when it moves to the newer key.
  const isBuiltin = (e: Record<string, unknown>) => builtinIds.has(e.id as string);
  const enabled = new Set(entries.filter((e) => isBuiltin(e) && e.enabled === true).map((e) => e.id));
  const builtins = builtinPlugins().map((p) => ({ ...p, enabled: enabled.has(p.id) }));
  const own = entries.filter((e) => !isBuiltin(e)) as unknown as WorkspacePlugin[];
  const position = new Map(newer === undefined ? [] : entries.map((e, index) => [e.id as string, index]));
  const at = (p: WorkspacePlugin) => position.get(p.id) ?? 999;
  return [...builtins, ...own].sort((a, b) => at(a) - at(b));
}

export function saveWorkspacePlugins(list: WorkspacePlugin[], target: Window = window): void {
  try {
    target.localStorage.setItem(workspacePluginsKey, JSON.stringify(list));
  } catch (error) {
    console.warn("Could not persist Quorvex plugins", error);
  }
  target.dispatchEvent(new Event(pluginsChangedEvent));
}

export function pluginViewId(plugin: Pick<WorkspacePlugin, "id" | "kind">): string {
  return plugin.kind === "builtin" ? plugin.id : `plugin:${plugin.id}`;
}
