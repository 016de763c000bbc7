import { describe, expect, it } from "vitest";
import {
  matchRestored,
  maxSnapshotRows,
  readOpenView,
  readSnapshot,
  restoreNotice,
  snapshotPaths,
  takeSnapshot,
  type QueueSnapshot,
} from "../quorvex-app/workspace/queue-snapshot";

const item = (id: string, name: string, sourcePath?: string, status = "ready") => ({ id, name, sourcePath, status });

describe("the queue's snapshot", () => {
  it("keeps each row's file in order, a path-less row by its kept copy, the selection and the results", () => {
    const queue = [item("a", "a.jpg", "/p/a.jpg", "done"), item("b", "clip.png"), item("c", "c.png"), item("d", "d.png", "/p/d.png")];
    const snapshot = takeSnapshot(queue, "d", new Map([["b", "/cache/1/clip.png"]]));
    expect(snapshot).toEqual({
      rows: [
        { path: "/p/a.jpg", name: "a.jpg", done: true },
        { path: "/cache/1/clip.png", name: "clip.png", done: false },
        { name: "c.png", done: false },
        { path: "/p/d.png", name: "d.png", done: false },
      ],
      selected: 3,
      beyond: 0,
    });
    expect(snapshotPaths(snapshot)).toEqual(["/p/a.jpg", "/cache/1/clip.png", "/p/d.png"]);
    expect(takeSnapshot(queue, null, new Map()).selected).toBe(-1);
  });

  it("is bounded in rows, those past the bound counted", () => {
    const queue = Array.from({ length: maxSnapshotRows + 5 }, (_, i) => item(`${i}`, `${i}.png`, `/p/${i}.png`));
    const snapshot = takeSnapshot(queue, `${maxSnapshotRows + 1}`, new Map());
    expect([snapshot.rows.length, snapshot.selected, snapshot.beyond]).toEqual([maxSnapshotRows, -1, 5]);
    expect(readSnapshot(JSON.stringify(snapshot))?.beyond).toBe(5);
    // A longer list read back is cut at the bound too, and what was cut is counted.
    const long = { rows: queue.map((i) => ({ path: i.sourcePath, name: i.name })), selected: 0 };
    expect(readSnapshot(JSON.stringify(long))).toMatchObject({ selected: 0, beyond: 5 });
  });

  it("reads back what it wrote and nothing else", () => {
    const snapshot: QueueSnapshot = { rows: [{ path: "/p/a.jpg", name: "a.jpg", done: true }, { name: "b.png", done: false }], selected: 1, beyond: 0 };
    expect(readSnapshot(JSON.stringify(snapshot))).toEqual(snapshot);
    for (const bad of [null, "", "{", "3", "null", '{"rows":{}}']) expect(readSnapshot(bad)).toBeNull();
    // Bad rows are left out; a selection past the rows is none; a path of the wrong kind is no path.
    expect(
      readSnapshot(JSON.stringify({ rows: [null, { name: "" }, { name: 4 }, { name: "x.png", path: 7, done: "yes" }], selected: 5 })),
    ).toEqual({ rows: [{ name: "x.png", done: false }], selected: -1, beyond: 0 });
    expect(readSnapshot(JSON.stringify({ rows: [{ name: "x.png", path: "/p/" + "a".repeat(5000) }] }))?.rows).toEqual([
      { name: "x.png", done: false },
    ]);
  });

  it("reads back an open view of reasonable length only", () => {
    expect(readOpenView("banner")).toBe("banner");
    expect(readOpenView("plugin:custom-x")).toBe("plugin:custom-x");
    expect(readOpenView(null)).toBeNull();
    expect(readOpenView("")).toBeNull();
    expect(readOpenView("v".repeat(201))).toBeNull();
  });
});

describe("matching the restored items to the rows", () => {
  const snapshot: QueueSnapshot = {
    rows: [
      { path: "/p/a.jpg", name: "a.jpg", done: true },
      { name: "lost.png", done: true },
      { path: "/gone/b.png", name: "b.png", done: false },
      { path: "/link/c.png", name: "c.png", done: true },
    ],
    selected: 3,
    beyond: 0,
  };

  it("pairs by path, then by the file's name, and names the rows that did not come back", () => {
    const match = matchRestored(snapshot, [item("n1", "a.jpg", "/p/a.jpg"), item("n3", "c.png", "/real/c.png")]);
    expect(match).toEqual({ ids: ["n1", undefined, undefined, "n3"], missing: ["lost.png", "b.png"], selectedId: "n3", doneIds: ["n1", "n3"] });
  });

  it("uses each item once", () => {
    const twice: QueueSnapshot = { rows: [{ path: "/x/a.jpg", name: "a.jpg", done: false }, { path: "/y/a.jpg", name: "a.jpg", done: false }], selected: 0, beyond: 0 };
    expect(matchRestored(twice, [item("n", "a.jpg", "/y/a.jpg")]).ids).toEqual([undefined, "n"]);
    expect(matchRestored(twice, [item("n", "a.jpg", "/y/a.jpg")]).selectedId).toBeUndefined();
  });
});

describe("the restore's notice", () => {
  it("says how many came back", () => {
    expect(restoreNotice("zh", 3, [])).toEqual({ text: "已恢复队列中的 3 张图片", tone: "success" });
    expect(restoreNotice("en", 3, [])).toEqual({ text: "Restored the queue's 3 images", tone: "success" });
  });

  it("names what did not, three in full, shortened, and the rest counted", () => {
    expect(restoreNotice("zh", 1, ["a.png", "b.png"])).toEqual({ text: "已恢复 1 张图片，2 张无法恢复：a.png、b.png", tone: "warning" });
    expect(restoreNotice("en", 0, ["a", "b", "c", "d", "e"])).toEqual({
      text: "Restored 0 images; 5 could not be restored: a, b, c and 2 more",
      tone: "failure",
    });
    expect(restoreNotice("en", 2, ["a"], 4).text).toBe("Restored 2 images; 5 could not be restored: a and 4 more");
    const long = `${"x".repeat(60)}.jpg`;
    expect(restoreNotice("zh", 2, [long]).text).toBe(`已恢复 2 张图片，1 张无法恢复：${"x".repeat(20)}…xxx.jpg`);
  });
});
