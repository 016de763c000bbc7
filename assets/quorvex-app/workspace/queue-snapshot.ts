// What of the main window's queue outlives a reload of its page by the shell's guard: each
// row's file in order (a pasted image by the copy the core keeps of it), which row was
// selected and which had a result. Bounded; read back only after such a reload.
import { pickLanguageText, type Language } from "../../tarvo-store/tarvo-store";
import { shortName, type ImportNotice } from "./import-notice";

export const queueSnapshotKey = "quorvex.queueSnapshot.v1";
export const openViewKey = "quorvex.openView.v1";
export const maxSnapshotRows = 2000;
const maxPathLength = 4096;
const maxNameLength = 512;
const maxViewLength = 200;
// A row without a file of its own is copied to the core only up to these sizes: each copy
// crosses the bridge once, and they all stay on disk while the queue holds them.
export const maxKeptBytes = 16 << 20;
export const maxKeptTotal = 64 << 20;
// Names given in full in the restore's notice before the rest are only counted.
const namedMissing = 3;

export interface SnapshotRow {
  // Absent when nothing could restore the row (a path-less image over the bounds).
  path?: string;
  name: string;
  done: boolean;
}

export interface QueueSnapshot {
  rows: SnapshotRow[];
  // Index of the selected row, -1 for none.
  selected: number;
  // Rows past the bound, only counted.
  beyond: number;
}

export interface SnapshotItem {
  id: string;
  name: string;
  sourcePath?: string;
  status: string;
}

// `kept` maps the ids of path-less rows to the core's copy of their bytes.
export function takeSnapshot(
  queue: readonly SnapshotItem[],
  selectedId: string | null,
  kept: ReadonlyMap<string, string>,
): QueueSnapshot {
  const bounded = queue.slice(0, maxSnapshotRows);
  const rows = bounded.map((item): SnapshotRow => {
    const path = item.sourcePath ?? kept.get(item.id);
    return { ...(path !== undefined ? { path } : {}), name: item.name, done: item.status === "done" };
  });
  return { rows, selected: bounded.findIndex((i) => i.id === selectedId), beyond: queue.length - rows.length };
}

const text = (value: unknown, limit: number): value is string =>
  typeof value === "string" && value.length > 0 && value.length <= limit;

// Null for anything that is not a snapshot this page wrote; bad rows are left out.
export function readSnapshot(stored: string | null): QueueSnapshot | null {
  if (stored === null) return null;
  let value: unknown;
  try {
    value = JSON.parse(stored);
  } catch {
    return null;
  }
  const { rows, selected, beyond } = (value ?? {}) as { rows?: unknown; selected?: unknown; beyond?: unknown };
  if (!Array.isArray(rows)) return null;
  const kept: SnapshotRow[] = [];
  for (const row of rows.slice(0, maxSnapshotRows) as { path?: unknown; name?: unknown; done?: unknown }[]) {
    if (!row || !text(row.name, maxNameLength)) continue;
    const path = text(row.path, maxPathLength) ? row.path : undefined;
    kept.push({ ...(path !== undefined ? { path } : {}), name: row.name, done: row.done === true });
  }
  const index = Number.isInteger(selected) && (selected as number) < kept.length ? (selected as number) : -1;
  const past = Number.isInteger(beyond) && (beyond as number) > 0 ? (beyond as number) : 0;
  return { rows: kept, selected: index, beyond: past + Math.max(0, rows.length - maxSnapshotRows) };
}

export function readOpenView(stored: string | null): string | null {
  return text(stored, maxViewLength) ? stored : null;
}

// The paths to hand to the import road, in the rows' order.
export const snapshotPaths = (snapshot: QueueSnapshot): string[] =>
  snapshot.rows.flatMap((row) => (row.path !== undefined ? [row.path] : []));

const baseName = (path: string) => path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);

export interface RestoreMatch {
  // Per row, the id of the item that came back for it.
  ids: (string | undefined)[];
  missing: string[];
  selectedId: string | undefined;
  doneIds: string[];
}

// Pairs the rows with the items the import added, each item used once: by path first,
// then (the core may name a path its own way) by the file's name.
export function matchRestored(snapshot: QueueSnapshot, added: readonly SnapshotItem[]): RestoreMatch {
  const free = [...added];
  const ids: (string | undefined)[] = snapshot.rows.map(() => undefined);
  const pass = (same: (item: SnapshotItem, path: string) => boolean) =>
    snapshot.rows.forEach((row, i) => {
      if (row.path === undefined || ids[i] !== undefined) return;
      const at = free.findIndex((item) => same(item, row.path as string));
      if (at >= 0) ids[i] = free.splice(at, 1)[0].id;
    });
  pass((item, path) => item.sourcePath === path);
  pass((item, path) => item.sourcePath !== undefined && baseName(item.sourcePath) === baseName(path));
  return {
    ids,
    missing: snapshot.rows.filter((_, i) => ids[i] === undefined).map((row) => row.name),
    selectedId: snapshot.selected >= 0 ? ids[snapshot.selected] : undefined,
    doneIds: snapshot.rows.flatMap((row, i) => (row.done && ids[i] !== undefined ? [ids[i] as string] : [])),
  };
}

// As an import's notice: a warning when some rows came back, a failure when none did.
// `unnamed` rows did not come back either and are only counted.
export function restoreNotice(language: Language, restored: number, missing: readonly string[], unnamed = 0): ImportNotice {
  const t = (zh: string, en: string) => pickLanguageText(language, zh, en);
  const lost = missing.length + unnamed;
  if (lost === 0) {
    return { text: t(`已恢复队列中的 ${restored} 张图片`, `Restored the queue's ${restored} images`), tone: "success" };
  }
  const named = missing.slice(0, namedMissing).map((name) => shortName(name));
  const rest = lost - named.length;
  const list = named.join(t("、", ", ")) + (rest > 0 ? t(` 等另外 ${rest} 张`, ` and ${rest} more`) : "");
  return {
    text: t(
      `已恢复 ${restored} 张图片，${lost} 张无法恢复：${list}`,
      `Restored ${restored} images; ${lost} could not be restored: ${list}`,
    ),
    tone: restored > 0 ? "warning" : "failure",
  };
}
