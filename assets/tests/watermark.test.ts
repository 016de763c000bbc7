import { describe, expect, it } from "vitest";
import { defaultWatermarkSettings, type WatermarkSettings } from "../quorvex-app/compression-settings";
import {
  blindPayloadBits,
  compositeWatermarkLayer,
  embedBlindMark,
  embedBlindMarkPixels,
  isWatermarkActive,
  renderWatermarkLayer,
  tilePositions,
  watermarkFont,
  watermarkImageBox,
} from "../quorvex-app/watermark";
import { FakeCanvas, FakeContext, honestEncoder } from "./pipeline-fakes";

const mark = (over: Partial<WatermarkSettings> = {}): WatermarkSettings => ({ ...defaultWatermarkSettings(), ...over });

const image = (width: number, height: number, value = 255) => new Uint8ClampedArray(width * height * 4).fill(value);
const px = (rgba: Uint8ClampedArray, width: number, x: number, y: number) => [...rgba.slice((y * width + x) * 4, (y * width + x) * 4 + 4)];

// The pixels that differ between two images, as "x,y".
const changed = (a: Uint8ClampedArray, b: Uint8ClampedArray, width: number) => {
  const out: string[] = [];
  for (let i = 0; i < a.length; i += 4) {
    if (a[i] !== b[i] || a[i + 1] !== b[i + 1] || a[i + 2] !== b[i + 2] || a[i + 3] !== b[i + 3]) {
      out.push(`${(i / 4) % width},${Math.floor(i / 4 / width)}`);
    }
  }
  return out;
};

describe("isWatermarkActive", () => {
  it.each([
    [{ enabled: false, text: "x" }, false],
    [{ enabled: true, kind: "text" as const, text: "x" }, true],
    [{ enabled: true, kind: "text" as const, text: "  \t " }, false],
    [{ enabled: true, kind: "blind" as const, text: " id " }, true],
    [{ enabled: true, kind: "blind" as const, text: "" }, false],
    [{ enabled: true, kind: "image" as const, imageDataUrl: "" }, false],
    [{ enabled: true, kind: "image" as const, imageDataUrl: "data:image/png;base64,AA", text: "" }, true],
  ])("%j → %s", (over, active) => expect(isWatermarkActive(mark(over))).toBe(active));
});

