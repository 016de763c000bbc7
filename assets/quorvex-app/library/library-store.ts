// The local library of results: one IndexedDB database of records, the folders they are
// filed in, a counter the library view reloads on, and the upload of one record.
import type { QuorVexBridge } from "../../index/bridge";
import { isRecord, readStoredObject } from "../../tarvo-store/tarvo-store";
import { currentUploadTarget, refreshUploadTarget, uploadPayload } from "../compression-settings";
import { decodeImage } from "../decode-image";

export const libraryDatabase = "quorvex-gallery";
export const libraryDatabaseVersion = 2;
export const libraryStoreName = "images";
export const libraryCatalogStoreName = "catalog";
// The catalog's one value: every record's summary by id.
export const libraryCatalogKey = "summaries";
export const libraryFoldersKey = "quorvex.libraryFolders.v1";

export interface LibraryRecord {
  id: string;
  name: string;
  createdAt: number;
  originalBytes: number;
  outputBytes: number;
  width: number;
  height: number;
  mimeType: string;
  blob: Blob;
  previewBlob?: Blob;
  sourcePath?: string;
  outputPath?: string;
  remoteUrl?: string;
  // Empty: uncategorised. Absent on a record about to be stored: its folder is resolved then.
  folderId?: string;
}

export interface LibraryFolder {
  id: string;
  name: string;
}

export interface LibraryFolders {
  folders: LibraryFolder[];
  defaultFolderId: string;
}

type PickText = <T>(zh: T, en: T) => T;
const chinese: PickText = (zh) => zh;

// Failures reach callers as errors carrying the text to show.
const failure = (text: string) => new Error(text);

// The record without its bytes: what counts, filters, sorting and selection need. All of them
// are one value of the database, written in the same transactions as the full records, so the
// view reads them at once without reading any image: WebKit reads each stored value with a
// look-up of its images that costs as much as the database holds, so thousands of small
// values would cost what reading the records whole does. Its fields hold over the full record's.
export type LibrarySummary = Omit<LibraryRecord, "blob" | "previewBlob">;

export function summaryOf(record: LibraryRecord): LibrarySummary {
  const { blob: _blob, previewBlob: _preview, ...rest } = record;
  return rest;
}

// Version 1 held the full records only; 2 adds the catalog of their summaries, made from every
// stored record while the database is upgraded.
export function openLibraryDatabase(factory: IDBFactory | undefined = globalThis.indexedDB): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    let request: IDBOpenDBRequest;
    try {
      if (!factory) throw failure("图库无法打开");
      request = factory.open(libraryDatabase, libraryDatabaseVersion);
    } catch (error) {
      reject(failure(error instanceof Error && error.message ? error.message : "图库无法打开"));
      return;
    }
    request.onupgradeneeded = () => {
      const db = request.result;
      const upgrade = request.transaction!;
      const images = db.objectStoreNames.contains(libraryStoreName)
        ? upgrade.objectStore(libraryStoreName)
        : db.createObjectStore(libraryStoreName, { keyPath: "id" });
      if (db.objectStoreNames.contains(libraryCatalogStoreName)) return;
      const catalog = db.createObjectStore(libraryCatalogStoreName);
      const all = images.getAll();
      all.onsuccess = () => {
        const summaries = new Map<string, LibrarySummary>();
        for (const value of all.result as unknown[])
          if (isRecord(value)) summaries.set(String(value.id), summaryOf(value as unknown as LibraryRecord));
        catalog.put(summaries, libraryCatalogKey);
      };
    };
    request.onsuccess = () => {
      const db = request.result;
      // A newer build's upgrade waits for every open connection to close.
      db.onversionchange = () => db.close();
      resolve(db);
    };
    request.onerror = () => reject(failure(request.error?.message || "图库无法打开"));
  });
}

export function normaliseLibraryFolders(value: unknown): LibraryFolders {
  if (!isRecord(value)) return { folders: [], defaultFolderId: "" };
  const folders: LibraryFolder[] = [];
  const seen = new Set<string>();
  for (const entry of Array.isArray(value.folders) ? value.folders : []) {
    if (!isRecord(entry)) continue;
    const { id, name } = entry;
    if (typeof id !== "string" || id === "" || typeof name !== "string" || name.trim() === "") continue;
    if (seen.has(id)) continue;
    seen.add(id);
    folders.push({ id, name: name.trim() });
  }
  const wanted = value.defaultFolderId;
  const defaultFolderId = typeof wanted === "string" && seen.has(wanted) ? wanted : "";
  return { folders, defaultFolderId };
}

