import { libraryRecord, storedRecords } from "./library-env";
import "fake-indexeddb/auto";
import { IDBFactory, IDBObjectStore } from "fake-indexeddb";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  bulkRemovalIds,
  deleteLibraryRecord,
  deleteLibraryRecords,
  libraryFoldersKey,
  libraryVersion,
  listLibraryRecords,
  listLibrarySummaries,
  loadLibraryFolders,
  moveLibraryRecords,
  putLibraryRecord,
  readLibraryRecords,
  saveLibraryFolders,
  type LibraryRecord,
} from "../quorvex-app/library/library-store";

const record = (id: string, createdAt: number, extra: Partial<LibraryRecord> = {}): LibraryRecord =>
  libraryRecord(id, createdAt, {
    blob: new Blob([new Uint8Array([id.charCodeAt(0), createdAt])], { type: "image/webp" }),
    ...extra,
  });

beforeEach(() => {
  globalThis.indexedDB = new IDBFactory();
  localStorage.clear();
});
afterEach(() => {
  localStorage.clear();
});

describe("listing and deleting", () => {
  it("lists newest first with each record's bytes and type", async () => {
    for (const [id, t] of [["a", 1], ["c", 3], ["b", 2]] as const) await putLibraryRecord(record(id, t));
    const listed = await listLibraryRecords();
    expect(listed.map((r) => r.id)).toEqual(["c", "b", "a"]);
    for (const r of listed) {
      expect(r.blob.type).toBe("image/webp");
      expect([...new Uint8Array(await r.blob.arrayBuffer())]).toEqual([r.id.charCodeAt(0), r.createdAt]);
    }
  });

  it("deletes one record and raises the counter", async () => {
    await putLibraryRecord(record("a", 1));
    await putLibraryRecord(record("b", 2));
    const before = libraryVersion();
    await deleteLibraryRecord("a");
    expect(libraryVersion()).toBe(before + 1);
    expect((await storedRecords()).map((r) => r.id)).toEqual(["b"]);
  });

  it("removes nothing and raises nothing for an empty list", async () => {
    await putLibraryRecord(record("a", 1));
    const before = libraryVersion();
    await deleteLibraryRecords([]);
    expect(libraryVersion()).toBe(before);
    expect((await storedRecords()).length).toBe(1);
  });

  it("removes several in one transaction", async () => {
    for (const [id, t] of [["a", 1], ["b", 2], ["c", 3]] as const) await putLibraryRecord(record(id, t));
    const factory = globalThis.indexedDB;
    let transactions = 0;
    const realOpen = factory.open.bind(factory);
    factory.open = ((name: string, v?: number) => {
      const req = realOpen(name, v);
      req.addEventListener("success", () => {
        const db = req.result;
        const realTx = db.transaction.bind(db);
        db.transaction = ((...args: Parameters<IDBDatabase["transaction"]>) => {
          transactions++;
          return realTx(...args);
        }) as IDBDatabase["transaction"];
      });
      return req;
    }) as IDBFactory["open"];
    const before = libraryVersion();
    await deleteLibraryRecords(["a", "b"]);
    factory.open = realOpen as IDBFactory["open"];
    expect(transactions).toBe(1);
    expect(libraryVersion()).toBe(before + 1);
    expect((await storedRecords()).map((r) => r.id)).toEqual(["c"]);
  });

  it.each([
    ["list", () => listLibraryRecords(), "图库读取失败"],
    ["delete", () => deleteLibraryRecord("a"), "图库删除失败"],
    ["bulk delete", () => deleteLibraryRecords(["a"]), "图库批量删除失败"],
  ])("a failing %s gives its text", async (_label, run, text) => {
    await putLibraryRecord(record("a", 1));
    const proto = IDBObjectStore.prototype;
    const saved = { get: proto.get, getAll: proto.getAll, delete: proto.delete };
    proto.get = proto.getAll = proto.delete = function () {
      throw new DOMException("broken", "InvalidStateError");
    } as never;
    try {
      await expect(run()).rejects.toThrow(text);
    } finally {
      Object.assign(proto, saved);
    }
  });

  it("an unopenable database gives the read text", async () => {
    globalThis.indexedDB = undefined as unknown as IDBFactory;
    await expect(listLibraryRecords()).rejects.toThrow("图库读取失败");
  });
});

