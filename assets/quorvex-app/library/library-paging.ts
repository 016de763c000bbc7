// The library draws its cards a page at a time: the first screen at once, more as the
// user scrolls toward the end. Counts, filters, selection and bulk actions still cover
// every record; only the drawing, the images' bytes and the previews' display URLs wait.
import type { LibraryRecord, LibrarySummary } from "./library-store";

export const cardPage = 48;

// How many of `records` to draw: at least a page and what was drawn already, and always
// as far as the selected record, so that stepping through records never lands beyond the end.
export function cardsToDraw(records: readonly LibrarySummary[], drawn: number, selectedId: string | null): number {
  let wanted = Math.max(drawn, cardPage);
  if (selectedId !== null) {
    const at = records.findIndex((r) => r.id === selectedId);
    if (at >= wanted) wanted = (Math.floor(at / cardPage) + 1) * cardPage;
  }
  return Math.min(records.length, wanted);
}

// One page more, when the end of what is drawn comes near.
export const morePages = (drawn: number, total: number): number => Math.min(total, Math.max(drawn, cardPage) + cardPage);

// Display URLs of the previews, made the first time a record is drawn and revoked together.
export class PreviewUrls {
  private urls = new Map<string, { blob: Blob; url: string }>();

  constructor(
    private readonly make: (blob: Blob) => string = (blob) => URL.createObjectURL(blob),
    private readonly revoke: (url: string) => void = (url) => URL.revokeObjectURL(url),
  ) {}

  of(id: string, bytes: Pick<LibraryRecord, "blob" | "previewBlob">): string {
    const blob = bytes.previewBlob ?? bytes.blob;
    const held = this.urls.get(id);
    if (held && held.blob === blob) return held.url;
    if (held) this.revoke(held.url);
    const url = this.make(blob);
    this.urls.set(id, { blob, url });
    return url;
  }

  // Those of records no longer listed go; with nothing kept, all go.
  keepOnly(ids: ReadonlySet<string> = new Set()): void {
    for (const [id, held] of this.urls) {
      if (ids.has(id)) continue;
      this.revoke(held.url);
      this.urls.delete(id);
    }
  }

  get size(): number {
    return this.urls.size;
  }
}

// The bytes of a drawn record, read from the database when it is first drawn, with the time
// of the save they belong to: a record saved again under its id has new bytes.
export type HeldBytes = Pick<LibraryRecord, "blob" | "previewBlob" | "createdAt">;

export const heldBytesOf = (record: LibraryRecord): HeldBytes =>
  record.previewBlob
    ? { blob: record.blob, previewBlob: record.previewBlob, createdAt: record.createdAt }
    : { blob: record.blob, createdAt: record.createdAt };

// What is held still stands for the listed records: those gone or saved again are dropped.
export function keepHeld(held: ReadonlyMap<string, HeldBytes>, listed: readonly LibrarySummary[]): Map<string, HeldBytes> {
  const kept = new Map<string, HeldBytes>();
  for (const r of listed) {
    const bytes = held.get(r.id);
    if (bytes && bytes.createdAt === r.createdAt) kept.set(r.id, bytes);
  }
  return kept;
}

// The records among `wanted` whose bytes are still to be read.
export const bytesToRead = (wanted: readonly LibrarySummary[], held: ReadonlyMap<string, HeldBytes>): string[] =>
  wanted.filter((r) => held.get(r.id)?.createdAt !== r.createdAt).map((r) => r.id);

export function withRead(held: ReadonlyMap<string, HeldBytes>, read: ReadonlyMap<string, LibraryRecord>): Map<string, HeldBytes> {
  const next = new Map(held);
  for (const [id, record] of read) next.set(id, heldBytesOf(record));
  return next;
}

// The record whole again, for what needs its bytes (copy, save, upload).
export const wholeRecord = (summary: LibrarySummary, bytes: HeldBytes): LibraryRecord => ({
  ...summary,
  blob: bytes.blob,
  ...(bytes.previewBlob ? { previewBlob: bytes.previewBlob } : {}),
});
