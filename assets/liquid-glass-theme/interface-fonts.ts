// Interface fonts: registering font bytes with this window's document, finding the bytes
// of a chosen font (imported or system), and importing a font file the user picked.
import type { QuorVexBridge } from "../index/bridge";
import { type InterfaceFont, listStoredFonts, putStoredFont, readStoredFont } from "./font-store";

export type FontBridge = Pick<QuorVexBridge, "listSystemFonts" | "readSystemFont" | "loadImportedFonts" | "saveImportedFont">;

interface SystemFontEntry {
  family: string;
  path: string;
  faceIndex: number;
}

export const importedFontUnavailable = "Imported interface font unavailable / 导入的界面字体不可用，请重新导入";
export const systemFontUnavailable = "System font unavailable / 系统字体不可用";
export const fontTypeRefused = "Use TTF, OTF, WOFF or WOFF2 / 请使用 TTF、OTF、WOFF 或 WOFF2 字体";
export const fontSizeRefused = "Font must be between 1 byte and 32 MB / 字体文件不能为空且不超过 32 MB";

const maxFontBytes = 33_554_432;
const fontFileName = /\.(?:ttf|otf|woff2?)$/i;

// Caches of this window's document: registrations by family name, records by id, the
// resolutions under way, and the core's list of imported fonts (read once per window; a
// font imported later in another window is found in the shared database).
const registrations = new Map<string, Promise<void>>();
const records = new Map<string, InterfaceFont>();
const resolving = new Map<string, Promise<void>>();
let coreFonts: Promise<{ family: unknown; data: Uint8Array }[]> | undefined;

// The text a user sees for a failure: a rejection of the core is its text already; a
// DOMException keeps its name ("NetworkError: …"), as the web view words it.
export function fontFailureText(error: unknown): string {
  if (typeof DOMException !== "undefined" && error instanceof DOMException) return String(error);
  if (error instanceof Error) return error.message;
  return String(error);
}

export function registerInterfaceFont(name: string, bytes: Uint8Array | ArrayBuffer): Promise<void> {
  const present = registrations.get(name);
  if (present) return present;
  // The face keeps its own copy: the caller's buffer may be reused or transferred.
  const copy = (bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes)).slice().buffer;
  const registration = (async () => {
    const face = new FontFace(name, copy);
    await face.load();
    document.fonts.add(face);
  })();
  registrations.set(name, registration);
  registration.catch(() => {
    if (registrations.get(name) === registration) registrations.delete(name);
  });
  return registration;
}

async function coreFontData(bridge: FontBridge, id: string): Promise<Uint8Array | undefined> {
  if (!coreFonts) {
    const reading = bridge.loadImportedFonts() as Promise<{ family: unknown; data: Uint8Array }[]>;
    coreFonts = reading;
    // A failed read is no answer: the next resolution asks again.
    reading.catch(() => {
      if (coreFonts === reading) coreFonts = undefined;
    });
  }
  try {
    return (await coreFonts).find((font) => font.family === id)?.data;
  } catch (error) {
    console.warn("Imported fonts of the core unavailable:", error);
    return undefined;
  }
}

async function importedFontRecord(family: string, id: string, bridge?: FontBridge): Promise<InterfaceFont> {
  const cached = records.get(id);
  if (cached) return cached;
  if (bridge) {
    const data = await coreFontData(bridge, id);
    if (data) return { id, family, data: data.slice().buffer };
  }
  let stored: InterfaceFont | undefined;
  try {
    stored = await readStoredFont(id);
  } catch (error) {
    console.warn("Font storage unavailable:", error);
  }
  if (stored) return stored;
  throw new Error(importedFontUnavailable);
}

async function resolveFont(family: string, id: string, bridge?: FontBridge): Promise<void> {
  if (id !== "") {
    const record = await importedFontRecord(family, id, bridge);
    records.set(id, record);
    return registerInterfaceFont(id, record.data);
  }
  if (!bridge) return; // the family is left to the system
  const fonts = (await bridge.listSystemFonts()) as SystemFontEntry[];
  const entry = Array.isArray(fonts) ? fonts.find((font) => font.family === family) : undefined;
  if (!entry) throw new Error(systemFontUnavailable);
  const { data } = await bridge.readSystemFont(entry.path, entry.faceIndex);
  return registerInterfaceFont(family, data);
}

// Completes when the font can be used by this document under its id (imported fonts) or
// its family name (system fonts).
export function ensureInterfaceFont(family: string, fontId: string, bridge?: FontBridge): Promise<void> {
  if (family === "") return Promise.resolve();
  const name = fontId || family;
  const registered = registrations.get(name) ?? resolving.get(name);
  if (registered) return registered;
  const work = resolveFont(family, fontId, bridge);
  resolving.set(name, work);
  const done = () => {
    if (resolving.get(name) === work) resolving.delete(name);
  };
  work.then(done, done);
  return work;
}

async function sha256Hex(bytes: Uint8Array<ArrayBuffer>): Promise<string> {
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes));
  return Array.from(digest, (b) => b.toString(16).padStart(2, "0")).join("");
}

export async function importInterfaceFont(file: File, bridge?: FontBridge): Promise<InterfaceFont> {
  if (!fontFileName.test(file.name)) throw new Error(fontTypeRefused);
  if (file.size < 1 || file.size > maxFontBytes) throw new Error(fontSizeRefused);
  const bytes = new Uint8Array(await file.arrayBuffer());
  const id = `quorvex-ui-${await sha256Hex(bytes)}`;
  const family = file.name.slice(0, file.name.lastIndexOf(".")).slice(0, 200);
  // A file that is no usable font fails here, before anything is stored.
  await registerInterfaceFont(id, bytes);
  if (bridge) await bridge.saveImportedFont(id, bytes);
  const font: InterfaceFont = { id, family, data: bytes.slice().buffer };
  await putStoredFont(font);
  records.set(id, font);
  return font;
}

export const listImportedInterfaceFonts = (): Promise<InterfaceFont[]> => listStoredFonts();

// Forgets every cache, as a new document would; for the tests.
export function resetInterfaceFontCaches() {
  registrations.clear();
  records.clear();
  resolving.clear();
  coreFonts = undefined;
}
