import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { inflateSync } from "node:zlib";
import { afterAll, describe, expect, it, vi } from "vitest";

// The working array gifenc receives is recorded, the real function still answers.
const handed = vi.hoisted(() => ({ arrays: [] as (Uint8Array | Uint8ClampedArray)[] }));
vi.mock("gifenc", async (original) => {
  const real = await original<typeof import("gifenc")>();
  return {
    ...real,
    applyPalette: (rgba: Uint8ClampedArray, palette: number[][], format?: "rgba4444") => {
      handed.arrays.push(rgba);
      return real.applyPalette(rgba, palette, format);
    },
  };
});

import {
  assemblePalettePng,
  crc32,
  ditherAmplitude,
  ditherToPalette,
  encodePalettePixels,
  encodePalettePng,
  paletteSizeForQuality,
  positionNoise,
} from "../quorvex-app/palette-png";

describe("figures", () => {
  it.each([
    [1, 64, 12],
    [50, 139, 9],
    [90, 231, 2],
    [99, 253, 2],
    [0, 64, 12],
    [100, 253, 2],
  ])("quality %d: %d colours, amplitude %d", (q, colours, amplitude) => {
    expect(paletteSizeForQuality(q)).toBe(colours);
    expect(ditherAmplitude(q)).toBe(amplitude);
  });

  it.each([
    [0, 0, 0, 0],
    [1, 0, 0, 101],
    [0, 1, 0, -127],
    [0, 0, 1, 36],
    [0, 0, 2, -11],
    [1, 2, 0, -136],
    [63, 63, 2, -60],
    [64, 0, 0, 0],
    [65, 130, 1, -45],
  ])("positionNoise(%d, %d, %d) = %d", (x, y, n, want) => expect(positionNoise(x, y, n)).toBe(want));

  it("crc32 is the PNG CRC", () => {
    expect(crc32("IEND")).toBe(0xae426082);
    expect(crc32(new Uint8Array([...new TextEncoder().encode("IHDR"), 0, 0, 0, 1, 0, 0, 0, 1, 8, 6, 0, 0, 0]))).toBe(0x1f15c489);
  });
});

// Round to nearest, halves to even, clamped to a byte.
const store = (v: number) => {
  const c = Math.min(255, Math.max(0, v));
  const f = Math.floor(c);
  const d = c - f;
  return d > 0.5 || (d === 0.5 && f % 2 === 1) ? f + 1 : f;
};

describe("ditherToPalette", () => {
  it("adds the position noise to the colour channels only, the same for any image, in an array that owns its buffer", () => {
    const w = 70;
    const h = 3;
    const q = 50;
    const a = new Uint8ClampedArray(w * h * 4).map((_, i) => (i * 37) % 256);
    const b = new Uint8ClampedArray(w * h * 4).fill(128);
    handed.arrays.length = 0;
    ditherToPalette(a, [[0, 0, 0, 255]], w, h, q);
    ditherToPalette(b, [[0, 0, 0, 255]], w, h, q);
    const [wa, wb] = handed.arrays;
    for (const [src, work] of [[a, wa], [b, wb]]) {
      expect(work.byteOffset).toBe(0);
      expect(work.buffer.byteLength).toBe(w * h * 4);
      for (let y = 0; y < h; y++)
        for (let x = 0; x < w; x++) {
          const at = (y * w + x) * 4;
          for (let n = 0; n < 3; n++) expect(work[at + n]).toBe(store(src[at + n] + (positionNoise(x, y, n) * 9) / 255));
          expect(work[at + 3]).toBe(src[at + 3]);
        }
    }
    // Same noise for both images: the difference of the working arrays is the difference of the sources.
    expect(wb[4] - 128).toBe(store(128 + (positionNoise(1, 0, 0) * 9) / 255) - 128);
    expect(wb[64 * 4]).toBe(wb[0]);
  });

  it("a subarray of pixels is copied before gifenc sees it", async () => {
    const big = new Uint8ClampedArray(4 * 64).fill(200);
    const view = big.subarray(4 * 16, 4 * 32);
    handed.arrays.length = 0;
    const png = await encodePalettePixels(view, 4, 4, 80);
    expect(handed.arrays[0].buffer.byteLength).toBe(64);
    expect(idatRows(png)).toHaveLength(4 * 5);
  });
});

interface Chunk {
  type: string;
  data: Uint8Array;
}
function chunks(png: Uint8Array): Chunk[] {
  const out: Chunk[] = [];
  const v = new DataView(png.buffer, png.byteOffset, png.byteLength);
  for (let p = 8; p < png.length; ) {
    const n = v.getUint32(p);
    out.push({ type: String.fromCharCode(...png.subarray(p + 4, p + 8)), data: png.subarray(p + 8, p + 8 + n) });
    expect(v.getUint32(p + 8 + n)).toBe(crc32(png.subarray(p + 4, p + 8 + n)));
    p += n + 12;
  }
  return out;
}
const idatRows = (png: Uint8Array) => new Uint8Array(inflateSync(chunks(png).find((c) => c.type === "IDAT")!.data));

