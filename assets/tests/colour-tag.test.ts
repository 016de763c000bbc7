import { describe, expect, it } from "vitest";
import { needsCoreColour } from "../quorvex-app/colour-tag";
import { compressQueueItem } from "../quorvex-app/pipeline";
import { FakeBridge, fakeView, makeItem, settingsWith, textMark } from "./pipeline-fakes";

const ascii = (s: string) => Array.from(s, (c) => c.charCodeAt(0));
const be16 = (n: number) => [(n >>> 8) & 255, n & 255];
const be32 = (n: number) => [(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];
const le16 = (n: number) => [n & 255, (n >>> 8) & 255];
const le32 = (n: number) => [...le16(n), (n >>> 16) & 255, (n >>> 24) & 255];
const zeros = (n: number) => new Array<number>(n).fill(0);

const png = (...types: string[]) => [
  137, 80, 78, 71, 13, 10, 26, 10,
  ...types.flatMap((t) => {
    const data = t === "IHDR" ? zeros(13) : t === "cHRM" ? zeros(32) : t === "IEND" ? [] : zeros(4);
    return [...be32(data.length), ...ascii(t), ...data, 0, 0, 0, 0];
  }),
];
const segment = (marker: number, data: number[]) => [0xff, marker, ...be16(data.length + 2), ...data];
const jpeg = (components: number, app2 = false) => [
  0xff, 0xd8,
  ...(app2 ? segment(0xe2, [...ascii("ICC_PROFILE"), 0, 1, 1, ...zeros(40)]) : []),
  ...segment(0xc0, [8, ...be16(16), ...be16(16), components, ...zeros(components * 3)]),
  0xff, 0xda, 0, 2,
];
const webp = (flags: number) => [...ascii("RIFF"), ...le32(30), ...ascii("WEBPVP8X"), ...le32(10), flags, ...zeros(9)];
const ftyp = (...brands: string[]) => [...be32(8 + brands.length * 4), ...ascii("ftyp"), ...brands.flatMap(ascii), ...zeros(16)];
// A little-endian TIFF whose first directory holds the given tags.
const tiff = (...tags: number[]) => [
  ...ascii("II"), ...le16(42), ...le32(8), ...le16(tags.length),
  ...tags.flatMap((t) => [...le16(t), ...le16(7), ...le32(1), ...le32(0)]),
];

const file = (bytes: number[]) => new File([new Uint8Array(bytes)], "x");

describe("needsCoreColour", () => {
  it.each([
    ["PNG with chromaticities only", png("IHDR", "cHRM", "IDAT", "IEND"), true],
    ["PNG with chromaticities and a profile", png("IHDR", "cHRM", "iCCP", "IDAT"), false],
    ["PNG with an sRGB chunk first", png("IHDR", "sRGB", "cHRM", "IDAT"), false],
    ["PNG with gamma only", png("IHDR", "gAMA", "IDAT"), false],
    ["PNG whose chromaticities follow the image data", png("IHDR", "IDAT", "cHRM", "IEND"), false],
    ["CMYK JPEG", jpeg(4), true],
    ["RGB JPEG with a profile", jpeg(3, true), false],
    ["grey JPEG", jpeg(1), false],
    ["WebP with a profile", webp(0x20), true],
    ["WebP with alpha only", webp(0x10), false],
    ["AVIF", ftyp("avif", "mif1"), true],
    ["AVIF named as a compatible brand", ftyp("mif1", "miaf", "avif"), true],
    ["HEIC", ftyp("heic", "mif1"), false],
    ["TIFF with a profile", tiff(256, 257, 34675), true],
    ["TIFF without", tiff(256, 257), false],
    ["cut-short bytes", [0xff, 0xd8, 0xff], false],
  ])("%s", async (_name, bytes, want) => {
    expect(await needsCoreColour(file(bytes))).toBe(want);
  });
});

describe("the canvas route of a file the web view would draw in other colours", () => {
  it("a WebP with a profile and a text mark is decoded by the core to PNG first", async () => {
    const view = fakeView();
    const bridge = new FakeBridge((c) => (c.settings.format === "image/png" ? { mimeType: "image/png", bytes: 9 } : { mimeType: "image/webp" }));
    const out = await compressQueueItem(
      makeItem({ name: "wide.webp", type: "image/webp", bytes: new Uint8Array(webp(0x20)) }),
      settingsWith({ watermark: textMark }),
      bridge,
      view.options,
    );
    expect(bridge.calls.map((c) => [c.name, c.settings.format])).toEqual([
      ["wide.webp", "image/png"],
      ["wide.png", "image/webp"],
    ]);
    expect(view.decoded.map((b) => [b.type, b.size])).toEqual([["image/png", 9]]);
    expect(out.blob.type).toBe("image/webp");
  });

  it("a JPEG with a profile is drawn from its own bytes", async () => {
    const view = fakeView();
    const bridge = new FakeBridge();
    await compressQueueItem(
      makeItem({ name: "wide.jpg", bytes: new Uint8Array(jpeg(3, true)) }),
      settingsWith({ format: "image/jpeg", watermark: textMark }),
      bridge,
      view.options,
    );
    expect(bridge.calls).toEqual([]);
    expect(view.decoded.map((b) => b.size)).toEqual([jpeg(3, true).length]);
  });
});
