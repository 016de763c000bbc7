// Watermark fonts: the system font map, fonts registered with the page (from the system
// folders, an imported file or the page's local() reference), the imported fonts the core
// keeps, and the font the watermark uses.
import { importedFontFamily } from "./panel-logic";

export interface SystemFontEntry {
  family: string;
  path: string;
  faceIndex: number;
}

export interface FontsBridge {
  listSystemFonts(): Promise<unknown>;
  readSystemFont(path: string, faceIndex: number): Promise<{ data: Uint8Array }>;
  saveImportedFont(family: string, bytes: Uint8Array): Promise<unknown>;
  loadImportedFonts(): Promise<Record<string, unknown>[]>;
}

export interface FontFaceLike {
  load(): Promise<unknown>;
}

export interface FontSetLike {
  add(face: FontFaceLike): unknown;
  load(font: string, text?: string): Promise<unknown>;
  readonly ready: Promise<unknown>;
}

export interface WatermarkFontDeps {
  bridge: FontsBridge | undefined;
  makeFace: (family: string, source: string | BufferSource) => FontFaceLike;
  fonts: FontSetLike;
  addFonts: (families: readonly string[]) => void;
  fontFamily: () => string;
  setFontFamily: (family: string) => void;
  showNotice: (text: string, tone?: "success" | "failure") => void;
  pickText: (zh: string, en: string) => string;
}

export const fontSampleText = "Quorvex Lumaro 123";
const interfaceFontPrefix = "quorvex-ui-";

const escapeCss = (text: string) => text.replace(/\\/g, "\\\\").replace(/"/g, '\\"');
export const localFontSource = (family: string) => `local("${escapeCss(family)}")`;

export function pageFontDeps(): Pick<WatermarkFontDeps, "makeFace" | "fonts"> {
  return {
    makeFace: (family, source) => new FontFace(family, source),
    fonts: document.fonts as unknown as FontSetLike,
  };
}

export function createWatermarkFonts(deps: WatermarkFontDeps) {
  const t = deps.pickText;
  const registered = new Set<string>();
  let systemMap = new Map<string, SystemFontEntry>();
  let importedLoaded = false;
  let lastHandled: string | null = null;

  const bridge = () => {
    if (!deps.bridge) throw new Error(t("桌面桥接不可用", "The desktop bridge is unavailable"));
    return deps.bridge;
  };

  async function register(family: string, source: string | BufferSource) {
    const face = deps.makeFace(family, source);
    await face.load();
    deps.fonts.add(face);
    await deps.fonts.load(`16px "${escapeCss(family)}"`, fontSampleText);
    await deps.fonts.ready;
    registered.add(family);
  }

  async function loadSystemFonts(silent: boolean) {
    try {
      const answer = await bridge().listSystemFonts();
      const entries = (Array.isArray(answer) ? answer : []).filter(
        (e): e is SystemFontEntry => typeof e?.family === "string" && e.family !== "" && typeof e.path === "string",
      );
      systemMap = new Map();
      for (const e of entries) if (!systemMap.has(e.family)) systemMap.set(e.family, e);
      const families = [...systemMap.keys()];
      if (families.length === 0) {
        if (!silent) deps.showNotice(t("没有在系统字体目录中找到可用字体", "No usable fonts were found in the system font folders"), "failure");
        return;
      }
      deps.addFonts(families);
      if (!silent) deps.showNotice(t(`已读取 ${families.length} 个本地字体`, `Loaded ${families.length} local fonts`));
    } catch {
      if (!silent) deps.showNotice(t("没有获得本地字体读取权限", "Permission to read local fonts was not granted"), "failure");
    }
  }

  async function selectWatermarkFont(family: string, silent: boolean) {
    try {
      if (!registered.has(family)) {
        const entry = systemMap.get(family);
        const source = entry ? (await bridge().readSystemFont(entry.path, entry.faceIndex)).data : localFontSource(family);
        await register(family, source as BufferSource | string);
      }
      deps.setFontFamily(family);
      if (!silent) deps.showNotice(t(`水印字体已切换为：${family}`, `Watermark font changed to ${family}`));
    } catch {
      // Still chosen: the watermark falls back to the page's default font.
      deps.setFontFamily(family);
      if (!silent) {
        deps.showNotice(
          t(`系统字体 ${family} 无法载入，请尝试导入对应字体文件`, `Could not load the system font ${family}; try importing its font file`),
          "failure",
        );
      }
    }
  }

  async function importFontFile(file: File) {
    try {
      const family = importedFontFamily(file.name);
      const bytes = new Uint8Array(await file.arrayBuffer());
      await register(family, bytes);
      await bridge().saveImportedFont(family, bytes);
      deps.addFonts([family]);
      deps.setFontFamily(family);
      deps.showNotice(t(`已载入并保存字体：${file.name}`, `Font imported and saved: ${file.name}`));
    } catch {
      deps.showNotice(t("字体文件无法读取，请使用 TTF、OTF、WOFF 或 WOFF2", "Could not read the font. Use a TTF, OTF, WOFF, or WOFF2 file."), "failure");
    }
  }

  // Once the profile has loaded: the fonts the core keeps, then the family in use.
  async function startFonts() {
    if (!importedLoaded) {
      importedLoaded = true;
      let fonts: Record<string, unknown>[] = [];
      try {
        fonts = deps.bridge ? await deps.bridge.loadImportedFonts() : [];
      } catch {
        fonts = [];
      }
      const added: string[] = [];
      for (const font of fonts) {
        if (typeof font.family !== "string" || font.family.startsWith(interfaceFontPrefix)) continue;
        try {
          if (!(font.data instanceof Uint8Array)) throw new Error("no font bytes");
          await register(font.family, font.data as BufferSource);
          added.push(font.family);
        } catch {
          // A font the page cannot read is left out.
        }
      }
      if (added.length > 0) deps.addFonts(added);
    }
    await handleFontFamily();
  }

  // The watermark's family changed since the last one handled: load it when the system has it.
  async function handleFontFamily() {
    const family = deps.fontFamily();
    if (family === lastHandled) return;
    lastHandled = family;
    if (!deps.bridge) return;
    await loadSystemFonts(true);
    if (systemMap.has(family) && !registered.has(family)) await selectWatermarkFont(family, true);
  }

  return {
    loadSystemFonts,
    selectWatermarkFont,
    importFontFile,
    startFonts,
    handleFontFamily,
    isRegistered: (family: string) => registered.has(family),
  };
}

export type WatermarkFonts = ReturnType<typeof createWatermarkFonts>;