describe("folders", () => {
  it("saves normalised folders and reads them back", () => {
    saveLibraryFolders({ folders: [{ id: "f1", name: " Trips " }, { id: "", name: "x" }], defaultFolderId: "gone" });
    expect(JSON.parse(localStorage.getItem(libraryFoldersKey)!)).toEqual({
      folders: [{ id: "f1", name: "Trips" }],
      defaultFolderId: "",
    });
    expect(loadLibraryFolders().folders).toEqual([{ id: "f1", name: "Trips" }]);
  });

  it("moves the listed records only, writing their summaries and leaving their bytes", async () => {
    await putLibraryRecord(record("a", 1, { folderId: "f1" }));
    await putLibraryRecord(record("b", 2, { folderId: "f1" }));
    const put = vi.spyOn(IDBObjectStore.prototype, "put");
    const before = libraryVersion();
    await moveLibraryRecords(["b", "gone"], "f2");
    expect(libraryVersion()).toBeGreaterThan(before);
    expect(put.mock.contexts.map((store) => (store as IDBObjectStore).name)).toEqual(["catalog"]);
    put.mockRestore();
    const stored = await storedRecords();
    expect(stored.map((r) => [r.id, r.folderId])).toEqual([
      ["a", "f1"],
      ["b", "f2"],
    ]);
    const whole = await listLibraryRecords();
    expect(whole.map((r) => [r.id, r.folderId])).toEqual([
      ["b", "f2"],
      ["a", "f1"],
    ]);
    expect([...new Uint8Array(await whole[0].blob.arrayBuffer())]).toEqual(["b".charCodeAt(0), 2]);
  });
});

describe("bulk removal ranges", () => {
  const now = 100 * 86_400_000;
  const day = 86_400_000;
  const records = [
    record("fresh", now - 3_600_000),
    record("oneday", now - day),
    record("week", now - 7 * day),
    record("month", now - 30 * day),
    record("old", now - 40 * day),
  ];
  it.each([
    ["selected", ["week", "nope"], ["week"]],
    ["day", [], ["oneday", "week", "month", "old"]],
    ["week", [], ["week", "month", "old"]],
    ["month", [], ["month", "old"]],
    ["all", [], ["fresh", "oneday", "week", "month", "old"]],
  ] as const)("%s", (range, checked, ids) => {
    expect(bulkRemovalIds(records, range, checked, now)).toEqual(ids);
  });
});

// A database as the builds before the summaries left it: version 1, the full records alone.
async function writeVersionOne(records: object[], stores = ["images"]) {
  const db = await new Promise<IDBDatabase>((resolve, reject) => {
    const open = indexedDB.open("quorvex-gallery", 1);
    open.onupgradeneeded = () => {
      for (const name of stores) open.result.createObjectStore(name, { keyPath: "id" });
    };
    open.onsuccess = () => resolve(open.result);
    open.onerror = () => reject(open.error);
  });
  if (records.length > 0)
    await new Promise((resolve, reject) => {
      const tx = db.transaction("images", "readwrite");
      for (const r of records) tx.objectStore("images").put(r);
      tx.oncomplete = resolve;
      tx.onerror = () => reject(tx.error);
    });
  db.close();
}

const bytesOf = async (blob: Blob | undefined) => (blob ? [...new Uint8Array(await blob.arrayBuffer())] : null);

