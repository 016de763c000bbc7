// How a failure reads on screen. A failure raised in the interface is an Error with a
// message; a failed core command rejects with the core's own text, which is put in the
// user's language (the reason first, the original after it).
import { loadDesktopPreferences, type Language } from "../../tarvo-store/tarvo-store";
import { explainFailure } from "./failure-reasons";

// The main window marks its language on the document; other pages go by the stored choice.
export function pageLanguage(): Language {
  const marked = typeof document === "undefined" ? "" : document.documentElement.lang;
  if (marked === "en") return "en";
  if (marked === "zh-CN" && document.documentElement.dataset.languageMarked === "true") return "zh";
  try {
    return loadDesktopPreferences().language === "en" ? "en" : "zh";
  } catch {
    return "zh";
  }
}

const rawText = (error: unknown) => (error instanceof Error ? error.message : String(error));

// For places that show their own text unless the interface itself explained the failure.
export function failureMessage(error: unknown, fallback: string): string {
  return error instanceof Error ? explainFailure(error.message, pageLanguage()) : fallback;
}

// For places that show whatever the failure says, core texts included.
export function failureText(error: unknown, language: Language = pageLanguage()): string {
  return explainFailure(rawText(error), language);
}
