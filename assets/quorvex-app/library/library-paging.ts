// The library draws its cards a page at a time: the first screen at once, more as the
// user scrolls toward the end. Counts, filters, selection and bulk actions still cover
// every record; only the drawing (and the previews' display URLs) waits.
import type { LibraryRecord } from "./library-store";

export const cardPage = 48;

// How many of `records` to draw: at least a page and what was drawn already, and always
// as far as the selected record, so that stepping through records never lands beyond the end.
export function cardsToDraw(records: readonly LibraryRecord[], drawn: number, selectedId: string | null): number {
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

  of(record: Pick<LibraryRecord, "id" | "blob" | "previewBlob">): string {
    const blob = record.previewBlob ?? record.blob;
    const held = this.urls.get(record.id);
    if (held && held.blob === blob) return held.url;
    if (held) this.revoke(held.url);
    const url = this.make(blob);
    this.urls.set(record.id, { blob, url });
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