describe("the upgrade of a library written before the summaries", () => {
  it("keeps every record, bytes and all, and gives each its summary", async () => {
    const old = [
      record("a", 3, { folderId: "f1", remoteUrl: "https://x/a", outputPath: "/out/a.webp" }),
      record("b", 1, { previewBlob: new Blob([new Uint8Array([7, 7])], { type: "image/png" }) }),
      { ...record("watcher:/w/c.png", 2), folderId: undefined },
    ];
    await writeVersionOne(old);
    const summaries = await listLibrarySummaries();
    expect(summaries.map((s) => s.id)).toEqual(["a", "watcher:/w/c.png", "b"]);
    expect(summaries.some((s) => "blob" in s || "previewBlob" in s)).toBe(false);
    expect(summaries[0]).toMatchObject({ folderId: "f1", remoteUrl: "https://x/a", outputPath: "/out/a.webp", name: "a.webp" });
    const whole = await listLibraryRecords();
    expect(await Promise.all(whole.map(async (r) => [r.id, await bytesOf(r.blob), await bytesOf(r.previewBlob)]))).toEqual([
      ["a", ["a".charCodeAt(0), 3], null],
      ["watcher:/w/c.png", ["w".charCodeAt(0), 2], null],
      ["b", ["b".charCodeAt(0), 1], [7, 7]],
    ]);
    // And the upgraded library goes on as any other: the old record without a folder keeps none.
    await putLibraryRecord({ ...record("watcher:/w/c.png", 4), folderId: undefined });
    expect((await storedRecords()).map((r) => [r.id, r.folderId ?? ""])).toEqual([
      ["a", "f1"],
      ["b", ""],
      ["watcher:/w/c.png", ""],
    ]);
  });

  it.each([
    ["empty", ["images"]],
    ["without its store", []],
  ])("an %s old database upgrades to an empty library", async (_label, stores) => {
    await writeVersionOne([], stores);
    expect(await listLibrarySummaries()).toEqual([]);
    await putLibraryRecord(record("a", 1));
    expect((await listLibrarySummaries()).map((s) => s.id)).toEqual(["a"]);
  });
});

describe("reading without the images", () => {
  // The stores each request of the test touched, by kind.
  function watchReads() {
    const proto = IDBObjectStore.prototype;
    const spies = (["get", "getAll", "openCursor"] as const).map((name) => [name, vi.spyOn(proto, name)] as const);
    return {
      touched: () =>
        Object.fromEntries(
          spies.map(([name, spy]) => [name, spy.mock.contexts.map((store) => (store as IDBObjectStore).name)]),
        ),
      stop: () => spies.forEach(([, spy]) => spy.mockRestore()),
    };
  }

  it("lists every summary newest first from the catalog alone", async () => {
    for (const [id, t] of [["a", 1], ["c", 3], ["b", 2]] as const) await putLibraryRecord(record(id, t));
    const reads = watchReads();
    const listed = await listLibrarySummaries();
    const touched = reads.touched();
    reads.stop();
    expect(listed.map((r) => r.id)).toEqual(["c", "b", "a"]);
    expect(touched).toEqual({ get: ["catalog"], getAll: [], openCursor: [] });
  });

  it("reads the listed records whole, leaving out those gone, with their summaries' fields", async () => {
    for (const [id, t] of [["a", 1], ["b", 2], ["c", 3]] as const) await putLibraryRecord(record(id, t));
    await moveLibraryRecords(["b"], "f9");
    const reads = watchReads();
    const read = await readLibraryRecords(["b", "gone", "c", "b"]);
    const touched = reads.touched();
    reads.stop();
    expect([...read.keys()]).toEqual(["b", "c"]);
    expect(read.get("b")!.folderId).toBe("f9");
    expect(await bytesOf(read.get("c")!.blob)).toEqual(["c".charCodeAt(0), 3]);
    expect(touched.get.sort()).toEqual(["catalog", "images", "images", "images"]);
    expect(await readLibraryRecords([])).toEqual(new Map());
  });
});
