// The floating window's small rules, kept free of the page so each can be checked alone.
import type { QuickPreset } from "../tarvo-store/tarvo-store";

export interface Delta {
  deltaX: number;
  deltaY: number;
}

// Turns pointer positions during a press on the collapsed icon into icon moves. Small
// jitters stay a click; once the pointer has gone 5 px from the start the press is a
// drag, and from then on every call answers the movement since the call before (the
// first one since the start, so the icon follows the pointer exactly).
export class IconDragTracker {
  private lastX: number;
  private lastY: number;
  private moved = false;

  constructor(
    private readonly startX: number,
    private readonly startY: number,
  ) {
    this.lastX = startX;
    this.lastY = startY;
  }

  get dragged(): boolean {
    return this.moved;
  }

  next(x: number, y: number): Delta | null {
    if (!this.moved) {
      if (Math.hypot(x - this.startX, y - this.startY) < 5) return null;
      this.moved = true;
    }
    const delta = { deltaX: x - this.lastX, deltaY: y - this.lastY };
    this.lastX = x;
    this.lastY = y;
    return delta.deltaX === 0 && delta.deltaY === 0 ? null : delta;
  }
}

const unitSeconds = { hours: 3_600, days: 86_400 } as const;

// The age in seconds past which outputs are cleaned up; any unit other than hours and
// days counts as months of 30 days.
export function cleanupAgeSeconds(amount: unknown, unit: unknown): number {
  const count = typeof amount === "number" && Number.isFinite(amount) ? Math.max(1, amount) : 1;
  const per = unit === "hours" || unit === "days" ? unitSeconds[unit] : 2_592_000;
  return count * per;
}

// How often the cleanup runs: a quarter of a thousandth of the age, between 5 and 30 minutes.
export function cleanupPeriodMs(ageSeconds: number): number {
  return Math.min(1_800_000, Math.max(300_000, ageSeconds * 250));
}

export type ClipboardAction = "optimise_clipboard" | "optimise_clipboard_aggressive" | "downscale_clipboard";

export function isClipboardAction(action: string): action is ClipboardAction {
  return action === "optimise_clipboard" || action === "optimise_clipboard_aggressive" || action === "downscale_clipboard";
}

// The preset fields a clipboard action replaces for its compression (and keeps in the saved preset).
export function clipboardOverrides(action: ClipboardAction, preset: Pick<QuickPreset, "scale">): Partial<QuickPreset> {
  switch (action) {
    case "optimise_clipboard_aggressive":
      return { mode: "manual", quality: 45 };
    case "downscale_clipboard":
      return { mode: "manual", scale: Math.max(10, Math.round(preset.scale / 2)) };
    case "optimise_clipboard":
      return {};
  }
}

// The window size worth remembering: sizes under the window's minimum come from the icon
// or a transition and are not stored.
export function persistedFloatingSize(width: number, height: number): { width: number; height: number } | null {
  if (!(width >= 246 && height >= 188)) return null;
  return { width: Math.max(280, width), height: Math.max(220, height) };
}

export function resultLimit(floatingMaxResults: unknown): number {
  const value = typeof floatingMaxResults === "number" && Number.isFinite(floatingMaxResults) ? floatingMaxResults : 0;
  return Math.max(1, Math.min(20, value || 5));
}

// The saving of a result as the card shows it; nothing when a size is unknown.
export function savingLabel(
  originalBytes: number | null | undefined,
  outputBytes: number | null | undefined,
): { text: string; bad: boolean } | null {
  if (typeof originalBytes !== "number" || originalBytes === 0 || typeof outputBytes !== "number") return null;
  const p = Math.round((1 - outputBytes / originalBytes) * 100);
  if (p > 0) return { text: `\u2212${p}%`, bad: false };
  if (p === 0) return { text: "0%", bad: false };
  return { text: `+${-p}%`, bad: true };
}

export function dimensionsLabel(width: number | null | undefined, height: number | null | undefined, locale?: string) {
  if (typeof width !== "number" || typeof height !== "number") return null;
  return `${width.toLocaleString(locale)} × ${height.toLocaleString(locale)}`;
}

// The text of a failure as the user reads it: the core rejects with its text already.
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (error !== null && typeof error === "object" && "message" in error) return String((error as { message: unknown }).message);
  return String(error);
}
