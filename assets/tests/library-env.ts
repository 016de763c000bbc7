// Blobs that survive fake-indexeddb: jsdom's own come back from a store as plain objects, so
// node's Blob and File stand in before the database is loaded.
import { Blob, File } from "node:buffer";
import { expect } from "vitest";
import {
  librarySummaryStoreName,
  libraryStoreName,
  openLibraryDatabase,
  type LibraryRecord,
} from "../quorvex-app/library/library-store";

Object.assign(globalThis, { Blob, File });

// Every stored record, in key order: each full record as stored and its summary, whose
// fields hold over it.
export async function storedRecords(): Promise<LibraryRecord[]> {
  const db = await openLibraryDatabase();
  const all = (name: string) =>
    new Promise<Record<string, unknown>[]>((resolve, reject) => {
      const read = db.transaction(name).objectStore(name).getAll();
      read.onsuccess = () => resolve(read.result);
      read.onerror = () => reject(read.error);
    });
  try {
    const [images, summaries] = [await all(libraryStoreName), await all(librarySummaryStoreName)];
    expect(summaries.map((s) => s.id)).toEqual(images.map((r) => r.id));
    return images.map((r, i) => ({ ...r, ...summaries[i] }) as unknown as LibraryRecord);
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
