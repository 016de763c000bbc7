// Stand-ins for the pipeline's bridge and the web view's canvas, bitmap decoder and image
// element, so that every route runs on jsdom (which has no canvas context and no bitmap
// decoder). They record what they are asked.
import { defaultCompressionSettings, type CompressionSettings, type WatermarkSettings } from "../quorvex-app/compression-settings";
import type { PipelineBridge, PipelineOptions } from "../quorvex-app/pipeline";
import type { QueueItem } from "../quorvex-app/queue-item";

export type Json = Record<string, unknown>;

export interface CoreCall {
  member: string;
  // The file name, or the path of a compression by file.
  name: string;
  bytes: Uint8Array;
  settings: Json;
  watermark?: Json;
  // The size a compression by file says the page read.
  size?: number;
}

export interface CoreReply {
  bytes?: number | Uint8Array;
  mimeType?: string;
  extension?: string;
  width?: number;
  height?: number;
  keptOriginal?: boolean;
}

type Reply = CoreReply | { reject: unknown };

// Answers every compress member from `reply` (called with the call and its index). The
// compression by file is there only once `takeFiles` gave it its answer (null: the core will
// not use the file), so that a bridge without it is what most checks see.
export class FakeBridge implements PipelineBridge {
  readonly calls: CoreCall[] = [];
  readonly reads: string[][] = [];
  payloads: Json[] = [];
  constructor(public reply: (call: CoreCall, index: number) => Reply = () => ({})) {}

  private answer(call: CoreCall) {
    this.calls.push(call);
    const r = this.reply(call, this.calls.length - 1);
    if ("reject" in r) return Promise.reject(r.reject);
    const data = r.bytes instanceof Uint8Array ? r.bytes : new Uint8Array(r.bytes ?? 10);
    return Promise.resolve({
      data,
      mimeType: r.mimeType ?? "image/jpeg",
      extension: r.extension ?? "jpg",
      width: r.width ?? 10,
      height: r.height ?? 10,
      keptOriginal: r.keptOriginal ?? false,
    });
  }

  compressImageData = (bytes: Uint8Array, name: string, settings: object) =>
    this.answer({ member: "compressImageData", name, bytes, settings: settings as Json });
  compressImageWithWatermarkData = (bytes: Uint8Array, name: string, settings: object, watermark: object) =>
    this.answer({ member: "compressImageWithWatermarkData", name, bytes, settings: settings as Json, watermark: watermark as Json });
  compressAnimationData = (bytes: Uint8Array, name: string, settings: object) =>
    this.answer({ member: "compressAnimationData", name, bytes, settings: settings as Json });
  compressAnimationWithWatermarkData = (bytes: Uint8Array, name: string, settings: object, watermark: Json) =>
    this.answer({ member: "compressAnimationWithWatermarkData", name, bytes, settings: settings as Json, watermark });
  readImagesFromPaths = async (paths: string[]) => {
    this.reads.push(paths);
    return this.payloads;
  };
  compressImageFile?: PipelineBridge["compressImageFile"];
  // The Blobs the compression by file answered, in order.
  readonly fileBlobs: Blob[] = [];

  takeFiles(use: (call: CoreCall) => boolean = () => true): this {
    this.compressImageFile = async (path: string, size: number, settings: object) => {
      const call: CoreCall = { member: "compressImageFile", name: path, bytes: new Uint8Array(0), settings: settings as Json, size };
      if (!use(call)) {
        this.calls.push(call);
        return null;
      }
      const { data, ...fields } = await this.answer(call);
      const blob = new Blob([data as BlobPart], { type: fields.mimeType });
      this.fileBlobs.push(blob);
      return { ...fields, blob };
    };
    return this;
  }
}

export type Op = [string, ...unknown[]];

// A 2D context that records its drawing calls; globalAlpha follows save and restore.
export class FakeContext {
  readonly ops: Op[] = [];
  globalAlpha = 1;
  fillStyle = "#000000";
  font = "10px sans-serif";
  textAlign = "start";
  textBaseline = "alphabetic";
  shadowColor = "";
  shadowBlur = 0;
  shadowOffsetX = 0;
  shadowOffsetY = 0;
  imageSmoothingEnabled = false;
  imageSmoothingQuality = "low";
  private stack: number[] = [];
  pixels: Uint8ClampedArray;
  constructor(readonly canvas: FakeCanvas) {
    this.pixels = new Uint8ClampedArray(canvas.width * canvas.height * 4).fill(255);
  }
  save() {
    this.stack.push(this.globalAlpha);
    this.ops.push(["save"]);
  }
  restore() {
    this.globalAlpha = this.stack.pop() ?? this.globalAlpha;
    this.ops.push(["restore"]);
  }
  fillRect(...a: number[]) {
    this.ops.push(["fillRect", this.fillStyle, ...a]);
  }
  drawImage(image: unknown, ...a: number[]) {
    this.ops.push(["drawImage", image, this.globalAlpha, ...a]);
  }
  fillText(text: string, x: number, y: number) {
    this.ops.push(["fillText", text, x, y]);
  }
  translate(x: number, y: number) {
    this.ops.push(["translate", x, y]);
  }
  rotate(a: number) {
    this.ops.push(["rotate", a]);
  }
  // Every character is as wide as the font size is tall.
  measureText(text: string) {
    return { width: text.length * parseFloat(this.font) };
  }
  getImageData(_x: number, _y: number, w: number, h: number) {
    this.ops.push(["getImageData", w, h]);
    return { data: new Uint8ClampedArray(this.pixels), width: w, height: h };
  }
  putImageData(image: { data: Uint8ClampedArray }) {
    this.pixels = new Uint8ClampedArray(image.data);
    this.ops.push(["putImageData"]);
  }
}

