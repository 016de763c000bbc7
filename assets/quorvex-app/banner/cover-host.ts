// The main window's side of the cover page: its restyling, its theme kept in step with the
// window, and the two core services the page may use (WebP encoding and the system's fonts).
import type { QuorVexBridge } from "../../index/bridge";
import overrideSheet from "./cover-override.css?raw";

// Hides the page's own theme toggle: inside the main window the window's theme rules.
export const hideThemeToggle = ".theme-inline .theme-btn,.theme-inline .theme-label{display:none!important}";
export const materialStyleId = "quorvex-cover-material";
const overrideStyleId = "quorvex-cover-override";
const materialRule = ":root { --bg:var(--paper); --card:var(--surface); --muted:var(--host-muted); --accent:var(--deep); }";
const mirroredAttributes = ["data-theme", "data-palette", "data-platform"] as const;
const copiedVariables = ["--ink", "--paper", "--deep", "--surface", "--line"] as const;

export function withOverrideSheet(html: string): string {
  const at = html.indexOf("</head>");
  if (at < 0 || html.includes(`id="${overrideStyleId}"`)) return html;
  const style = `<style id="${overrideStyleId}">\n${overrideSheet}\n${hideThemeToggle}\n</style>\n`;
  return html.slice(0, at) + style + html.slice(at);
}

// Restyles the frame's current document after the host root and follows the root's changes;
// answers the function that stops following and removes the restyling.
export function copyHostTheme(frame: Pick<HTMLIFrameElement, "contentDocument">, hostRoot: HTMLElement): () => void {
  const doc = frame.contentDocument;
  const view = hostRoot.ownerDocument.defaultView;
  if (!doc || !doc.documentElement || !view) return () => undefined;
  for (const old of doc.querySelectorAll(`#${materialStyleId}`)) old.remove();
  const style = doc.createElement("style");
  style.id = materialStyleId;
  style.textContent = `${materialRule}\n${hideThemeToggle}`;
  (doc.head ?? doc.documentElement).append(style);
  const root = doc.documentElement;

  const copy = (from: string, to: string, computed: CSSStyleDeclaration) => {
    const value = computed.getPropertyValue(from).trim();
    if (value) root.style.setProperty(to, value);
    else root.style.removeProperty(to);
  };
  const sync = () => {
    for (const name of mirroredAttributes) {
      const value = hostRoot.getAttribute(name);
      if (value === null) root.removeAttribute(name);
      else root.setAttribute(name, value);
    }
    const computed = view.getComputedStyle(hostRoot);
    for (const name of copiedVariables) copy(name, name, computed);
    copy("--muted", "--host-muted", computed);
    root.style.colorScheme = hostRoot.getAttribute("data-theme") === "dark" ? "dark" : "light";
  };
  sync();
  const observer = new view.MutationObserver(sync);
  observer.observe(hostRoot, { attributes: true, attributeFilter: [...mirroredAttributes, "style"] });
  return () => {
    observer.disconnect();
    style.remove();
  };
}

export type CoverBridge = Pick<QuorVexBridge, "compressImageData" | "listSystemFonts">;

export interface CoverHost {
  encodeWebp(pngBytes: Uint8Array, quality: number): Promise<{ data: Uint8Array; mimeType: string }>;
  listFonts(): Promise<string[]>;
}

declare global {
  interface Window {
    quorVexCoverHost?: CoverHost;
  }
}

export function installCoverHost(win: Window | null, bridge: CoverBridge | undefined): void {
  if (!win || !bridge) return;
  const host: CoverHost = Object.freeze({
    encodeWebp: async (pngBytes: Uint8Array, quality: number) => {
      const answer = (await bridge.compressImageData(pngBytes, "cover.png", {
        mode: "manual",
        quality,
        scale: 100,
        format: "image/webp",
        stripMetadata: true,
        preventLarger: false,
        exportMode: "same-folder",
        exportSuffix: "-quorvex",
      })) as { data: Uint8Array; mimeType: string };
      return { data: answer.data, mimeType: answer.mimeType };
    },
    listFonts: async () => {
      const fonts = (await bridge.listSystemFonts()) as { family?: unknown }[];
      return fonts.map((f) => f.family).filter((f): f is string => typeof f === "string");
    },
  });
  win.quorVexCoverHost = host;
}
