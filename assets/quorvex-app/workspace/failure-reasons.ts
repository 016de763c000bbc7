// The interface's own words for the failures the core, the system and the web view report
// in English: a reason in the user's language first, the original text after it.
import type { Language } from "../../tarvo-store/tarvo-store";

type Reason = readonly [zh: string, en: string];

// Checked in order: the first pattern that matches names the reason.
const reasons: readonly (readonly [RegExp, Reason])[] = [
  [/os error 13\b|permission denied/i, ["没有读取或写入权限", "Permission denied"]],
  [/os error 30\b|read-only file system/i, ["磁盘是只读的，无法写入", "The disk is read-only"]],
  [/os error 28\b|no space left/i, ["磁盘空间不足", "The disk is full"]],
  [/os error 2\b|no such file/i, ["文件不存在", "The file does not exist"]],
  [/os error 21\b|is a directory/i, ["这是一个文件夹，不是文件", "This is a folder, not a file"]],
  [/os error 36\b|file name too long/i, ["文件名过长", "The file name is too long"]],
  // A file where a folder is wanted: a folder being made, or one along the path.
  [/os error 17\b|file exists/i, ["已有同名文件", "A file of that name is in the way"]],
  [/os error 20\b|not a directory/i, ["路径中有一项不是文件夹", "Part of the path is not a folder"]],
  [/os error \d+/i, ["系统拒绝了这个操作", "The system refused the operation"]],
  [/json parse|in json at position|unexpected token|unexpected end of json|json\.parse|property name must be/i, ["内容不是有效的 JSON", "The content is not valid JSON"]],
  [/invalid url|url is not valid/i, ["地址格式无效", "The address is not valid"]],
  [/could not be determined|unknown (image )?format|unsupported (image )?format|not a supported|^not an? \w+ file|bad signature|no soi marker/i,
    ["无法识别图片格式", "The image format is not recognised"]],
  [/truncated|shorter than|unexpected end|ended early|incomplete|premature end/i, ["文件不完整或已损坏", "The file is incomplete or damaged"]],
  [/too large|larger than|exceeds|too big|256 MB/i, ["文件过大", "The file is too large"]],
  [/out of memory/i, ["内存不足", "Not enough memory"]],
  [/failed to fetch|network|timed out|connection/i, ["网络连接失败", "The network connection failed"]],
  [/invalid|corrupt|damaged|could not be parsed|malformed|zero width|decod/i, ["图片数据已损坏或无法解码", "The image data is damaged or cannot be decoded"]],
];

const hasChinese = /[\u3400-\u9fff]/;

// The reason alone, or null when the text is the interface's own or unknown.
export function failureReason(text: string, language: Language): string | null {
  if (language !== "en" && hasChinese.test(text)) return null;
  for (const [pattern, [zh, en]] of reasons) if (pattern.test(text)) return language === "en" ? en : zh;
  return null;
}

// The text as a user reads it: our reason, then the original detail.
export function explainFailure(text: string, language: Language): string {
  const reason = failureReason(text, language);
  if (reason === null || reason === text) return text;
  return language === "en" ? `${reason} (${text})` : `${reason}（${text}）`;
}
