import { describe, expect, it } from "vitest";
import { cardPage, cardsToDraw, morePages, PreviewUrls } from "../quorvex-app/library/library-paging";
import type { LibraryRecord } from "../quorvex-app/library/library-store";

const record = (i: number): LibraryRecord => ({
  id: `r${i}`,
  name: `r${i}.webp`,
  createdAt: i,
  originalBytes: 2,
  outputBytes: 1,
  width: 1,
  height: 1,
  mimeType: "image/webp",
  blob: new Blob([new Uint8Array([i & 255])]),
});
const records = Array.from({ length: 5 * cardPage + 7 }, (_, i) => record(i));

describe("drawing the library a page at a time", () => {
  it.each([
    ["a first page", records, 0, null, cardPage],
    ["nothing of nothing", [], 0, null, 0],
    ["no more than there is", records.slice(0, 5), 0, null, 5],
    ["what was drawn already", records, 3 * cardPage, null, 3 * cardPage],
    ["as far as a selected record beyond the end, to the end of its page", records, cardPage, `r${2 * cardPage + 3}`, 3 * cardPage],
    ["the selected record's own count at the last page", records, 0, `r${records.length - 1}`, records.length],
    ["a page for a selection that is gone", records, 0, "gone", cardPage],
  ] as const)("draws %s", (_name, list, drawn, selected, want) => {
    expect(cardsToDraw(list, drawn, selected)).toBe(want);
  });

  it("adds one page each time, up to the last record", () => {
    const steps = [0];
    while (steps[steps.length - 1] < records.length) steps.push(morePages(steps[steps.length - 1], records.length));
    expect(steps).toEqual([0, 2 * cardPage, 3 * cardPage, 4 * cardPage, 5 * cardPage, records.length]);
  });
});

describe("preview display URLs", () => {
  const setUp = () => {
    const made: Blob[] = [];
    const revoked: string[] = [];
    const urls = new PreviewUrls(
      (blob) => {
        made.push(blob);
        return `blob:${made.length}`;
      },
      (url) => revoked.push(url),
    );
    return { urls, made, revoked };
  };

  it("makes a record's URL once, from its preview when it has one, and again for a new image", () => {
    const { urls, made, revoked } = setUp();
    const preview = new Blob([new Uint8Array([9])]);
    const a = { ...record(1), previewBlob: preview };
    expect([urls.of(a.id, a), urls.of(a.id, a)]).toEqual(["blob:1", "blob:1"]);
    expect(made).toEqual([preview]);
    const b = record(2);
    expect(urls.of(b.id, b)).toBe("blob:2");
    expect(made[1]).toBe(b.blob);
    expect(urls.of(a.id, { ...a, previewBlob: new Blob([]) })).toBe("blob:3");
    expect(revoked).toEqual(["blob:1"]);
  });

  it("revokes those of records no longer listed, and all at the end", () => {
    const { urls, revoked } = setUp();
    for (const r of [record(1), record(2)]) urls.of(r.id, r);
    urls.keepOnly(new Set(["r2"]));
    expect([revoked, urls.size]).toEqual([["blob:1"], 1]);
    urls.keepOnly();
    expect([revoked, urls.size]).toEqual([["blob:1", "blob:2"], 0]);
  });
});