export function loadLibraryFolders(storage: Pick<Storage, "getItem"> = localStorage): LibraryFolders {
  return normaliseLibraryFolders(readStoredObject(storage, libraryFoldersKey));
}

// A blob read from the database stands for the stored record's own bytes: put back in
// place of that record (a move, an upload's link), WebKit lets the replaced record take
// those bytes with it and the new one shows a broken image. A copy is stored instead.
async function ownCopy(blob: Blob): Promise<Blob> {
  return new Blob([await blob.arrayBuffer()], { type: blob.type });
}

async function withOwnBytes(record: LibraryRecord): Promise<LibraryRecord> {
  try {
    const blob = await ownCopy(record.blob);
    const previewBlob = record.previewBlob && (await ownCopy(record.previewBlob));
    return previewBlob ? { ...record, blob, previewBlob } : { ...record, blob };
  } catch {
    throw failure("图库写入失败：图片数据无法读取");
  }
}

// Stores the record and its summary, replacing those with the same id. Its folder is decided
// inside the same transaction: its own (empty included), else the stored record's, else the
// default folder.
export async function putLibraryRecord(given: LibraryRecord): Promise<void> {
  const record = await withOwnBytes(given);
  await withStores<void>("readwrite", "图库写入失败", (tx) =>
    editCatalog(tx, (summaries) => {
      const own = record.folderId;
      const stored = summaries.get(record.id);
      const folderId =
        typeof own === "string" ? own : stored ? stored.folderId ?? "" : loadLibraryFolders().defaultFolderId;
      tx.objectStore(libraryStoreName).put({ ...record, folderId });
      summaries.set(record.id, { ...summaryOf(record), folderId });
    }),
  );
}

const catalogOf = (value: unknown): Map<string, LibrarySummary> =>
  value instanceof Map ? (value as Map<string, LibrarySummary>) : new Map();

// Reads the catalog, changes it and stores it again, all inside the transaction.
function editCatalog(tx: IDBTransaction, edit: (summaries: Map<string, LibrarySummary>) => void): void {
  const catalog = tx.objectStore(libraryCatalogStoreName);
  const read = catalog.get(libraryCatalogKey);
  read.onsuccess = () => {
    try {
      const summaries = catalogOf(read.result);
      edit(summaries);
      catalog.put(summaries, libraryCatalogKey);
    } catch {
      tx.abort();
    }
  };
}

// A value the screens subscribe to (useSyncExternalStore shape).
function observable<T>(initial: T) {
  let value = initial;
  const listeners = new Set<() => void>();
  return {
    get: () => value,
    set(next: T) {
      if (Object.is(next, value)) return;
      value = next;
      for (const l of [...listeners]) l();
    },
    subscribe(listener: () => void) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
  };
}

// Raised after every store, so that the library view reloads when it is shown.
const version = observable(0);
export const libraryVersion = version.get;
export const subscribeLibraryVersion = version.subscribe;
export const raiseLibraryVersion = () => version.set(version.get() + 1);

// The record being uploaded, if any: its upload buttons show that and are disabled.
const uploading = observable<string | null>(null);
export const uploadingRecordId = uploading.get;
export const subscribeUploadingRecord = uploading.subscribe;

export type LibraryUploadBridge = Pick<
  QuorVexBridge,
  "loadUploadProfile" | "uploadImage" | "copyText" | "showPreferencesWindow"
>;

// The command's own text when it gave one.
function uploadFailure(error: unknown, fallback: string): string {
  if (error instanceof Error) return error.message || fallback;
  if (typeof error === "string" && error.trim() !== "") return error;
  return fallback;
}

export async function uploadLibraryRecord(
  record: LibraryRecord,
  bridge: LibraryUploadBridge,
  notify: (text: string, tone?: "success" | "failure") => void,
  pickText: PickText = chinese,
): Promise<void> {
  try {
    await refreshUploadTarget(bridge);
  } catch {
    // The values already held stay.
  }
  const target = currentUploadTarget();
  if (target.settings.endpoint.trim() === "") {
    notify(pickText("请先在应用设置中填写上传服务地址", "Enter an upload endpoint in Preferences first"), "failure");
    bridge.showPreferencesWindow().catch(() => {});
    return;
  }
  uploading.set(record.id);
  try {
    const data = new Uint8Array(await record.blob.arrayBuffer());
    const payload = uploadPayload(target, { fileName: record.name, mimeType: record.mimeType, data });
    const answer = await bridge.uploadImage(payload as unknown as Parameters<LibraryUploadBridge["uploadImage"]>[0]);
    const url = isRecord(answer) && typeof answer.url === "string" ? answer.url : "";
    if (url === "") throw failure(pickText("上传失败", "Upload failed"));
    await putLibraryRecord({ ...record, remoteUrl: url });
    raiseLibraryVersion();
    try {
      await bridge.copyText(url);
    } catch {
      // The link is in the record; a refused clipboard is not worth a failure.
    }
    notify(pickText("上传完成，图片链接已复制", "Upload complete; image URL copied"));
  } catch (error) {
    notify(uploadFailure(error, pickText("上传失败", "Upload failed")), "failure");
  } finally {
    uploading.set(null);
  }
}