describe("invisible mark", () => {
  it("nudges four pixels of each 8 × 8 block by the payload bit and leaves alpha alone", () => {
    const rgba = image(16, 8);
    const before = new Uint8ClampedArray(rgba);
    embedBlindMarkPixels(rgba, 16, 8, { text: "x", blindStrength: 4 });
    // "Quorvex:x" begins with "Q" = 0101 0001: block 0 carries 0, block 1 carries 1.
    expect([px(rgba, 16, 1, 1), px(rgba, 16, 2, 1), px(rgba, 16, 5, 5), px(rgba, 16, 6, 5)]).toEqual([
      [251, 251, 251, 255],
      [255, 255, 255, 255],
      [251, 251, 251, 255],
      [255, 255, 255, 255],
    ]);
    expect([px(rgba, 16, 9, 1), px(rgba, 16, 10, 1), px(rgba, 16, 13, 5), px(rgba, 16, 14, 5)]).toEqual([
      [255, 255, 255, 255],
      [251, 251, 251, 255],
      [255, 255, 255, 255],
      [251, 251, 251, 255],
    ]);
    expect(changed(before, rgba, 16)).toEqual(["1,1", "10,1", "5,5", "14,5"]);
  });

  it.each([
    [0, 1],
    [1, 1],
    [2.6, 3],
    [8, 8],
    [20, 8],
  ])("strength %d acts as %d", (strength, s) => {
    const rgba = image(8, 8, 128);
    embedBlindMarkPixels(rgba, 8, 8, { text: "x", blindStrength: strength });
    expect([px(rgba, 8, 1, 1)[0], px(rgba, 8, 2, 1)[0]]).toEqual([128 - s, 128 + s]);
  });

  it("skips block pixels beyond the right and bottom edges without touching the next row", () => {
    const rgba = image(12, 12, 128);
    const before = new Uint8ClampedArray(rgba);
    expect(() => embedBlindMarkPixels(rgba, 12, 12, { text: "x", blindStrength: 4 })).not.toThrow();
    // x = 13 and 14 and y = 13 lie outside the image.
    expect(changed(before, rgba, 12)).toEqual(["1,1", "2,1", "9,1", "10,1", "5,5", "6,5", "1,9", "2,9", "9,9", "10,9"]);
    expect(rgba.length).toBe(12 * 12 * 4);
  });

  it("repeats the payload: with text ab (80 bits) block 80 carries the first bit again", () => {
    expect(blindPayloadBits("ab")).toHaveLength(80);
    const width = 8 * 82;
    const rgba = image(width, 8, 128);
    embedBlindMarkPixels(rgba, width, 8, { text: "ab", blindStrength: 2 });
    const sign = (block: number) => Math.sign(px(rgba, width, block * 8 + 1, 1)[0] - 128);
    expect([sign(0), sign(1), sign(80), sign(81)]).toEqual([-1, 1, -1, 1]);
  });

  it("payload bits: the trimmed text's UTF-8 bytes after the prefix, most significant bit first", () => {
    expect(blindPayloadBits(" x ")).toEqual(blindPayloadBits("x"));
    const bits = blindPayloadBits("水");
    expect(bits).toHaveLength((8 + 3) * 8);
    // "水" is E6 B0 B4.
    expect(bits.slice(64, 72).join("")).toBe("11100110");
    expect(bits.slice(0, 8).join("")).toBe("01010001");
  });

  it("embedBlindMark works on the canvas pixels only for an enabled invisible mark with text", () => {
    const run = (over: Partial<WatermarkSettings>) => {
      const ctx = new FakeContext(new FakeCanvas(16, 8, honestEncoder));
      embedBlindMark(ctx as unknown as CanvasRenderingContext2D, 16, 8, mark(over));
      return ctx;
    };
    for (const over of [
      { enabled: false, kind: "blind" as const, text: "x" },
      { enabled: true, kind: "text" as const, text: "x" },
      { enabled: true, kind: "blind" as const, text: "   " },
    ]) {
      expect(run(over).ops).toEqual([]);
    }
    const ctx = run({ enabled: true, kind: "blind", text: "x", blindStrength: 4 });
    expect(ctx.ops).toEqual([["getImageData", 16, 8], ["putImageData"]]);
    expect(px(ctx.pixels, 16, 1, 1)).toEqual([251, 251, 251, 255]);
  });
});

