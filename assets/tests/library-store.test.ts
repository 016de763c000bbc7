import { storeAsIs, storedRecords } from "./library-env";
import "fake-indexeddb/auto";
import { IDBFactory, IDBObjectStore } from "fake-indexeddb";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createBridge } from "../index/bridge";
import { currentUploadTarget, setUploadTarget, defaultUploadSettings } from "../quorvex-app/compression-settings";
import {
  libraryFoldersKey,
  libraryVersion,
  loadLibraryFolders,
  normaliseLibraryFolders,
  openLibraryDatabase,
  putLibraryRecord,
  raiseLibraryVersion,
  subscribeLibraryVersion,
  uploadingRecordId,
  uploadLibraryRecord,
  type LibraryRecord,
} from "../quorvex-app/library/library-store";
import { FakeShell } from "./fake-shell";

beforeEach(() => {
  localStorage.clear();
  (globalThis as { indexedDB: IDBFactory }).indexedDB = new IDBFactory();
});
afterEach(() => vi.restoreAllMocks());

const record = (id: string, over: Partial<LibraryRecord> = {}): LibraryRecord => ({
  id,
  name: `${id}.webp`,
  createdAt: 5,
  originalBytes: 10,
  outputBytes: 3,
  width: 2,
  height: 2,
  mimeType: "image/webp",
  blob: new Blob([new Uint8Array([1, 2, 3])], { type: "image/webp" }),
  ...over,
});

const folders = (defaultFolderId: string) =>
  localStorage.setItem(
    libraryFoldersKey,
    JSON.stringify({ folders: [{ id: "f1", name: "A" }, { id: "f2", name: "B" }], defaultFolderId }),
  );

describe("the database", () => {
  it("is version 2 with the records keyed by id and the catalog of their summaries", async () => {
    const db = await openLibraryDatabase();
    expect([db.name, db.version, [...db.objectStoreNames]]).toEqual(["quorvex-gallery", 2, ["catalog", "images"]]);
    const stores = ["images", "catalog"].map((name) => db.transaction(name).objectStore(name));
    expect(stores.map((store) => [store.keyPath, [...store.indexNames]])).toEqual([
      ["id", []],
      [null, []],
    ]);
    db.close();
  });

  it.each([
    ["the database's error", { message: "QuotaExceededError: no room" }, "QuotaExceededError: no room"],
    ["no error given", null, "图库无法打开"],
  ])("an open that fails gives %s", async (_, error, text) => {
    const request = {} as { onerror?: () => void; error: unknown };
    const factory = {
      open: () => {
        setTimeout(() => {
          request.error = error;
          request.onerror?.();
        }, 0);
        return request;
      },
    } as unknown as IDBFactory;
    await expect(openLibraryDatabase(factory)).rejects.toThrow(text);
  });

  it("stores the bytes whole and replaces a record with the same id", async () => {
    await putLibraryRecord(record("a"));
    await putLibraryRecord(record("a", { createdAt: 9, blob: new Blob([new Uint8Array(7)], { type: "image/png" }) }));
    const [only, ...rest] = await storedRecords();
    expect(rest).toEqual([]);
    expect([only.createdAt, only.blob.size, only.blob.type]).toEqual([9, 7, "image/png"]);
  });

  it("rejects with the write failure when the transaction aborts", async () => {
    vi.spyOn(IDBObjectStore.prototype, "put").mockImplementation(function (this: IDBObjectStore) {
      this.transaction.abort();
      return {} as IDBRequest<IDBValidKey>;
    });
    await expect(putLibraryRecord(record("a"))).rejects.toThrow("图库写入失败");
  });

  it("rejects with the write failure for a record the database cannot hold", async () => {
    await expect(putLibraryRecord(record("a", { blob: (() => 1) as unknown as Blob }))).rejects.toThrow("图库写入失败");
    expect(await storedRecords()).toEqual([]);
  });
});

describe("the folder a stored record lands in", () => {
  it.each([
    ["its own folder wins over the stored one", "f1", "f2", "", "f2"],
    ["its own empty folder wins too", "f1", "", "f2", ""],
    ["the stored record keeps its folder", "f1", undefined, "f2", "f1"],
    ["a stored record without a folder stays uncategorised", null, undefined, "f2", ""],
    ["a new record goes to the default folder", undefined, undefined, "f2", "f2"],
    ["a new record with no default is uncategorised", undefined, undefined, "", ""],
  ])("%s", async (_, stored, own, defaultFolderId, expected) => {
    folders(defaultFolderId as string);
    if (stored !== undefined) {
      const first = record("a");
      if (stored !== null) first.folderId = stored;
      else delete first.folderId;
      await storeAsIs([first]);
    }
    await putLibraryRecord(record("a", own === undefined ? {} : { folderId: own }));
    expect((await storedRecords())[0].folderId).toBe(expected);
  });
});

