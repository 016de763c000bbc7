// The fonts the typography controls offer, and the texts they show.

export interface FontChoice {
  key: string; // the id of an imported font, else the family
  family: string;
  id: string;
}

export const offeredFamilies = [
  "Arial",
  "Helvetica",
  "Segoe UI",
  "Microsoft YaHei",
  "PingFang SC",
  "Noto Sans CJK SC",
  "Georgia",
] as const;

const choice = (family: string, id = ""): FontChoice => ({ key: id || family, family, id });

// In order of first appearance: the offered families, the imported fonts, the scanned
// families, the current choice; a later entry with the same key replaces the earlier one.
// The system default (empty family) is not among them.
export function fontChoices(
  imported: readonly { id: string; family: string }[],
  scanned: readonly string[],
  current: { family: string; id: string },
): FontChoice[] {
  const entries = [
    ...offeredFamilies.map((family) => choice(family)),
    ...imported.map((font) => choice(font.family, font.id)),
    ...scanned.map((family) => choice(family)),
    ...(current.family === "" ? [] : [choice(current.family, current.id)]),
  ];
  const byKey = new Map<string, FontChoice>();
  for (const entry of entries) byKey.set(entry.key, entry);
  return [...byKey.values()];
}

// Distinct family names of a system font listing, in code-unit order.
export function scannedFamilies(list: unknown): string[] {
  if (!Array.isArray(list)) return [];
  const families = new Set<string>();
  for (const entry of list) {
    const family = (entry as { family?: unknown } | null)?.family;
    if (typeof family === "string" && family !== "") families.add(family);
  }
  return [...families].sort();
}

export interface TypographyTexts {
  section: string;
  textSize: string;
  font: string;
  systemDefault: string;
  imported: string;
  scan: string;
  scanned: string;
  importFont: string;
  importedSaved: string;
  reset: string;
  preview: string;
  note: string;
}

const zh: TypographyTexts = {
  section: "界面文字",
  textSize: "界面字号",
  font: "界面字体",
  systemDefault: "跟随系统（默认）",
  imported: "（已导入）",
  scan: "读取系统字体",
  scanned: "系统字体已载入",
  importFont: "导入界面字体",
  importedSaved: "界面字体已导入并保存",
  reset: "恢复默认",
  preview: "界面文字预览，清晰舒适 123456",
  note: "只调整界面文字，不影响图片、水印或导出。导入字体仅保存在本机。",
};

const en: TypographyTexts = {
  section: "Interface text",
  textSize: "Text size",
  font: "Interface font",
  systemDefault: "System default",
  imported: " (Imported)",
  scan: "Scan system fonts",
  scanned: "System fonts loaded",
  importFont: "Import interface font",
  importedSaved: "Interface font imported and saved",
  reset: "Reset",
  preview: "Interface text preview 123456",
  note: "Changes UI text only, not images, watermarks or exports. Imported fonts stay on this device.",
};

export const typographyTexts = (language: string): TypographyTexts => (language === "en" ? en : zh);