describe("assemblePalettePng", () => {
  it("writes a 1×1 image as one row of two bytes, in a zlib stream", async () => {
    const png = await assemblePalettePng(1, 1, [[10, 20, 30, 255]], new Uint8Array([0]));
    expect([...png.subarray(0, 8)]).toEqual([137, 80, 78, 71, 13, 10, 26, 10]);
    const list = chunks(png);
    expect(list.map((c) => c.type)).toEqual(["IHDR", "PLTE", "IDAT", "IEND"]);
    expect([...list[0].data]).toEqual([0, 0, 0, 1, 0, 0, 0, 1, 8, 3, 0, 0, 0]);
    expect([...list[1].data]).toEqual([10, 20, 30]);
    expect([...list[2].data.subarray(0, 2)]).toEqual([0x78, 0x9c]);
    expect([...idatRows(png)]).toEqual([0, 0]);
  });

  it("trims tRNS after the last translucent entry; entries without alpha count as opaque", async () => {
    const palette = [[0, 0, 0, 0], [1, 1, 1, 128], [2, 2, 2, 255], [3, 3, 3]];
    const png = await assemblePalettePng(3, 2, palette, new Uint8Array([0, 1, 2, 3, 2, 1]));
    const list = chunks(png);
    expect(list.map((c) => c.type)).toEqual(["IHDR", "PLTE", "tRNS", "IDAT", "IEND"]);
    expect([...list[2].data]).toEqual([0, 128]);
    expect([...idatRows(png)]).toEqual([0, 0, 1, 2, 0, 3, 2, 1]);
  });
});

describe("real PNG tools read the output", () => {
  const dir = mkdtempSync(join(tmpdir(), "palette-png-"));
  afterAll(() => rmSync(dir, { recursive: true, force: true }));

  const gradient = () => {
    const px = new Uint8ClampedArray(64 * 64 * 4);
    for (let y = 0; y < 64; y++)
      for (let x = 0; x < 64; x++) px.set([x * 4, y * 4, (x + y) * 2, 255], (y * 64 + x) * 4);
    return px;
  };
  const halfTransparent = () => {
    const px = gradient();
    for (let i = 0; i < 64 * 32; i++) px[i * 4 + 3] = 0;
    return px;
  };

  const run = (cmd: string, args: string[]) => {
    try {
      return execFileSync(cmd, args, { encoding: "utf8" });
    } catch (e) {
      return String((e as { stdout?: string }).stdout ?? e);
    }
  };

  it.each([
    ["opaque", gradient, ["IHDR", "PLTE", "IDAT", "IEND"], "(4 chunks,"],
    ["half transparent", halfTransparent, ["IHDR", "PLTE", "tRNS", "IDAT", "IEND"], "(5 chunks,"],
  ])("%s 64×64 at quality 80", async (name, pixels, order, count) => {
    const png = await encodePalettePixels(pixels(), 64, 64, 80);
    const path = join(dir, `${name.replace(" ", "-")}.png`);
    writeFileSync(path, png);
    const lines = run("/usr/bin/pngcheck", ["-v", path]).trim().split("\n");
    const types = lines.map((l) => /chunk (\w{4}) at offset/.exec(l)?.[1]).filter(Boolean);
    expect(types).toEqual(order);
    expect(lines.join("\n")).toContain("64 x 64 image, 8-bit palette, non-interlaced");
    const last = lines[lines.length - 1];
    expect(last.startsWith("No errors detected")).toBe(true);
    expect(last).toContain(count);
    expect(run("/usr/bin/identify", ["-format", "%w %h", path])).toBe("64 64");
    const plte = chunks(png).find((c) => c.type === "PLTE")!;
    expect(plte.data.length / 3).toBeLessThanOrEqual(paletteSizeForQuality(80));
  });
});

describe("encodePalettePng", () => {
  const context = (pixels: Uint8ClampedArray, w: number, h: number) => {
    const canvasBlob = new Blob(["canvas png"], { type: "image/png" });
    return {
      canvas: { toBlob: (cb: (b: Blob) => void) => cb(canvasBlob) },
      getImageData: (x: number, y: number, cw: number, ch: number) => {
        expect([x, y, cw, ch]).toEqual([0, 0, w, h]);
        return { data: pixels };
      },
      canvasBlob,
    };
  };

  it("answers the palette PNG typed image/png", async () => {
    const ctx = context(new Uint8ClampedArray([90, 0, 0, 255, 0, 90, 0, 255, 0, 0, 90, 255, 9, 9, 9, 255]), 2, 2);
    const blob = await encodePalettePng(ctx as unknown as CanvasRenderingContext2D, 2, 2, 60);
    expect(blob.type).toBe("image/png");
    const bytes = new Uint8Array(await blob.arrayBuffer());
    expect(chunks(bytes).map((c) => c.type)).toEqual(["IHDR", "PLTE", "IDAT", "IEND"]);
  });

  it("without compression streams answers the canvas's own PNG", async () => {
    const ctx = context(new Uint8ClampedArray(16), 2, 2);
    vi.stubGlobal("CompressionStream", undefined);
    try {
      expect(await encodePalettePng(ctx as unknown as CanvasRenderingContext2D, 2, 2, 60)).toBe(ctx.canvasBlob);
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
