// @vitest-environment node
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { ImageMagick, MagickFormat, initializeImageMagick } from "@imagemagick/magick-wasm";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { convertImage, type ImageWorkerRequest, type MagickModule } from "../extended-image-worker/convert";
import { mimeTypeForFileName } from "../index/formats";
import {
  decodeImage,
  keptWorkers,
  readImageSize,
  releaseImageWorkers,
  runImageWorker,
  workerIdleMs,
  type WorkerLike,
} from "../quorvex-app/decode-image";

const here = dirname(fileURLToPath(import.meta.url));
const fixture = (name: string) => new Uint8Array(readFileSync(join(here, "fixtures", name)));
const wasmPath = createRequire(import.meta.url).resolve("@imagemagick/magick-wasm/magick.wasm");

const magick: MagickModule = { ImageMagick, MagickFormat };

const request = (data: Uint8Array, inputType: string, type = "image/png", stripMetadata = false): ImageWorkerRequest => ({
  operation: "convert",
  data,
  inputType,
  type,
  quality: 100,
  stripMetadata,
});

const ascii = (bytes: Uint8Array) => Buffer.from(bytes).toString("latin1");

describe("convertImage on the real ImageMagick", () => {
  beforeAll(async () => {
    await initializeImageMagick(readFileSync(wasmPath));
  }, 60_000);

  it.each([
    ["a.tif", 24, 16],
    ["a.qoi", 24, 16],
    ["a.tga", 24, 16],
    ["a.ppm", 24, 16],
    ["a.pam", 24, 16],
    ["orient6.jpg", 20, 40],
    ["a.pbm", 24, 16],
  ])("%s becomes a %d×%d PNG", (name, width, height) => {
    const answer = convertImage(request(fixture(name), mimeTypeForFileName(name)), magick);
    if (!("result" in answer)) throw new Error(answer.error);
    expect([answer.result.type, answer.result.width, answer.result.height]).toEqual(["image/png", width, height]);
    expect([...answer.result.data.subarray(0, 4)]).toEqual([137, 80, 78, 71]);
  });

  // A 2×2 uncompressed TGA whose top row is red and bottom row blue, stored either way.
  const tga = (topDown: boolean) => {
    const red = [0, 0, 255];
    const blue = [255, 0, 0];
    const rows = topDown ? [red, red, blue, blue] : [blue, blue, red, red];
    return new Uint8Array([0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 24, topDown ? 0x20 : 0, ...rows.flat()]);
  };
  const topLeft = (png: Uint8Array) =>
    ImageMagick.read(png, MagickFormat.Png, (img) => img.getPixels((p) => Array.from(p.getPixel(0, 0)).slice(0, 3)));

  it.each([
    ["a TGA stored bottom-up", tga(false)],
    ["a TGA stored top-down", tga(true)],
    ["the fixture", fixture("a.tga")],
  ])("%s keeps its top row on top", (_name, data) => {
    const answer = convertImage(request(data, "image/x-tga"), magick);
    if (!("result" in answer)) throw new Error(answer.error);
    expect(topLeft(answer.result.data)).toEqual([255, 0, 0]);
  });

  it("the .pbm type is outside the format table, so its content decides", () => {
    expect(mimeTypeForFileName("a.pbm")).toBe("image/x-portable-anymap");
  });

  it("image/jfif is written as JPEG and answered as image/jpeg", () => {
    const answer = convertImage(request(fixture("a.png"), "image/png", "image/jfif"), magick);
    if (!("result" in answer)) throw new Error(answer.error);
    expect(answer.result.type).toBe("image/jpeg");
    expect([...answer.result.data.subarray(0, 3)]).toEqual([0xff, 0xd8, 0xff]);
  });

  it("metadata is kept unless stripping is asked for", () => {
    const kept = convertImage(request(fixture("orient6.jpg"), "image/jpeg", "image/jpeg"), magick);
    const stripped = convertImage(request(fixture("orient6.jpg"), "image/jpeg", "image/jpeg", true), magick);
    if (!("result" in kept) || !("result" in stripped)) throw new Error("conversion failed");
    expect(ascii(kept.result.data)).toContain("Exif");
    expect(ascii(stripped.result.data)).not.toContain("Exif");
  });

  it.each<[string, Uint8Array, string, string, string]>([
    ["unrecognisable bytes", new Uint8Array([1, 2, 3, 4, 5, 6, 7, 8]), "application/octet-stream", "image/png", "NoDecodeDelegateForThisImageFormat"],
    ["bytes that are not the stated format", new Uint8Array([1, 2, 3, 4, 5, 6, 7, 8]), "image/tiff", "image/png", ""],
    ["an output type outside the table", fixture("a.png"), "image/png", "image/heic", "不支持的输出格式：image/heic"],
  ])("%s answer an error", (_name, data, inputType, type, start) => {
    const answer = convertImage(request(data, inputType, type), magick);
    expect("error" in answer).toBe(true);
    if ("error" in answer) {
      expect(answer.error.startsWith(start)).toBe(true);
      expect(answer.error.length).toBeGreaterThan(0);
    }
  });
});

