// The local library of results: one IndexedDB database of records, the folders they are
// filed in, a counter the library view reloads on, and the upload of one record.
import type { QuorVexBridge } from "../../index/bridge";
import { isRecord, readStoredObject } from "../../tarvo-store/tarvo-store";
import { currentUploadTarget, refreshUploadTarget, uploadPayload } from "../compression-settings";

export const libraryDatabase = "quorvex-gallery";
export const libraryStoreName = "images";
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

export function openLibraryDatabase(factory: IDBFactory | undefined = globalThis.indexedDB): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    let request: IDBOpenDBRequest;
    try {
      if (!factory) throw failure("图库无法打开");
      request = factory.open(libraryDatabase, 1);
    } catch (error) {
      reject(failure(error instanceof Error && error.message ? error.message : "图库无法打开"));
      return;
    }
    request.onupgradeneeded = () => {
      const db = request.result;
      if (!db.objectStoreNames.contains(libraryStoreName)) db.createObjectStore(libraryStoreName, { keyPath: "id" });
    };
    request.onsuccess = () => resolve(request.result);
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

// Stores the record, replacing one with the same id. Its folder is decided inside the same
// transaction: its own (empty included), else the stored record's, else the default folder.
export async function putLibraryRecord(record: LibraryRecord): Promise<void> {
  const db = await openLibraryDatabase();
  try {
    await new Promise<void>((resolve, reject) => {
      const writeFailed = () => reject(failure("图库写入失败"));
      let tx: IDBTransaction;
      try {
        tx = db.transaction(libraryStoreName, "readwrite");
      } catch {
        writeFailed();
        return;
      }
      tx.oncomplete = () => resolve();
      tx.onabort = writeFailed;
      tx.onerror = writeFailed;
      const store = tx.objectStore(libraryStoreName);
      const put = (folderId: string) => {
        try {
          store.put({ ...record, folderId });
        } catch {
          tx.abort();
        }
      };
      if (typeof record.folderId === "string") {
        put(record.folderId);
        return;
      }
      const existing = store.get(record.id);
      existing.onsuccess = () => {
        const stored: unknown = existing.result;
        if (isRecord(stored)) put(typeof stored.folderId === "string" ? stored.folderId : "");
        else put(loadLibraryFolders().defaultFolderId);
      };
    });
  } finally {
    db.close();
  }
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
  notify: (text: string) => void,
  pickText: PickText = chinese,
): Promise<void> {
  try {
    await refreshUploadTarget(bridge);
  } catch {
    // The values already held stay.
  }
  const target = currentUploadTarget();
  if (target.settings.endpoint.trim() === "") {
    notify(pickText("请先在应用设置中填写上传服务地址", "Enter an upload endpoint in Preferences first"));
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
    notify(uploadFailure(error, pickText("上传失败", "Upload failed")));
  } finally {
    uploading.set(null);
  }
}