describe("layer geometry", () => {
  it.each([
    [1000, 400, 5, 20],
    [1000, 400, 0.1, 8],
    [1000, 500, 4.5, 22.5],
    [100, 100, 4.5, 8],
  ])("font on %d × %d at %d percent is %dpx", (w, h, fontScale, size) => {
    expect(watermarkFont(w, h, { fontScale, fontFamily: "Microsoft YaHei" })).toEqual({
      size,
      font: `${size}px "Microsoft YaHei", sans-serif`,
    });
  });

  it("drops double quotes from the family", () => {
    expect(watermarkFont(1000, 500, { fontScale: 4.5, fontFamily: 'My "Odd" Font' }).font).toBe('22.5px "My Odd Font", sans-serif');
  });

  it.each([
    [1000, 1000, 50, 25, 20, 200, 100],
    [1000, 500, 300, 150, 18, 90, 45],
    [50, 50, 100, 100, 18, 12, 12],
    [1000, 1000, 10, 40, 20, 50, 200],
  ])("image %d × %d layer, %d × %d mark at %d percent → %d × %d", (w, h, iw, ih, scale, dw, dh) => {
    expect(watermarkImageBox(w, h, iw, ih, scale)).toEqual({ width: dw, height: dh });
  });

  it("tiles with steps a + 1.05 o and 1.45 o at density 100, odd rows half a step left", () => {
    const [w, h, a, o] = [300, 400, 60, 20];
    const r = 500;
    const tiles = tilePositions(w, h, a, o, 100);
    const u = a + 1.05 * o;
    const v = 1.45 * o;
    const rows = [...new Set(tiles.map((t) => t.y))];
    expect(rows[0]).toBe(-r);
    expect(rows[1] - rows[0]).toBeCloseTo(v, 9);
    expect(rows[rows.length - 1]).toBeLessThanOrEqual(r);
    expect(rows[rows.length - 1] + v).toBeGreaterThan(r);
    const row = (y: number) => tiles.filter((t) => t.y === y).map((t) => t.x);
    expect(row(rows[0])[0]).toBe(-r);
    expect(row(rows[0])[1] - row(rows[0])[0]).toBeCloseTo(u, 9);
    expect(row(rows[1])[0]).toBeCloseTo(-r - u / 2, 9);
    for (const y of rows) {
      const xs = row(y);
      expect(xs[xs.length - 1]).toBeLessThanOrEqual(r);
      expect(xs[xs.length - 1] + u).toBeGreaterThan(r);
    }
    expect(tilePositions(w, h, a, o, 150)).toEqual(tiles);
  });

  it("spreads the tiles as the density falls", () => {
    const [a, o] = [60, 20];
    const step = (density: number) => {
      const t = tilePositions(300, 400, a, o, density);
      return t[1].x - t[0].x;
    };
    // g = (1 − 0.5)² = 0.25: U = a + o (1.05 + 4.5)
    expect(step(50)).toBeCloseTo(a + o * 5.55, 9);
    expect(step(0)).toBeCloseTo(a + o * 19.05, 9);
    expect(step(-20)).toBeCloseTo(step(0), 9);
  });

  it("compositeWatermarkLayer clamps the opacity and restores the context", () => {
    const layer = new FakeCanvas(4, 4, honestEncoder);
    for (const [opacity, alpha] of [
      [0, 0.01],
      [50, 0.5],
      [150, 1],
    ]) {
      const ctx = new FakeContext(new FakeCanvas(4, 4, honestEncoder));
      ctx.globalAlpha = 0.7;
      compositeWatermarkLayer(ctx as unknown as CanvasRenderingContext2D, layer as unknown as HTMLCanvasElement, { opacity });
      expect(ctx.ops).toEqual([["save"], ["drawImage", layer, alpha, 0, 0], ["restore"]]);
      expect(ctx.globalAlpha).toBe(0.7);
    }
    const ctx = new FakeContext(new FakeCanvas(4, 4, honestEncoder));
    compositeWatermarkLayer(ctx as unknown as CanvasRenderingContext2D, null, { opacity: 50 });
    expect(ctx.ops).toEqual([]);
  });
});

