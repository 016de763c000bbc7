// Stand-ins for the web view's font faces and document font set (jsdom has neither), a
// fresh IndexedDB per test, and a bridge over the fake shell installed as window.quorVex.
import "fake-indexeddb/auto";
import { IDBFactory } from "fake-indexeddb";
import { readFileSync, statSync } from "node:fs";
import { createHash } from "node:crypto";

import { createBridge, type QuorVexBridge } from "../index/bridge";
import { resetInterfaceFontCaches } from "../liquid-glass-theme/interface-fonts";
import { FakeShell } from "./fake-shell";

export const dejaVuPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
export const dejaVu = () => new Uint8Array(readFileSync(dejaVuPath));
export const dejaVuSize = () => statSync(dejaVuPath).size;
export const dejaVuId = () => `quorvex-ui-${createHash("sha256").update(dejaVu()).digest("hex")}`;

// Bytes that start with this text are refused by the fake face, as a real one refuses
// bytes that are no font.
export const notAFont = new TextEncoder().encode("not a font");

export class FakeFontFace {
  static made: FakeFontFace[] = [];
  // Loads that should fail before any succeeds (a face that rejects once, then loads).
  static failures = 0;
  readonly bytes: Uint8Array;
  status: "unloaded" | "loading" | "loaded" | "error" = "unloaded";

  constructor(
    readonly family: string,
    source: ArrayBuffer,
  ) {
    this.bytes = new Uint8Array(source);
    FakeFontFace.made.push(this);
  }

  async load() {
    this.status = "loading";
    await Promise.resolve();
    const refused = new TextDecoder().decode(this.bytes.slice(0, notAFont.length)) === "not a font";
    if (refused || FakeFontFace.failures > 0) {
      if (!refused) FakeFontFace.failures--;
      this.status = "error";
      throw new DOMException("A network error occurred.", "NetworkError");
    }
    this.status = "loaded";
    return this;
  }
}

export const documentFaces: FakeFontFace[] = [];

export function installFontStubs() {
  FakeFontFace.made = [];
  FakeFontFace.failures = 0;
  documentFaces.length = 0;
  (globalThis as { FontFace?: unknown }).FontFace = FakeFontFace;
  Object.defineProperty(document, "fonts", {
    configurable: true,
    value: {
      add: (face: FakeFontFace) => documentFaces.push(face),
      [Symbol.iterator]: () => documentFaces[Symbol.iterator](),
    },
  });
  (globalThis as { indexedDB: IDBFactory }).indexedDB = new IDBFactory();
  resetInterfaceFontCaches();
}

export function installBridge(shell: FakeShell, userAgent = "Mozilla/5.0 (X11; Linux x86_64)"): QuorVexBridge {
  const bridge = createBridge(shell, { userAgent, storage: localStorage });
  Object.defineProperty(window, "quorVex", { configurable: true, value: bridge });
  return bridge;
}

export function removeBridge() {
  Object.defineProperty(window, "quorVex", { configurable: true, value: undefined });
}

// A promise with its resolve and reject functions, for answers held back.
export function deferred<T = unknown>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export const base64 = (bytes: Uint8Array) => Buffer.from(bytes).toString("base64");

export function resetDocument() {
  const root = document.documentElement;
  for (const name of Object.keys(root.dataset)) delete root.dataset[name];
  root.removeAttribute("style");
  localStorage.clear();
}
