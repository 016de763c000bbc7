// The one notice an import ends with: how many images came in, how many were duplicates,
// and which files could not be read and why, the names shortened to fit one line each.
import type { Language } from "../../tarvo-store/tarvo-store";
import { failureReason } from "./failure-reasons";

export interface ImportFailure {
  name: string;
  error: string;
}

export interface ImportNotice {
  text: string;
  tone: "success" | "warning" | "failure";
}

// Files named in full before the rest are only counted.
const namedFailures = 3;
const nameLimit = 28;

// A long name keeps its start and its extension: "a-very-long-hol…day.jpg".
export function shortName(name: string, limit = nameLimit): string {
  const chars = [...name];
  if (chars.length <= limit) return name;
  const dot = name.lastIndexOf(".");
  const ext = dot > 0 && name.length - dot <= 6 ? [...name.slice(dot)] : [];
  const tail = ext.length + 3;
  const head = limit - 1 - tail;
  return chars.slice(0, head).join("") + "…" + chars.slice(chars.length - tail).join("");
}

function failureList(failures: readonly ImportFailure[], language: Language): string {
  const en = language === "en";
  const named = failures.slice(0, namedFailures).map(({ name, error }) => {
    const reason = failureReason(error, language) ?? (en ? "Cannot be decoded" : "无法解码");
    return en ? `${shortName(name)} (${reason.charAt(0).toLowerCase()}${reason.slice(1)})` : `${shortName(name)}（${reason}）`;
  });
  const rest = failures.length - named.length;
  if (rest > 0) named.push(en ? `and ${rest} more` : `等另外 ${rest} 张`);
  return named.join(en ? ", " : "、");
}

// `offered` images were handed to the queue and `added` of them were new.
export function importNotice(
  language: Language,
  offered: number,
  added: number,
  failures: readonly ImportFailure[] = [],
): ImportNotice {
  const en = language === "en";
  const duplicates = offered - added;
  if (failures.length === 0) {
    if (duplicates === 0) return { text: en ? `Added ${added} images` : `已加入 ${added} 张图片`, tone: "success" };
    return {
      text: en ? `Added ${added}; skipped ${duplicates} duplicate images` : `已加入 ${added} 张，跳过 ${duplicates} 张重复图片`,
      tone: "success",
    };
  }
  const list = failureList(failures, language);
  const n = failures.length;
  const parts = en
    ? [`Added ${added} images`, ...(duplicates > 0 ? [`skipped ${duplicates} duplicates`] : []), `${n} could not be read: ${list}`]
    : [`已加入 ${added} 张`, ...(duplicates > 0 ? [`跳过 ${duplicates} 张重复图片`] : []), `${n} 张无法读取：${list}`];
  return { text: parts.join(en ? "; " : "，"), tone: added > 0 ? "warning" : "failure" };
}
