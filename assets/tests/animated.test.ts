import { describe, expect, it } from "vitest";
import { isAnimatedImage, isAnimatedWebpFile, isApngFile, type SliceableFile } from "../quorvex-app/animated";

const ascii = (s: string) => Array.from(s, (c) => c.charCodeAt(0));
const be32 = (n: number) => [(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];
const le32 = (n: number) => [n & 255, (n >>> 8) & 255, (n >>> 16) & 255, (n >>> 24) & 255];
const zeros = (n: number) => new Array<number>(n).fill(0);

const SIG = [137, 80, 78, 71, 13, 10, 26, 10];
// A PNG chunk; `length` overrides the stated data length.
const chunk = (type: string, data: number[], length = data.length) => [...be32(length), ...ascii(type), ...data, 0, 0, 0, 0];
const IHDR = chunk("IHDR", zeros(13));
const acTL = chunk("acTL", zeros(8));
const IDAT = chunk("IDAT", zeros(10));
const IEND = chunk("IEND", []);

// A RIFF WebP of the given chunks (the container size is not read).
const riff = (...chunks: number[][]) => [...ascii("RIFF"), ...le32(0), ...ascii("WEBP"), ...chunks.flat()];
const webpChunk = (tag: string, data: number[], size = data.length) => [
  ...ascii(tag),
  ...le32(size),
  ...data,
  ...(data.length % 2 ? [0] : []),
];
const vp8x = (flags: number) => webpChunk("VP8X", [flags, ...zeros(9)]);

const GIF = [...ascii("GIF89a"), 1, 0, 1, 0, 0, 0, 0, 0x2c, ...zeros(9), 2, 2, 0x4c, 1, 0, 0x3b];

// A file that records every slice it is asked for.
function fileOf(bytes: number[], name: string, type = "") {
  const file = new File([new Uint8Array(bytes)], name, { type });
  const slices: [number, number][] = [];
  const wrapped: SliceableFile = {
    name: file.name,
    type: file.type,
    size: file.size,
    slice(a?: number, b?: number) {
      slices.push([a ?? 0, b ?? file.size]);
      return file.slice(a, b);
    },
  };
  return { file: wrapped, slices };
}

describe("isAnimatedImage", () => {
  it.each<[string, number[], string, string, boolean]>([
    ["APNG: acTL before the first IDAT", [...SIG, ...IHDR, ...acTL, ...IDAT, ...IEND], "a.png", "image/png", true],
    ["acTL after the first IDAT", [...SIG, ...IHDR, ...IDAT, ...acTL, ...IEND], "a.png", "image/png", false],
    ["acTL of length 12, then a valid one", [...SIG, ...IHDR, ...chunk("acTL", zeros(12)), ...acTL, ...IDAT], "a.png", "", true],
    ["acTL of length 12 alone", [...SIG, ...IHDR, ...chunk("acTL", zeros(12)), ...IDAT], "a.png", "", false],
    ["a truncated chunk before acTL", [...SIG, ...IHDR, ...chunk("tEXt", zeros(4), 4000), ...acTL, ...IDAT], "a.png", "", false],
    ["a length of 2^32 − 16 is read unsigned", [...SIG, ...IHDR, ...chunk("tEXt", zeros(4), 0xfffffff0), ...acTL], "a.png", "", false],
    ["IEND before acTL", [...SIG, ...IHDR, ...IEND, ...acTL], "a.apng", "", false],
    [".png with bytes that are not PNG", [...ascii("not a png at all, really"), ...acTL], "x.png", "", false],
    ["a one-frame GIF", GIF, "x.gif", "", true],
    ["typed image/gif, whatever its name", [1, 2, 3], "x.bin", "image/gif", true],
    ["WebP with the VP8X animation flag", riff(vp8x(2), webpChunk("ANMF", zeros(4))), "a.webp", "", true],
    ["WebP with the flag cleared and ANIM within 64 KiB", riff(vp8x(0), webpChunk("ICCP", zeros(7)), webpChunk("ANIM", zeros(6))), "a.WEBP", "", true],
    ["ANIM beyond the first 64 KiB", riff(vp8x(0), webpChunk("EXIF", zeros(70000)), webpChunk("ANIM", zeros(6))), "a.webp", "", false],
    ["a still WebP", riff(webpChunk("VP8 ", zeros(30))), "a.webp", "", false],
    ["a negative chunk size", riff(webpChunk("VP8 ", zeros(4), 0x80000000), webpChunk("ANIM", zeros(6))), "a", "image/webp", false],
    ["an animated WebP typed image/png named x.png", riff(vp8x(2), webpChunk("ANIM", zeros(6))), "x.png", "image/png", false],
    ["an animated WebP named x.jpg", riff(vp8x(2), webpChunk("ANIM", zeros(6))), "x.jpg", "", false],
    ["a 20-byte WebP", riff(webpChunk("VP8X", [])).slice(0, 20), "a.webp", "", false],
    ["an odd chunk size at the end", riff(webpChunk("VP8 ", zeros(5))), "a.webp", "", false],
  ])("%s → %s", async (_name, bytes, name, type, want) => {
    expect(await isAnimatedImage(fileOf(bytes, name, type).file)).toBe(want);
  });

  it("a file whose read fails rejects", async () => {
    for (const name of ["a.png", "a.webp"]) {
      const file: SliceableFile = {
        name,
        type: "",
        size: 100,
        slice: () => ({ arrayBuffer: () => Promise.reject(new Error("read failed")) }) as unknown as Blob,
      };
      await expect(isAnimatedImage(file)).rejects.toThrow("read failed");
    }
  });
});

describe("reads", () => {
  it("the PNG walk reads 8 bytes per chunk and never a chunk's data", async () => {
    const { file, slices } = fileOf([...SIG, ...chunk("IHDR", zeros(13)), ...chunk("zTXt", zeros(5000)), ...acTL, ...IDAT], "a.png");
    expect(await isApngFile(file)).toBe(true);
    expect(slices.map(([a, b]) => b - a)).toEqual([8, 8, 8, 8]);
    expect(slices.map(([a]) => a)).toEqual([0, 8, 8 + 25, 8 + 25 + 5012]);
  });

  it("the WebP test reads the first 64 KiB once, and nothing of a file not named or typed WebP", async () => {
    const big = fileOf(riff(vp8x(0), webpChunk("EXIF", zeros(80000))), "a.webp");
    expect(await isAnimatedWebpFile(big.file)).toBe(false);
    expect(big.slices).toEqual([[0, 65536]]);
    const other = fileOf(riff(vp8x(2)), "a.png", "image/png");
    expect(await isAnimatedWebpFile(other.file)).toBe(false);
    expect(other.slices).toEqual([]);
  });
});
