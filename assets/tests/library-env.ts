// Blobs that survive fake-indexeddb: jsdom's own come back from a store as plain objects, so
// node's Blob and File stand in before the database is loaded.
import { Blob, File } from "node:buffer";
import { expect } from "vitest";
import {
  libraryCatalogKey,
  libraryCatalogStoreName,
  libraryStoreName,
  openLibraryDatabase,
  summaryOf,
  type LibraryRecord,
} from "../quorvex-app/library/library-store";

Object.assign(globalThis, { Blob, File });

async function withDatabase<T>(run: (db: IDBDatabase) => Promise<T>): Promise<T> {
  const db = await openLibraryDatabase();
  try {
    return await run(db);
  } finally {
    db.close();
  }
}

// Every stored record, in key order: each full record as stored with its summary from the
// catalog, whose fields hold over it.
export function storedRecords(): Promise<LibraryRecord[]> {
  return withDatabase(async (db) => {
    const images = await new Promise<Record<string, unknown>[]>((resolve, reject) => {
      const read = db.transaction(libraryStoreName).objectStore(libraryStoreName).getAll();
      read.onsuccess = () => resolve(read.result);
      read.onerror = () => reject(read.error);
    });
    const catalog = await new Promise<Map<string, object>>((resolve, reject) => {
      const read = db.transaction(libraryCatalogStoreName).objectStore(libraryCatalogStoreName).get(libraryCatalogKey);
      read.onsuccess = () => resolve(read.result ?? new Map());
      read.onerror = () => reject(read.error);
    });
    expect([...catalog.keys()].sort()).toEqual(images.map((r) => r.id));
    return images.map((r) => ({ ...r, ...catalog.get(String(r.id)) }) as unknown as LibraryRecord);
  });
}

// Stores the records as they are, bypassing the store's own rules (a missing folder stays missing).
export function storeAsIs(records: readonly LibraryRecord[]): Promise<void> {
  return withDatabase(
    (db) =>
      new Promise((resolve, reject) => {
        const tx = db.transaction([libraryStoreName, libraryCatalogStoreName], "readwrite");
        for (const r of records) tx.objectStore(libraryStoreName).put(r);
        tx.objectStore(libraryCatalogStoreName).put(new Map(records.map((r) => [r.id, summaryOf(r)])), libraryCatalogKey);
        tx.oncomplete = () => resolve();
        tx.onerror = () => reject(tx.error);
      }),
  );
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