describe("convertImage's pixel rule", () => {
  // A stand-in for ImageMagick that hands the callback an image of the given size.
  function standIn(width: number, height: number, turned = false) {
    const steps: string[] = [];
    const image = {
      width,
      height,
      quality: 0,
      autoOrient() {
        steps.push("orient");
        if (turned) [image.width, image.height] = [image.height, image.width];
      },
      strip: () => steps.push("strip"),
      write: (format: string, cb: (d: Uint8Array) => Uint8Array) => {
        steps.push(`write ${format} q${image.quality}`);
        return cb(new Uint8Array([1, 2, 3]));
      },
    };
    const read = (...args: unknown[]) => {
      steps.push(`read ${args.length}`);
      return (args[args.length - 1] as (i: unknown) => unknown)(image);
    };
    return { module: { ImageMagick: { read }, MagickFormat } as unknown as MagickModule, steps };
  }

  it.each<[string, number, number, boolean, string | null]>([
    ["9000 × 8000", 9000, 8000, false, "图片超过 6400 万像素"],
    ["8192 × 8192 (exactly the limit)", 8192, 8192, false, null],
    ["8193 × 8192", 8193, 8192, false, "图片超过 6400 万像素"],
  ])("%s", (_name, w, h, turned, error) => {
    const { module } = standIn(w, h, turned);
    const answer = convertImage({ ...request(new Uint8Array(4), "image/png"), quality: 85 }, module);
    if (error) expect(answer).toEqual({ error });
    else expect(answer).toEqual({ result: { data: new Uint8Array([1, 2, 3]), type: "image/png", width: w, height: h } });
  });

  it("reads by the table's format, orients, then checks, sets quality and strips before writing", () => {
    const { module, steps } = standIn(30, 10, true);
    const answer = convertImage({ ...request(new Uint8Array(4), "image/tiff", "image/webp", true), quality: 70 }, module);
    expect(steps).toEqual(["read 3", "orient", "strip", "write WEBP q70"]);
    expect(answer).toMatchObject({ result: { width: 10, height: 30, type: "image/webp" } });
  });

  it("content detection calls the two-argument read", () => {
    const { module, steps } = standIn(2, 2);
    convertImage(request(new Uint8Array(4), "image/heic"), module);
    expect(steps[0]).toBe("read 2");
  });

  it("a throwing library becomes an error answer", () => {
    const module = { ImageMagick: { read: () => { throw new Error("boom") } }, MagickFormat } as unknown as MagickModule;
    expect(convertImage(request(new Uint8Array(4), "image/png"), module)).toEqual({ error: "boom" });
  });
});