export type Encoder = (type: string, quality: number | undefined, canvas: FakeCanvas) => Blob | null;

// By default an encoder that answers the asked type with a 500-byte blob.
export const honestEncoder: Encoder = (type) => new Blob([new Uint8Array(500)], { type });

export class FakeCanvas {
  context: FakeContext;
  readonly encodes: [string, number | undefined][] = [];
  constructor(
    public width: number,
    public height: number,
    private encoder: Encoder,
    private noContext = false,
  ) {
    this.context = new FakeContext(this);
  }
  getContext() {
    return this.noContext ? null : this.context;
  }
  toBlob(done: (blob: Blob | null) => void, type = "image/png", quality?: number) {
    this.encodes.push([type, quality]);
    const blob = this.encoder(type, quality, this);
    setTimeout(() => done(blob), 0);
  }
}

export interface FakeView {
  options: Partial<PipelineOptions>;
  canvases: FakeCanvas[];
  decoded: Blob[];
  loaded: Blob[];
}

export function fakeView(
  over: {
    encoder?: Encoder;
    noContext?: boolean;
    decodeBitmap?: (blob: Blob) => Promise<{ width: number; height: number }>;
    decodeImage?: PipelineOptions["decodeImage"];
  } = {},
): FakeView {
  const view: FakeView = { options: {}, canvases: [], decoded: [], loaded: [] };
  view.options = {
    createCanvas: (w, h) => {
      const c = new FakeCanvas(w, h, over.encoder ?? honestEncoder, over.noContext);
      view.canvases.push(c);
      return c as unknown as HTMLCanvasElement;
    },
    decodeBitmap: async (blob) => {
      view.decoded.push(blob);
      const size = over.decodeBitmap ? await over.decodeBitmap(blob) : { width: 10, height: 10 };
      return { ...size, close: () => {} } as unknown as ImageBitmap;
    },
    loadImage: async (blob) => {
      view.loaded.push(blob);
      return { tag: "img" } as unknown as HTMLImageElement;
    },
    decodeImage:
      over.decodeImage ??
      (async () => {
        throw new Error("decodeImage not expected");
      }),
  };
  return view;
}

let ids = 0;

export function makeItem(over: Partial<QueueItem> & { bytes?: Uint8Array | number } = {}): QueueItem {
  const name = over.name ?? "photo.jpg";
  const type = over.type ?? "image/jpeg";
  const { bytes, ...rest } = over;
  const content = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes ?? over.originalBytes ?? 1000);
  const file = over.file ?? new File([content as BlobPart], name, { type });
  return {
    id: `item-${++ids}`,
    name,
    type,
    width: 1000,
    height: 800,
    originalBytes: file.size,
    sourceUrl: "blob:source",
    status: "ready",
    sourceFingerprint: `fp-${ids}`,
    animated: false,
    ...rest,
    file,
  };
}

export function settingsWith(
  over: Partial<Omit<CompressionSettings, "watermark">> & { watermark?: Partial<WatermarkSettings> } = {},
): CompressionSettings {
  const base = defaultCompressionSettings();
  return { ...base, ...over, watermark: { ...base.watermark, ...over.watermark } };
}

export const textMark: Partial<WatermarkSettings> = { enabled: true, kind: "text", text: "mark" };

const chunk = (type: string, length: number) => {
  const out = new Uint8Array(12 + length);
  new DataView(out.buffer).setUint32(0, length);
  out.set(new TextEncoder().encode(type), 4);
  return out;
};

const join = (...parts: Uint8Array[]) => {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
};

// A PNG whose acTL chunk stands before IDAT (an animated PNG), or a plain PNG.
export function pngBytes(animated: boolean): Uint8Array {
  const parts = [new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10]), chunk("IHDR", 13)];
  if (animated) parts.push(chunk("acTL", 8));
  parts.push(chunk("IDAT", 4), chunk("IEND", 0));
  return join(...parts);
}

// A RIFF WebP with the VP8X animation flag.
export function animatedWebpBytes(): Uint8Array {
  const out = new Uint8Array(40);
  const text = new TextEncoder();
  out.set(text.encode("RIFF"), 0);
  new DataView(out.buffer).setUint32(4, 32, true);
  out.set(text.encode("WEBPVP8X"), 8);
  new DataView(out.buffer).setUint32(16, 10, true);
  out[20] = 2;
  return out;
}
