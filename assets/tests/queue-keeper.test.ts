import { afterEach, describe, expect, it, vi } from "vitest";
import type { MainShell } from "../quorvex-app/shell/main-shell";
import { keepQueue } from "../quorvex-app/workspace/queue-keeper";
import { openViewKey, queueSnapshotKey, readSnapshot } from "../quorvex-app/workspace/queue-snapshot";
import { entry, png, setUp } from "./workspace-fixture";

// Only what the keeper reads of the shell: the view and its changes.
function viewShell(view = "workspace") {
  const listeners = new Set<() => void>();
  let state = { view };
  const shell = {
    getState: () => state,
    subscribe: (l: () => void) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    setView: (next: string) => {
      state = { view: next };
      for (const l of [...listeners]) l();
    },
  };
  return shell as unknown as MainShell & typeof shell;
}

const entryAnswer = (entries: object[], failures: object[] = []) => ({ entries, failures });

const snapshot = () => readSnapshot(sessionStorage.getItem(queueSnapshotKey));

afterEach(() => {
  sessionStorage.clear();
  localStorage.clear();
});

describe("keeping the queue", () => {
  it("writes the rows as the queue changes and keeps a copy of a path-less image's bytes", async () => {
    const { ws, shell: core } = setUp();
    const view = viewShell();
    const keepBytes = vi.fn(async (bytes: Uint8Array, name: string) => `/cache/1/${name}:${bytes.length}`);
    const stop = keepQueue(ws, view, { storage: sessionStorage, recovered: false, keepBytes });
    expect(snapshot()).toEqual({ rows: [], selected: -1, beyond: 0 });
    core.answer("read_image_entries_from_paths", entryAnswer([entry]));
    await ws.handleFileDrop({ type: "drop", paths: ["/p/a.png"] });
    await ws.importImageFiles([png("clip.png", [1, 2, 3, 4])]);
    await vi.waitFor(() => expect(snapshot()?.rows).toHaveLength(2));
    await vi.waitFor(() =>
      expect(snapshot()).toEqual({
        rows: [
          { path: "/p/a.png", name: "a.png", done: false },
          { path: "/cache/1/clip.png:4", name: "clip.png", done: false },
        ],
        selected: 0,
        beyond: 0,
      }),
    );
    expect(keepBytes).toHaveBeenCalledTimes(1);
    view.setView("banner");
    expect(sessionStorage.getItem(openViewKey)).toBe("banner");
    ws.removeQueueItem(ws.getState().queue[0].id);
    expect(snapshot()?.rows.map((r) => r.name)).toEqual(["clip.png"]);
    stop();
    ws.clearQueue();
    expect(snapshot()?.rows).toHaveLength(1);
  });

  it("keeps no copy past the size bound: such a row has nothing to restore it from", async () => {
    const { ws } = setUp();
    const keepBytes = vi.fn(async () => "/cache/x.png");
    keepQueue(ws, viewShell(), { storage: sessionStorage, recovered: false, keepBytes });
    const big = png("big.png");
    Object.defineProperty(big, "size", { value: 17 << 20 });
    await ws.importImageFiles([big]);
    expect(keepBytes).not.toHaveBeenCalled();
    expect(snapshot()).toEqual({ rows: [{ name: "big.png", done: false }], selected: 0, beyond: 0 });
  });

  it("on a start that is no recovery restores nothing and writes the new state over the old", () => {
    sessionStorage.setItem(queueSnapshotKey, JSON.stringify({ rows: [{ path: "/p/a.png", name: "a.png", done: false }], selected: 0 }));
    sessionStorage.setItem(openViewKey, "banner");
    const { ws, shell: core } = setUp();
    const view = viewShell();
    keepQueue(ws, view, { storage: sessionStorage, recovered: false });
    expect(core.calls.some((c) => c.name === "read_image_entries_from_paths")).toBe(false);
    expect(view.getState().view).toBe("workspace");
    expect(snapshot()?.rows).toEqual([]);
    expect(sessionStorage.getItem(openViewKey)).toBe("workspace");
  });
});

describe("after a recovery", () => {
  const saved = {
    rows: [
      { path: "/p/a.png", name: "a.png", done: false },
      { name: "lost.png", done: false },
      { path: "/p/gone.png", name: "gone.png", done: false },
      { path: "/p/b.png", name: "b.png", done: true },
    ],
    selected: 3,
    beyond: 0,
  };

  it("brings the rows back through the drop's road, the selection and the view, and names what did not come back", async () => {
    sessionStorage.setItem(queueSnapshotKey, JSON.stringify(saved));
    sessionStorage.setItem(openViewKey, "banner");
    const compressQueueItem = vi.fn(async (item: { file: File }) => ({ blob: new Blob([new Uint8Array(2)], { type: "image/png" }), width: 1, height: 1, item }));
    const { ws, shell: core, notices } = setUp({ compressQueueItem: compressQueueItem as never });
    // The core names the file it could not read.
    core.answer(
      "read_image_entries_from_paths",
      entryAnswer([entry, { ...entry, name: "b.png", path: "/p/b.png" }], [{ name: "gone.png", path: "/p/gone.png", error: "No such file" }]),
    );
    const view = viewShell();
    keepQueue(ws, view, { storage: sessionStorage, recovered: true });
    expect(view.getState().view).toBe("banner");
    // Until the rows are back the saved snapshot stays as it was.
    expect(snapshot()).toEqual(saved);
    await vi.waitFor(() => expect(notices.at(-1)).toBe("已恢复 2 张图片，2 张无法恢复：lost.png、gone.png"));
    expect(ws.getState().noticeTone).toBe("warning");
    expect(core.calls.filter((c) => c.name === "read_image_entries_from_paths").map((c) => c.args)).toEqual([
      `{"paths":["/p/a.png","/p/gone.png","/p/b.png"]}`,
    ]);
    const queue = ws.getState().queue;
    expect(queue.map((i) => i.name)).toEqual(["a.png", "b.png"]);
    expect(ws.getState().selectedId).toBe(queue[1].id);
    // The row that had a result has one again, made under the current settings.
    await vi.waitFor(() => expect(ws.findItem(queue[1].id)?.status).toBe("done"));
    expect(compressQueueItem.mock.calls.some(([item, settings]) => (item as { name: string }).name === "b.png" && settings === ws.getState().settings)).toBe(true);
    expect(snapshot()?.rows.map((r) => r.name)).toEqual(["a.png", "b.png"]);
  });
});