describe("library folders", () => {
  it.each([
    ["not an object", "[1]", { folders: [], defaultFolderId: "" }],
    ["not JSON", "{", { folders: [], defaultFolderId: "" }],
    [
      "a repeated id keeps the first; names are trimmed; blank names and bad ids are skipped",
      JSON.stringify({
        folders: [
          { id: "a", name: " One " },
          { id: "a", name: "Two" },
          { id: "", name: "x" },
          { id: 3, name: "x" },
          { id: "b", name: "   " },
          "c",
          { id: "d", name: "Four" },
        ],
        defaultFolderId: "d",
      }),
      { folders: [{ id: "a", name: "One" }, { id: "d", name: "Four" }], defaultFolderId: "d" },
    ],
    [
      "a default naming no kept folder reads as empty",
      JSON.stringify({ folders: [{ id: "a", name: "A" }, { id: "b", name: " " }], defaultFolderId: "b" }),
      { folders: [{ id: "a", name: "A" }], defaultFolderId: "" },
    ],
  ])("%s", (_, stored, expected) => {
    localStorage.setItem(libraryFoldersKey, stored);
    expect(loadLibraryFolders()).toEqual(expected);
  });

  it("reads a missing value as no folders", () => {
    expect(loadLibraryFolders()).toEqual({ folders: [], defaultFolderId: "" });
    expect(normaliseLibraryFolders({ folders: "x", defaultFolderId: 1 })).toEqual({ folders: [], defaultFolderId: "" });
  });
});

describe("the refresh counter", () => {
  it("tells its subscribers, until they leave", () => {
    const seen: number[] = [];
    const stop = subscribeLibraryVersion(() => seen.push(libraryVersion()));
    const start = libraryVersion();
    raiseLibraryVersion();
    raiseLibraryVersion();
    stop();
    raiseLibraryVersion();
    expect(seen).toEqual([start + 1, start + 2]);
  });
});

describe("uploading a record", () => {
  function upload(profile: unknown) {
    const shell = new FakeShell();
    const bridge = createBridge(shell, { userAgent: "X11; Linux", storage: localStorage });
    if (profile instanceof Error) shell.reject("load_upload_profile", profile.message);
    else shell.answer("load_upload_profile", profile);
    const notices: string[] = [];
    const sent = (name: string) => shell.calls.filter((c) => c.name === name).map((c) => JSON.parse(c.args));
    return { shell, bridge, notices, notify: (t: string) => notices.push(t), sent };
  }
  const profile = { provider: "webdav", endpoint: "https://dav.example", username: "u", secret: "pw" };

  beforeEach(() => setUploadTarget({ settings: defaultUploadSettings(), secret: "" }));

  it("sends the record, stores its link, copies it and clears the mark", async () => {
    const u = upload(profile);
    let markDuring: string | null = null;
    u.shell.answerWith("upload_image", async () => {
      markDuring = uploadingRecordId();
      return { url: "https://dav.example/quorvex/a.webp", remotePath: "quorvex/a.webp" };
    });
    // A refused clipboard does not spoil the upload.
    u.shell.reject("copy_text", "command copy_text is not available yet");
    const before = libraryVersion();
    await uploadLibraryRecord(record("a", { folderId: "" }), u.bridge, u.notify);
    const [payload] = u.sent("upload_image").map((c) => c.payload);
    expect(payload).toMatchObject({ endpoint: "https://dav.example", secret: "pw", fileName: "a.webp", mimeType: "image/webp", data: [1, 2, 3] });
    expect(markDuring).toBe("a");
    expect(uploadingRecordId()).toBeNull();
    expect((await storedRecords())[0].remoteUrl).toBe("https://dav.example/quorvex/a.webp");
    expect(libraryVersion()).toBe(before + 1);
    expect(u.sent("copy_text")).toEqual([{ text: "https://dav.example/quorvex/a.webp" }]);
    expect(u.notices).toEqual(["上传完成，图片链接已复制"]);
  });

  it.each([
    ["the core's text", "HTTP 401 from the server", "HTTP 401 from the server"],
    ["an interface failure's message", new Error("地址无效"), "地址无效"],
    ["nothing to say", "", "上传失败"],
  ])("a failing upload shows %s and clears the mark", async (_, error, text) => {
    const u = upload(profile);
    u.shell.reject("upload_image", error);
    await uploadLibraryRecord(record("a"), u.bridge, u.notify, (_zh, en) => (text === "上传失败" ? _zh : en));
    expect(u.notices).toEqual([text]);
    expect(uploadingRecordId()).toBeNull();
    expect(await storedRecords()).toEqual([]);
  });

  it.each([
    ["a blank endpoint", { ...profile, endpoint: "  " }],
    ["no saved profile and none held", null],
    ["a failing profile read and none held", new Error("locked")],
  ])("%s opens the preferences and sends nothing", async (_, answer) => {
    const u = upload(answer);
    await uploadLibraryRecord(record("a"), u.bridge, u.notify, (_zh, en) => en);
    expect(u.notices).toEqual(["Enter an upload endpoint in Preferences first"]);
    expect(u.shell.calls.filter((c) => c.name === "show_preferences_window").map((c) => c.args)).toEqual(["{}"]);
    expect(u.sent("upload_image")).toEqual([]);
  });

  it("keeps the target it holds when the profile read fails", async () => {
    setUploadTarget({ settings: { ...defaultUploadSettings(), endpoint: "https://held.example" }, secret: "kept" });
    const u = upload(new Error("locked"));
    u.shell.answer("upload_image", { url: "https://held.example/a" });
    await uploadLibraryRecord(record("a"), u.bridge, u.notify);
    expect(u.sent("upload_image")[0].payload).toMatchObject({ endpoint: "https://held.example", secret: "kept" });
    expect(currentUploadTarget().secret).toBe("kept");
  });
});
