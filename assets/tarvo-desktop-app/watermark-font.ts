// Makes the watermark's font family usable by this page, so the drawn watermark matches
// the chosen font: a font the user imported under that family first, else the system's.
import { registerInterfaceFont } from "../liquid-glass-theme/liquid-glass-theme";
import type { QuorVexBridge } from "../index/bridge";

export type WatermarkFontBridge = Pick<QuorVexBridge, "loadImportedFonts" | "listSystemFonts" | "readSystemFont">;

export interface SystemFontEntry {
  family: string;
  path: string;
  faceIndex: number;
}

// Answers whether a face of the family was registered; false when neither an imported nor
// a system font of that family exists. Rejects with the failing step's error.
export async function ensureWatermarkFont(
  api: WatermarkFontBridge,
  family: string,
  fontList?: readonly SystemFontEntry[],
): Promise<boolean> {
  const name = family.trim();
  if (name === "") return false;
  const imported = (await api.loadImportedFonts()) as { family: unknown; data: Uint8Array }[];
  const own = Array.isArray(imported) ? imported.find((font) => font.family === name) : undefined;
  if (own) {
    await registerInterfaceFont(name, own.data);
    return true;
  }
  const list = fontList ?? ((await api.listSystemFonts()) as SystemFontEntry[] | null);
  const entry = Array.isArray(list) ? list.find((font) => font.family === name) : undefined;
  if (!entry) return false;
  const { data } = await api.readSystemFont(entry.path, entry.faceIndex);
  await registerInterfaceFont(name, data);
  return true;
}
