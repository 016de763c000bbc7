// Keeps the main window's queue and open view in the window's session storage as they
// change, and after a reload by the shell's guard brings them back: the files through the
// import road a drop takes, the rows that had a result compressed again under the current
// settings, and one notice naming what could not come back.
import { pageWasRecovered, recoveryNoticeMs } from "../../index/recovered-mark";
import type { MainShell } from "../shell/main-shell";
import {
  matchRestored,
  maxKeptBytes,
  maxKeptTotal,
  openViewKey,
  queueSnapshotKey,
  readOpenView,
  readSnapshot,
  restoreNotice,
  snapshotPaths,
  takeSnapshot,
  type QueueSnapshot,
} from "./queue-snapshot";
import type { Workspace } from "./workspace";

export interface KeeperDeps {
  storage: Pick<Storage, "getItem" | "setItem">;
  recovered: boolean;
  // The core's copy of a path-less image's bytes; answers its path.
  keepBytes?: (bytes: Uint8Array, name: string) => Promise<unknown>;
}

function pageKeeperDeps(): KeeperDeps {
  const bridge = typeof window === "undefined" ? undefined : window.quorVex;
  return {
    storage: globalThis.sessionStorage,
    recovered: pageWasRecovered(),
    keepBytes: typeof bridge?.cacheImageData === "function" ? (b, n) => bridge.cacheImageData(b, n) : undefined,
  };
}

// Answers the function that ends the keeping.
export function keepQueue(ws: Workspace, shell: MainShell, over: Partial<KeeperDeps> = {}): () => void {
  const deps: KeeperDeps = { ...pageKeeperDeps(), ...over };
  const { storage } = deps;
  const read = (key: string) => {
    try {
      return storage.getItem(key);
    } catch {
      return null;
    }
  };
  const write = (key: string, value: string) => {
    try {
      storage.setItem(key, value);
    } catch {
      // Full or unavailable storage costs only what a later recovery could bring back.
    }
  };
  const saved = deps.recovered ? readSnapshot(read(queueSnapshotKey)) : null;
  const savedView = deps.recovered ? readOpenView(read(openViewKey)) : null;
  let gone = false;
  // Nothing is written until the saved rows are back: a second reload finds them still.
  let restoring = saved !== null && saved.rows.length > 0;

  const kept = new Map<string, { path: string; size: number }>();
  const pending = new Set<string>();
  let reserved = 0;
  const keptTotal = () => [...kept.values()].reduce((n, k) => n + k.size, reserved);
  const paths = () => new Map([...kept].map(([id, k]) => [id, k.path]));

  // Most queue changes are of a row's progress, which changes nothing stored.
  let written: string | null = null;
  const writeSnapshot = () => {
    if (restoring || gone) return;
    const { queue, selectedId } = ws.getState();
    const next = JSON.stringify(takeSnapshot(queue, selectedId, paths()));
    if (next !== written) write(queueSnapshotKey, (written = next));
  };

  const keepPathless = () => {
    const queue = ws.getState().queue;
    const ids = new Set(queue.map((i) => i.id));
    for (const id of kept.keys()) if (!ids.has(id)) kept.delete(id);
    if (!deps.keepBytes) return;
    for (const item of queue) {
      if (item.sourcePath !== undefined || kept.has(item.id) || pending.has(item.id)) continue;
      const size = item.file.size;
      if (size > maxKeptBytes || keptTotal() + size > maxKeptTotal) continue;
      pending.add(item.id);
      reserved += size;
      const keepBytes = deps.keepBytes;
      void item.file
        .arrayBuffer()
        .then((buffer) => keepBytes(new Uint8Array(buffer), item.name))
        .then((path) => {
          if (typeof path === "string" && path !== "" && ws.findItem(item.id)) kept.set(item.id, { path, size });
        })
        .catch(() => {
          // The row is named as lost if a recovery comes.
        })
        .finally(() => {
          pending.delete(item.id);
          reserved -= size;
          writeSnapshot();
        });
    }
  };

  let lastQueue = ws.getState().queue;
  let lastSelected = ws.getState().selectedId;
  const offWorkspace = ws.subscribe(() => {
    const { queue, selectedId } = ws.getState();
    if (queue === lastQueue && selectedId === lastSelected) return;
    const queueChanged = queue !== lastQueue;
    lastQueue = queue;
    lastSelected = selectedId;
    if (queueChanged) keepPathless();
    writeSnapshot();
  });

  let lastView = shell.getState().view;
  const offShell = shell.subscribe(() => {
    const view = shell.getState().view;
    if (view === lastView) return;
    lastView = view;
    write(openViewKey, view);
  });

  if (savedView !== null && savedView !== lastView) shell.setView(savedView);
  else if (!deps.recovered) write(openViewKey, lastView);
  if (restoring && saved) void restore(saved);
  else writeSnapshot();

  async function restore(snapshot: QueueSnapshot) {
    const before = new Set(ws.getState().queue.map((i) => i.id));
    const paths = snapshotPaths(snapshot);
    try {
      if (paths.length > 0) await ws.handleFileDrop({ type: "drop", paths });
    } finally {
      restoring = false;
    }
    if (gone) return;
    const added = ws.getState().queue.filter((i) => !before.has(i.id));
    const match = matchRestored(snapshot, added);
    if (match.selectedId !== undefined) ws.selectItem(match.selectedId);
    writeSnapshot();
    const restored = match.ids.length - match.missing.length;
    const notice = restoreNotice(ws.getState().language, restored, match.missing, snapshot.beyond);
    // As long as the shell's own notice of the reload.
    ws.showNotice(notice.text, notice.tone, recoveryNoticeMs);
    await rebuildResults(match.doneIds);
  }

  // One at a time, as long as the settings stay those the rows are compressed for.
  async function rebuildResults(ids: readonly string[]) {
    const settings = ws.getState().settings;
    for (const id of ids) {
      const item = ws.findItem(id);
      if (gone || ws.getState().settings !== settings || ws.getState().busy) return;
      if (!item || item.outputBlob) continue;
      try {
        const outcome = await ws.compressItem(item, settings);
        if (!gone && ws.getState().settings === settings && ws.findItem(id)) ws.writeResult(item, outcome);
      } catch {
        // The row stays ready; its preview or a batch tells why.
      }
    }
  }

  return () => {
    gone = true;
    offWorkspace();
    offShell();
  };
}
