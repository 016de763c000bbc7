// What a window reloaded by the shell's guard says, over whatever screen it shows, for a
// while. Plugin pages run in a process of their own and never take a window's page with
// them: a reload is always of the window's own page.
import { loadDesktopPreferences, pickLanguageText } from "../tarvo-store/tarvo-store";
import { recoveryNoticeMs } from "./recovered-mark";
import type { RouteName } from "./routing";

export { recoveryNoticeMs };
export const recoveryNoticeClass = "page-recovery-notice";

export function recoveryText(_route: RouteName, language: string): string {
  return pickLanguageText(language, "页面无响应，已重新载入", "The page stopped responding and was reloaded");
}

// A pill above every screen, in the colours and, in the main window, at the place of its
// notices (clear of the top bar's tabs and of the result strip); elsewhere near the
// bottom. Readable on the light and the dark theme; a narrow window wraps it.
export function showRecoveryNotice(
  doc: Document,
  route: RouteName,
  language = loadDesktopPreferences(doc.defaultView?.localStorage ?? localStorage).language,
  later: (run: () => void, ms: number) => unknown = (run, ms) => setTimeout(run, ms),
): HTMLElement {
  const note = doc.createElement("p");
  note.className = recoveryNoticeClass;
  note.setAttribute("role", "status");
  note.setAttribute("aria-live", "polite");
  note.textContent = recoveryText(route, language);
  Object.assign(note.style, {
    position: "fixed",
    zIndex: "2147483647",
    bottom: route === "main" ? "7rem" : "1rem",
    left: "50%",
    transform: "translateX(-50%)",
    boxSizing: "border-box",
    maxWidth: "calc(100vw - 1.5rem)",
    width: "max-content",
    margin: "0",
    padding: "0.5rem 1rem",
    borderRadius: "1rem",
    background: "#17211c",
    color: "#f5ffe0",
    font: '500 0.85rem/1.35 system-ui, -apple-system, "Segoe UI", sans-serif',
    textAlign: "center",
    overflowWrap: "anywhere",
    boxShadow: "0 0.25rem 1rem rgba(0, 0, 0, 0.25)",
    pointerEvents: "none",
  });
  doc.body.append(note);
  later(() => note.remove(), recoveryNoticeMs);
  return note;
}
