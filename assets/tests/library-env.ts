// Blobs that survive fake-indexeddb: jsdom's own come back from a store as plain objects, so
// node's Blob and File stand in before the database is loaded.
import { Blob, File } from "node:buffer";
import { libraryDatabase, type LibraryRecord } from "../quorvex-app/library/library-store";

Object.assign(globalThis, { Blob, File });

// Every stored record, in key order.
export async function storedRecords(): Promise<LibraryRecord[]> {
  const db = await new Promise<IDBDatabase>((resolve, reject) => {
    const open = indexedDB.open(libraryDatabase, 1);
    open.onupgradeneeded = () => open.result.createObjectStore("images", { keyPath: "id" });
    open.onsuccess = () => resolve(open.result);
    open.onerror = () => reject(open.error);
  });
  try {
    return await new Promise((resolve, reject) => {
      const all = db.transaction("images").objectStore("images").getAll();
      all.onsuccess = () => resolve(all.result as LibraryRecord[]);
      all.onerror = () => reject(all.error);
    });
  } finally {
    db.close();
  }
}

// A record with small real bytes; the tests override what they look at.
export const libraryRecord = (id: string, createdAt: number, extra: Partial<LibraryRecord> = {}): LibraryRecord => ({
  id,
  name: `${id}.webp`,
  createdAt,
  originalBytes: 2000,
  outputBytes: 1000,
  width: 4,
  height: 3,
  mimeType: "image/webp",
  blob: new Blob([new Uint8Array([1, 2, 3])], { type: "image/webp" }),
  folderId: "",
  ...extra,
});
