import { libraryRecord, storedRecords } from "./library-env";
import "fake-indexeddb/auto";
import { IDBFactory } from "fake-indexeddb";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import {
  bulkRemovalIds,
  deleteLibraryRecord,
  deleteLibraryRecords,
  libraryFoldersKey,
  libraryVersion,
  listLibraryRecords,
  loadLibraryFolders,
  moveLibraryRecords,
  putLibraryRecord,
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
    const saved = { getAll: proto.getAll, delete: proto.delete };
    proto.getAll = proto.delete = function () {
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

  it("moves the listed records only, without their display URL", async () => {
    await putLibraryRecord(record("a", 1, { folderId: "f1" }));
    await putLibraryRecord(record("b", 2, { folderId: "f1" }));
    const loaded = (await listLibraryRecords()).map((r) => ({ ...r, previewUrl: "blob:x" }));
    const before = libraryVersion();
    await moveLibraryRecords(loaded, ["b"], "f2");
    expect(libraryVersion()).toBeGreaterThan(before);
    const stored = await storedRecords();
    expect(stored.map((r) => [r.id, r.folderId])).toEqual([
      ["a", "f1"],
      ["b", "f2"],
    ]);
    expect(stored.every((r) => !("previewUrl" in r))).toBe(true);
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
