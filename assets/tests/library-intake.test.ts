import { storedRecords } from "./library-env";
import "fake-indexeddb/auto";
import { IDBFactory } from "fake-indexeddb";
import { beforeEach, describe, expect, it } from "vitest";
import { createBridge } from "../index/bridge";
import { libraryVersion, takeWatcherResult } from "../quorvex-app/library/library-store";
import { FakeShell } from "./fake-shell";

const output = "/w/out/a.webp";
const success = (extra: object = {}) => ({ type: "success", output, time: 1700000000000, originalBytes: 0, outputBytes: 0, ...extra });

function setUp() {
  const shell = new FakeShell();
  const bridge = createBridge(shell, { userAgent: "X11", storage: localStorage });
  return { shell, bridge };
}

beforeEach(() => {
  globalThis.indexedDB = new IDBFactory();
  localStorage.clear();
});

describe("watcher intake", () => {
  it("stores one record per written file, the later event winning", async () => {
    const { shell, bridge } = setUp();
    shell.answer("read_images_from_paths", [
      { name: "a.webp", type: "image/webp", path: output, data: "UklGRg==", width: 1, height: 1 },
    ]);
    await takeWatcherResult(success(), bridge);
    await takeWatcherResult(success({ time: 1700000001000 }), bridge);
    const records = await storedRecords();
    expect(records.map((r) => [r.id, r.createdAt, r.originalBytes, r.outputBytes, r.mimeType, r.outputPath])).toEqual([
      ["watcher:/w/out/a.webp", 1700000001000, 4, 4, "image/webp", "/w/out/a.webp"],
    ]);
    expect(new TextDecoder().decode(await records[0].blob.arrayBuffer())).toBe("RIFF");
    expect(shell.calls.filter((c) => c.name === "read_images_from_paths").map((c) => c.args)).toEqual([
      '{"paths":["/w/out/a.webp"],"byAddress":true}',
      '{"paths":["/w/out/a.webp"],"byAddress":true}',
    ]);
  });

  it("keeps the event's sizes, types the preview as webp and takes the type from the name", async () => {
    const { shell, bridge } = setUp();
    shell.answer("read_images_from_paths", [
      { name: "b.png", path: "/w/b.png", data: "UklGRg==", previewData: "AAE=", width: 3, height: 2 },
    ]);
    await takeWatcherResult(success({ output: "/w/b.png", originalBytes: 900, outputBytes: 300 }), bridge);
    const [r] = await storedRecords();
    expect([r.originalBytes, r.outputBytes, r.mimeType, r.width, r.height, r.name]).toEqual([900, 300, "image/png", 3, 2, "b.png"]);
    expect(r.previewBlob?.type).toBe("image/webp");
    expect(r.folderId).toBe("");
  });

  it("decodes a payload without a size, and drops it silently when that fails", async () => {
    const { shell, bridge } = setUp();
    shell.answer("read_images_from_paths", [{ name: "a.webp", type: "image/webp", path: output, data: "UklGRg==" }]);
    await takeWatcherResult(success(), bridge, async () => ({ width: 7, height: 5 }));
    expect((await storedRecords()).map((r) => [r.width, r.height])).toEqual([[7, 5]]);
    globalThis.indexedDB = new IDBFactory();
    await takeWatcherResult(success(), bridge, async () => {
      throw new Error("undecodable");
    });
    expect(await storedRecords()).toEqual([]);
  });

  it.each([
    ["an error event", { type: "error", output, time: 1 }],
    ["a success without output", { type: "success", time: 1 }],
    ["no event at all", null],
  ])("%s reads nothing", async (_label, event) => {
    const { shell, bridge } = setUp();
    await takeWatcherResult(event, bridge);
    expect(shell.calls).toEqual([]);
  });

  it.each([
    ["a rejected read", (s: FakeShell) => s.reject("read_images_from_paths", "gone")],
    ["an empty answer", (s: FakeShell) => s.answer("read_images_from_paths", [])],
  ])("%s stores nothing and raises nothing", async (_label, script) => {
    const { shell, bridge } = setUp();
    script(shell);
    const before = libraryVersion();
    await expect(takeWatcherResult(success(), bridge)).resolves.toBeUndefined();
    expect(libraryVersion()).toBe(before);
    expect(await storedRecords()).toEqual([]);
  });
});