describe("renderWatermarkLayer", () => {
  const canvases: FakeCanvas[] = [];
  const factory = (noContext = false) => (w: number, h: number) => {
    const c = new FakeCanvas(w, h, honestEncoder, noContext);
    canvases.push(c);
    return c as unknown as HTMLCanvasElement;
  };
  const bitmap = (width: number, height: number) => async () =>
    ({ width, height, close: () => {} }) as unknown as ImageBitmap;

  it.each([
    ["off", { enabled: false }],
    ["invisible", { enabled: true, kind: "blind" as const }],
    ["blank text", { enabled: true, text: "  " }],
    ["image kind without an image", { enabled: true, kind: "image" as const }],
  ])("draws nothing when the mark is %s", async (_name, over) => {
    canvases.length = 0;
    expect(await renderWatermarkLayer(100, 100, mark(over), factory())).toBeNull();
    expect(canvases).toHaveLength(0);
  });

  it("answers null without a 2D context", async () => {
    expect(await renderWatermarkLayer(100, 100, mark({ enabled: true }), factory(true))).toBeNull();
  });

  it("places a single text mark at its position, rotated, with the shadow", async () => {
    const layer = (await renderWatermarkLayer(
      1000,
      500,
      mark({ enabled: true, text: " 水印 ", layout: "single", positionX: 82, positionY: 88, rotation: 90, shadowBlur: 7 }),
      factory(),
    )) as unknown as FakeCanvas;
    const ctx = layer.context;
    expect([layer.width, layer.height]).toEqual([1000, 500]);
    expect(ctx.ops).toEqual([["translate", 820, 440], ["rotate", Math.PI / 2], ["fillText", "水印", 0, 0]]);
    expect([ctx.font, ctx.fillStyle, ctx.textAlign, ctx.textBaseline]).toEqual([
      '22.5px "Microsoft YaHei", sans-serif',
      "#ffffff",
      "center",
      "middle",
    ]);
    expect([ctx.shadowColor, ctx.shadowBlur]).toEqual(["#000000", 7]);
    expect(ctx.shadowOffsetX).toBeCloseTo(1.4, 9);
    expect(ctx.shadowOffsetY).toBeCloseTo(1.4, 9);
  });

  it("leaves the shadow off when asked, and its offset is at least 1", async () => {
    const off = (await renderWatermarkLayer(100, 100, mark({ enabled: true, shadow: false }), factory())) as unknown as FakeCanvas;
    expect(off.context.shadowBlur).toBe(0);
    const small = (await renderWatermarkLayer(100, 100, mark({ enabled: true, shadowBlur: 2 }), factory())) as unknown as FakeCanvas;
    expect(small.context.shadowOffsetX).toBe(1);
  });

  it("tiles the text over the rotated layer at the tile positions", async () => {
    // Font 8px; the fake measures 8 px per character: "ab" is 16, the minimum width 2c.
    for (const [text, a] of [
      ["ab", 16],
      ["abcdef", 48],
    ] as const) {
      const layer = (await renderWatermarkLayer(
        200,
        100,
        mark({ enabled: true, text, layout: "tile", rotation: -28, density: 55 }),
        factory(),
      )) as unknown as FakeCanvas;
      const ops = layer.context.ops;
      expect(ops.slice(0, 2)).toEqual([["translate", 100, 50], ["rotate", (-28 * Math.PI) / 180]]);
      const expected = tilePositions(200, 100, a, 8, 55).map((p) => ["fillText", text, p.x, p.y]);
      expect(ops.slice(2)).toEqual(expected);
    }
  });

  it("draws an image mark fitted into its box and centred on each point (small marks enlarged)", async () => {
    const layer = (await renderWatermarkLayer(
      1000,
      1000,
      mark({ enabled: true, kind: "image", imageDataUrl: "data:image/png;base64,iVBORw0K", imageScale: 20, layout: "single", positionX: 50, positionY: 50 }),
      factory(),
      bitmap(50, 25),
    )) as unknown as FakeCanvas;
    expect(layer.context.ops).toEqual([
      ["translate", 500, 500],
      ["rotate", (-28 * Math.PI) / 180],
      ["drawImage", expect.objectContaining({ width: 50, height: 25 }), 1, -100, -50, 200, 100],
    ]);
  });

  it("decodes the data URL's bytes with their type", async () => {
    const seen: Blob[] = [];
    await renderWatermarkLayer(
      100,
      100,
      mark({ enabled: true, kind: "image", imageDataUrl: "data:image/png;base64,QUJD", layout: "single" }),
      factory(),
      async (blob) => {
        seen.push(blob);
        return { width: 1, height: 1, close: () => {} } as unknown as ImageBitmap;
      },
    );
    expect([seen[0].type, new TextDecoder().decode(await seen[0].arrayBuffer())]).toEqual(["image/png", "ABC"]);
  });
});