class FakeWorker implements WorkerLike {
  static made: FakeWorker[] = [];
  onmessage: ((event: MessageEvent) => void) | null = null;
  onerror: ((event: ErrorEvent) => void) | null = null;
  onmessageerror: ((event: MessageEvent) => void) | null = null;
  posted: unknown[] = [];
  terminated = 0;
  constructor() {
    FakeWorker.made.push(this);
  }
  postMessage(message: unknown) {
    this.posted.push(message);
  }
  terminate() {
    this.terminated++;
  }
  answer(data: unknown) {
    this.onmessage?.({ data } as MessageEvent);
  }
}
const createWorker = () => new FakeWorker();

afterEach(() => {
  releaseImageWorkers();
  FakeWorker.made = [];
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("runImageWorker", () => {
  const small = request(new Uint8Array([1, 2, 3]), "image/tiff");

  it("fails at once above 256 MiB without starting a worker", async () => {
    const huge = { ...small, data: { byteLength: 268_435_457 } as Uint8Array };
    await expect(runImageWorker(huge, { createWorker })).rejects.toThrow("图片超过 256 MB");
    expect(FakeWorker.made).toHaveLength(0);
    const edge = runImageWorker({ ...small, data: { byteLength: 268_435_456 } as Uint8Array }, { createWorker });
    expect(FakeWorker.made).toHaveLength(1);
    FakeWorker.made[0].answer({ error: "x" });
    await expect(edge).rejects.toThrow("x");
  });

  it("times out after 60 s, terminating the worker", async () => {
    vi.useFakeTimers();
    const run = runImageWorker(small, { createWorker });
    const failed = expect(run).rejects.toThrow("格式处理超时，请尝试更小的图片");
    vi.advanceTimersByTime(59_999);
    expect(FakeWorker.made[0].terminated).toBe(0);
    vi.advanceTimersByTime(1);
    await failed;
    expect(FakeWorker.made[0].terminated).toBe(1);
  });

  it("uses the timer functions it is given", async () => {
    const timers: [() => void, number][] = [];
    const cleared: unknown[] = [];
    const run = runImageWorker(small, {
      createWorker,
      setTimeout: (fn, ms) => timers.push([fn, ms]),
      clearTimeout: (h) => cleared.push(h),
    });
    expect(timers.map(([, ms]) => ms)).toEqual([60_000]);
    FakeWorker.made[0].answer({ result: { data: new Uint8Array(1), type: "image/png", width: 1, height: 1 } });
    await run;
    expect(cleared).toEqual([1]);
  });

  it.each<[string, (w: FakeWorker) => void, string]>([
    ["an error event without a message", (w) => w.onerror?.({} as ErrorEvent), "图片格式处理失败"],
    ["an error event with a message", (w) => w.onerror?.({ message: "SyntaxError: bad module" } as ErrorEvent), "SyntaxError: bad module"],
    ["an error answer", (w) => w.answer({ error: "x" }), "x"],
    ["an answer of neither kind", (w) => w.answer({}), "图片格式处理失败"],
    ["a message that cannot be read", (w) => w.onmessageerror?.({} as MessageEvent), "图片格式处理失败"],
  ])("%s", async (_name, fire, text) => {
    vi.useFakeTimers();
    const run = runImageWorker(small, { createWorker });
    fire(FakeWorker.made[0]);
    await expect(run).rejects.toThrow(text);
    expect(FakeWorker.made[0].terminated).toBe(1);
    expect(vi.getTimerCount()).toBe(0);
  });

  const result = { data: new Uint8Array([9]), type: "image/png", width: 3, height: 2 };

  it("posts the request as it is, resolves with the result and keeps the worker for the next request", async () => {
    const run = runImageWorker(small, { createWorker });
    expect(FakeWorker.made[0].posted).toEqual([small]);
    FakeWorker.made[0].answer({ result });
    await expect(run).resolves.toBe(result);
    expect(FakeWorker.made[0].terminated).toBe(0);

    const other = { ...small, data: new Uint8Array([4]) };
    const again = runImageWorker(other, { createWorker });
    expect(FakeWorker.made).toHaveLength(1);
    expect(FakeWorker.made[0].posted).toEqual([small, other]);
    FakeWorker.made[0].answer({ result: { ...result, width: 7 } });
    await expect(again).resolves.toMatchObject({ width: 7 });
  });

  it("a kept worker ends after its idle time, and the next request starts a new one", async () => {
    vi.useFakeTimers();
    const run = runImageWorker(small, { createWorker });
    FakeWorker.made[0].answer({ result });
    await run;
    vi.advanceTimersByTime(workerIdleMs - 1);
    expect(FakeWorker.made[0].terminated).toBe(0);
    vi.advanceTimersByTime(1);
    expect(FakeWorker.made[0].terminated).toBe(1);
    void runImageWorker(small, { createWorker });
    expect(FakeWorker.made).toHaveLength(2);
  });

  it("a reused worker's idle timer stops while it works, and its time limit is its own", async () => {
    vi.useFakeTimers();
    const first = runImageWorker(small, { createWorker });
    FakeWorker.made[0].answer({ result });
    await first;
    vi.advanceTimersByTime(workerIdleMs - 10);
    const second = runImageWorker(small, { createWorker });
    const failed = expect(second).rejects.toThrow("格式处理超时，请尝试更小的图片");
    vi.advanceTimersByTime(59_999);
    expect(FakeWorker.made[0].terminated).toBe(0);
    vi.advanceTimersByTime(1);
    await failed;
    expect(FakeWorker.made[0].terminated).toBe(1);
    expect(vi.getTimerCount()).toBe(0);
  });

  it(`keeps at most ${keptWorkers} of the workers that ran at once`, async () => {
    const runs = Array.from({ length: keptWorkers + 1 }, () => runImageWorker(small, { createWorker }));
    expect(FakeWorker.made).toHaveLength(keptWorkers + 1);
    for (const w of FakeWorker.made) w.answer({ result });
    await Promise.all(runs);
    expect(FakeWorker.made.map((w) => w.terminated)).toEqual([...Array(keptWorkers).fill(0), 1]);
    const again = Array.from({ length: keptWorkers }, () => runImageWorker(small, { createWorker }));
    expect(FakeWorker.made).toHaveLength(keptWorkers + 1);
    for (const w of FakeWorker.made.slice(0, keptWorkers)) w.answer({ result });
    await Promise.all(again);
  });

  it("a worker that answered an error is not kept", async () => {
    const run = runImageWorker(small, { createWorker });
    FakeWorker.made[0].answer({ error: "ImproperImageHeader" });
    await expect(run).rejects.toThrow("ImproperImageHeader");
    void runImageWorker(small, { createWorker });
    expect(FakeWorker.made).toHaveLength(2);
  });

  it("a worker that cannot start rejects with its error", async () => {
    const createWorker = () => {
      throw new Error("SecurityError");
    };
    await expect(runImageWorker(small, { createWorker })).rejects.toThrow("SecurityError");
  });
});

describe("decodeImage", () => {
  const refuse = () => Promise.reject(new DOMException("The source image could not be decoded.", "InvalidStateError"));

  it("answers the file itself at the bitmap's size and closes the bitmap", async () => {
    const file = new File([new Uint8Array([1, 2])], "photo.jpg", { type: "image/jpeg" });
    let closed = 0;
    const decodeBitmap = vi.fn(async () => ({ width: 20, height: 40, close: () => closed++ }));
    const d = await decodeImage(file, { decodeBitmap, createWorker });
    expect(d).toEqual({ blob: file, width: 20, height: 40 });
    expect(decodeBitmap).toHaveBeenCalledWith(file);
    expect(closed).toBe(1);
    expect(FakeWorker.made).toHaveLength(0);
    expect(await readImageSize(file, { decodeBitmap })).toEqual({ width: 20, height: 40 });
  });

  it("a refused bitmap goes to the worker with exactly the convert request", async () => {
    const bytes = fixture("a.tif");
    const file = new File([bytes], "scan.TIF", { type: "" });
    const run = decodeImage(file, { decodeBitmap: refuse, createWorker });
    await vi.waitFor(() => expect(FakeWorker.made).toHaveLength(1));
    const worker = FakeWorker.made[0];
    expect(worker.posted).toEqual([
      { operation: "convert", data: bytes, inputType: "image/tiff", type: "image/png", quality: 10, stripMetadata: false },
    ]);
    worker.answer({ result: { data: new Uint8Array([137, 80]), type: "image/png", width: 24, height: 16 } });
    const d = await run;
    expect([d.blob.type, d.blob.size, d.width, d.height]).toEqual(["image/png", 2, 24, 16]);
  });

  it("rejects with the worker's error when both steps fail", async () => {
    const run = decodeImage(new File([new Uint8Array(8)], "x.qoi"), { decodeBitmap: refuse, createWorker });
    await vi.waitFor(() => expect(FakeWorker.made).toHaveLength(1));
    FakeWorker.made[0].answer({ error: "NoDecodeDelegateForThisImageFormat `QOI'" });
    await expect(run).rejects.toThrow("NoDecodeDelegateForThisImageFormat");
  });

  it("a file above 256 MiB that the web view refuses fails before it is read or a worker starts", async () => {
    const arrayBuffer = vi.fn();
    const big = { name: "big.tif", type: "", size: 300_000_000, arrayBuffer } as unknown as File;
    await expect(decodeImage(big, { decodeBitmap: refuse, createWorker })).rejects.toThrow("图片超过 256 MB");
    expect(arrayBuffer).not.toHaveBeenCalled();
    expect(FakeWorker.made).toHaveLength(0);
  });

  describe("SVG", () => {
    const spyUrls = () => {
      const made: Blob[] = [];
      vi.spyOn(URL, "createObjectURL").mockImplementation((b) => {
        made.push(b as Blob);
        return `blob:svg-${made.length}`;
      });
      const revoke = vi.spyOn(URL, "revokeObjectURL").mockImplementation(() => {});
      return { made, revoke };
    };
    const svg = new File(['<svg xmlns="http://www.w3.org/2000/svg" width="24" height="16"/>'], "logo.svg", { type: "" });

    it.each<[string, number, number, string | null]>([
      ["a usable size", 24, 16, null],
      ["a natural width of 0", 0, 16, "SVG 没有有效尺寸"],
      ["a natural height of 0", 24, 0, "SVG 没有有效尺寸"],
    ])("%s", async (_name, naturalWidth, naturalHeight, error) => {
      const { made, revoke } = spyUrls();
      const decodeBitmap = vi.fn(refuse);
      const loadImage = vi.fn(async () => ({ naturalWidth, naturalHeight }));
      const run = decodeImage(svg, { loadImage, decodeBitmap, createWorker });
      if (error) await expect(run).rejects.toThrow(error);
      else {
        const d = await run;
        expect([d.blob.type, d.blob.size, d.width, d.height]).toEqual(["image/svg+xml", svg.size, 24, 16]);
      }
      expect(made.map((b) => b.type)).toEqual(["image/svg+xml"]);
      expect(loadImage).toHaveBeenCalledWith("blob:svg-1");
      expect(revoke).toHaveBeenCalledWith("blob:svg-1");
      expect(decodeBitmap).not.toHaveBeenCalled();
      expect(FakeWorker.made).toHaveLength(0);
    });

    it("an SVG the image element cannot decode still releases its URL", async () => {
      const { revoke } = spyUrls();
      const loadImage = () => Promise.reject(new Error("EncodingError"));
      await expect(decodeImage(svg, { loadImage })).rejects.toThrow("EncodingError");
      expect(revoke).toHaveBeenCalledWith("blob:svg-1");
    });
  });
});