// One transaction on both stores; the database is closed whatever happens.
async function withStores<T>(
  mode: IDBTransactionMode,
  failText: string,
  run: (tx: IDBTransaction, done: (value: T) => void) => void,
): Promise<T> {
  let db: IDBDatabase;
  try {
    db = await openLibraryDatabase();
  } catch {
    throw failure(failText);
  }
  try {
    return await new Promise<T>((resolve, reject) => {
      const failed = () => reject(failure(failText));
      let tx: IDBTransaction;
      try {
        tx = db.transaction([libraryStoreName, libraryCatalogStoreName], mode);
      } catch {
        failed();
        return;
      }
      let result: T;
      tx.oncomplete = () => resolve(result);
      tx.onabort = failed;
      tx.onerror = failed;
      try {
        run(tx, (value) => {
          result = value;
        });
      } catch {
        tx.abort();
      }
    });
  } finally {
    db.close();
  }
}

const newestFirst = <T extends Pick<LibrarySummary, "createdAt">>(list: T[]): T[] =>
  list.sort((a, b) => (Number(b.createdAt) || 0) - (Number(a.createdAt) || 0));

// Every record's summary, newest first: no image is read.
export async function listLibrarySummaries(): Promise<LibrarySummary[]> {
  const list = await withStores<LibrarySummary[]>("readonly", "图库读取失败", (tx, done) => {
    const read = tx.objectStore(libraryCatalogStoreName).get(libraryCatalogKey);
    read.onsuccess = () => done([...catalogOf(read.result).values()].filter(isRecord) as LibrarySummary[]);
  });
  return newestFirst(list);
}

// The listed records whole, by id (those no longer stored are left out), in one transaction.
export async function readLibraryRecords(ids: readonly string[]): Promise<Map<string, LibraryRecord>> {
  const found = new Map<string, LibraryRecord>();
  if (ids.length === 0) return found;
  return withStores("readonly", "图库读取失败", (tx, done) => {
    const images = tx.objectStore(libraryStoreName);
    const wanted = [...new Set(ids)].map((id) => [id, images.get(id)] as const);
    // Asked last, so it answers after the images.
    const catalog = tx.objectStore(libraryCatalogStoreName).get(libraryCatalogKey);
    catalog.onsuccess = () => {
      const summaries = catalogOf(catalog.result);
      for (const [id, image] of wanted) {
        const summary = summaries.get(id);
        if (isRecord(image.result) && summary) found.set(id, { ...(image.result as unknown as LibraryRecord), ...summary });
      }
      done(found);
    };
  });
}

// Every record whole, newest first.
export async function listLibraryRecords(): Promise<LibraryRecord[]> {
  const summaries = await listLibrarySummaries();
  const whole = await readLibraryRecords(summaries.map((s) => s.id));
  return summaries.flatMap((s) => whole.get(s.id) ?? []);
}

export async function deleteLibraryRecord(id: string): Promise<void> {
  await deleteFrom([id], "图库删除失败");
}

export async function deleteLibraryRecords(ids: readonly string[]): Promise<void> {
  if (ids.length === 0) return;
  await deleteFrom(ids, "图库批量删除失败");
}

async function deleteFrom(ids: readonly string[], failText: string): Promise<void> {
  await withStores<void>("readwrite", failText, (tx) =>
    editCatalog(tx, (summaries) => {
      for (const id of ids) {
        tx.objectStore(libraryStoreName).delete(id);
        summaries.delete(id);
      }
    }),
  );
  raiseLibraryVersion();
}

export function saveLibraryFolders(folders: LibraryFolders, storage: Pick<Storage, "setItem"> = localStorage): void {
  storage.setItem(libraryFoldersKey, JSON.stringify(normaliseLibraryFolders(folders)));
}

export const makeFolderId = (): string => crypto.randomUUID();

// Files the listed records under the folder ("" for none), in one transaction; the caller
// reloads the view. Only their summaries are written: the images stay as they are.
export async function moveLibraryRecords(ids: readonly string[], folderId: string): Promise<void> {
  await withStores<void>("readwrite", "图库写入失败", (tx) =>
    editCatalog(tx, (summaries) => {
      for (const id of ids) {
        const stored = summaries.get(id);
        if (stored) summaries.set(id, { ...stored, folderId });
      }
    }),
  );
  raiseLibraryVersion();
}

