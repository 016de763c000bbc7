// The card's action table and the rules that split it into the hover row and the menu.
import { pickLanguageText, type Language } from "../tarvo-store/tarvo-store";

export type CardActionId =
  | "clipboard-monitor"
  | "cover"
  | "quality"
  | "save"
  | "downscale"
  | "watermark"
  | "undo"
  | "copy"
  | "copy-file"
  | "preview"
  | "reveal"
  | "gallery"
  | "upload";

type Text = readonly [zh: string, en: string];

export interface CardAction {
  id: CardActionId;
  tooltip: Text;
  menuLabel: Text;
  icon: string;
}

// In the menu's order.
export const cardActions: readonly CardAction[] = [
  { id: "clipboard-monitor", tooltip: ["临时关闭剪贴板检测", "Temporarily disable clipboard monitoring"], menuLabel: ["剪贴板检测开关", "Clipboard monitoring"], icon: "clipboard" },
  { id: "cover", tooltip: ["按封面预设生成并压缩", "Make and compress cover with saved preset"], menuLabel: ["自动封面", "Auto cover"], icon: "image" },
  { id: "quality", tooltip: ["调整压缩质量", "Compression quality"], menuLabel: ["压缩质量", "Quality"], icon: "sliders" },
  { id: "save", tooltip: ["保存副本", "Save copy"], menuLabel: ["保存副本", "Save copy"], icon: "save" },
  { id: "downscale", tooltip: ["再缩小一半", "Downscale by half again"], menuLabel: ["减半", "Half"], icon: "minus" },
  { id: "watermark", tooltip: ["按已保存参数添加水印", "Apply the saved watermark"], menuLabel: ["水印", "Watermark"], icon: "watermark" },
  { id: "undo", tooltip: ["撤销上一次处理", "Undo last operation"], menuLabel: ["撤销", "Undo"], icon: "undo" },
  { id: "copy", tooltip: ["兼容复制（用于不支持 WebP 粘贴的软件）", "Copy compatible image (for apps that cannot paste WebP)"], menuLabel: ["兼容复制", "Copy compatible image"], icon: "copy" },
  { id: "copy-file", tooltip: ["复制压缩文件（保留格式和大小）", "Copy compressed file (keep format and size)"], menuLabel: ["复制压缩文件", "Copy compressed file"], icon: "document" },
  { id: "preview", tooltip: ["在新窗口预览", "Open image in a new window"], menuLabel: ["预览", "Preview"], icon: "eye" },
  { id: "reveal", tooltip: ["在文件夹中显示", "Show in folder"], menuLabel: ["定位", "Reveal"], icon: "folder" },
  { id: "gallery", tooltip: ["打开图库", "Open library"], menuLabel: ["图库", "Library"], icon: "gallery" },
  { id: "upload", tooltip: ["上传图床并复制链接", "Upload and copy URL"], menuLabel: ["图床", "Upload"], icon: "upload" },
];

const byId = new Map(cardActions.map((a) => [a.id as string, a]));

// The configured ids without duplicates or unknown ones, then the first six.
export function rowActions(configured: readonly string[]): CardAction[] {
  const seen = new Set<string>();
  const row: CardAction[] = [];
  for (const id of configured) {
    const action = byId.get(id);
    if (!action || seen.has(id)) continue;
    seen.add(id);
    row.push(action);
  }
  return row.slice(0, 6);
}

export function menuActions(row: readonly CardAction[]): CardAction[] {
  return cardActions.filter((a) => !row.includes(a));
}

export interface ActionContext {
  done: boolean; // "done" with an output
  hasHistory: boolean;
  hasCover: boolean;
  hasEditor: boolean;
  failed?: boolean;
}

export function actionEnabled(id: CardActionId, c: ActionContext): boolean {
  if (id === "clipboard-monitor") return true;
  // A failed re-encoding keeps its history: undo is the way back to the last good state.
  if (id === "undo") return c.hasHistory && (c.done || c.failed === true);
  if (!c.done) return false;
  if (id === "cover") return c.hasCover;
  if (id === "quality") return c.hasEditor;
  return true;
}

export function actionTooltip(action: CardAction, language: Language, paused: boolean): string {
  if (action.id === "clipboard-monitor" && paused) return pickLanguageText(language, "恢复剪贴板检测", "Resume clipboard monitoring");
  return pickLanguageText(language, ...action.tooltip);
}

export function actionIcon(action: CardAction, paused: boolean): string {
  return action.id === "clipboard-monitor" && paused ? "clipboard-paused" : action.icon;
}

export type CardFormat = "keep" | "jpeg" | "webp" | "png";

// "keep" for a smart result, else the output's extension ("jpg" read as "jpeg").
export function cardFormat(result: { formatChoice?: string; output?: string }): string {
  if (result.formatChoice === "auto") return "keep";
  const ext = (/\.([^./\\]+)$/.exec(result.output ?? "")?.[1] ?? "").toLowerCase();
  return ext === "jpg" ? "jpeg" : ext;
}

export function editorFormatOf(format: string): CardFormat {
  return format === "jpeg" || format === "png" || format === "webp" ? format : "keep";
}

// The next enabled item for a menu key, wrapping; -1 when the key moves nothing.
export function menuFocusIndex(key: string, current: number, enabled: readonly boolean[]): number {
  const list = enabled.map((on, i) => (on ? i : -1)).filter((i) => i >= 0);
  if (list.length === 0) return -1;
  if (key === "Home") return list[0];
  if (key === "End") return list[list.length - 1];
  const at = list.indexOf(current);
  if (key === "ArrowDown") return at < 0 ? list[0] : list[(at + 1) % list.length];
  if (key === "ArrowUp") return at < 0 ? list[list.length - 1] : list[(at - 1 + list.length) % list.length];
  return -1;
}