export type BulkRange = "selected" | "day" | "week" | "month" | "all";
const dayMs = 86_400_000;
const rangeDays: Partial<Record<BulkRange, number>> = { day: 1, week: 7, month: 30 };

// The ids a bulk removal takes. The age ranges and "all" cover the whole library, whatever
// folder is shown.
export function bulkRemovalIds(
  records: readonly LibrarySummary[],
  range: BulkRange,
  checked: ReadonlySet<string> | readonly string[],
  now: number,
): string[] {
  if (range === "selected") {
    const set = new Set(checked);
    return records.filter((r) => set.has(r.id)).map((r) => r.id);
  }
  if (range === "all") return records.map((r) => r.id);
  const limit = now - (rangeDays[range] ?? 0) * dayMs;
  return records.filter((r) => r.createdAt <= limit).map((r) => r.id);
}

export interface WatcherEvent {
  type?: unknown;
  output?: unknown;
  time?: unknown;
  originalBytes?: unknown;
  outputBytes?: unknown;
}

export interface WatcherImagePayload {
  name?: unknown;
  type?: unknown;
  path?: unknown;
  data?: unknown;
  width?: unknown;
  height?: unknown;
  previewData?: unknown;
  previewType?: unknown;
}

const mimeByExtension: Record<string, string> = {
  webp: "image/webp",
  png: "image/png",
  jpg: "image/jpeg",
  jpeg: "image/jpeg",
  avif: "image/avif",
  gif: "image/gif",
  svg: "image/svg+xml",
};

const baseName = (path: string) => path.split(/[\\/]/).pop() ?? path;
const positive = (value: unknown) => (typeof value === "number" && Number.isFinite(value) && value > 0 ? value : 0);

type SizeDecoder = (file: File) => Promise<{ width: number; height: number }>;

// The record a watcher success makes from the written file as the core read it back.
export async function libraryRecordFromWatcher(
  event: WatcherEvent,
  payload: WatcherImagePayload,
  decode?: SizeDecoder,
): Promise<LibraryRecord> {
  const output = String(event.output);
  const name = typeof payload.name === "string" && payload.name !== "" ? payload.name : baseName(output);
  const extension = name.includes(".") ? name.split(".").pop()!.toLowerCase() : "";
  const mimeType =
    typeof payload.type === "string" && payload.type !== "" ? payload.type : mimeByExtension[extension] ?? "application/octet-stream";
  const data = new Uint8Array(payload.data instanceof Uint8Array ? payload.data : []);
  const blob = new Blob([data], { type: mimeType });
  let width = positive(payload.width);
  let height = positive(payload.height);
  if (!width || !height) {
    const decoder = decode ?? decodeImage;
    const size = await decoder(new File([data], name, { type: mimeType }));
    width = size.width;
    height = size.height;
  }
  const previewBytes = payload.previewData instanceof Uint8Array ? new Uint8Array(payload.previewData) : undefined;
  const previewType = typeof payload.previewType === "string" && payload.previewType !== "" ? payload.previewType : "image/webp";
  const time = positive(event.time) || Date.now();
  return {
    id: `watcher:${output}`,
    name,
    createdAt: time,
    originalBytes: positive(event.originalBytes) || data.byteLength,
    outputBytes: positive(event.outputBytes) || data.byteLength,
    width,
    height,
    mimeType,
    blob,
    ...(previewBytes ? { previewBlob: new Blob([previewBytes], { type: previewType }) } : {}),
    outputPath: output,
  };
}

export type WatcherIntakeBridge = Pick<QuorVexBridge, "readImagesFromPaths">;

// Every file the folder watcher writes becomes a library record. Nothing on this road is
// shown: a file that cannot be read or decoded is simply left out.
export async function takeWatcherResult(event: unknown, bridge: WatcherIntakeBridge, decode?: SizeDecoder): Promise<void> {
  if (!isRecord(event) || event.type !== "success") return;
  if (typeof event.output !== "string" || event.output === "") return;
  try {
    const payloads = (await bridge.readImagesFromPaths([event.output])) as unknown[];
    const first = Array.isArray(payloads) ? payloads[0] : undefined;
    if (!isRecord(first)) return;
    const record = await libraryRecordFromWatcher(event, first as WatcherImagePayload, decode);
    await putLibraryRecord(record);
    raiseLibraryVersion();
  } catch {
    // Silent by design.
  }
}
