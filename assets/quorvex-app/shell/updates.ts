// When an automatic update check is due. Both the main window and the floating window decide
// with this one rule, from the time of the last check stored under `lastUpdateCheckKey`.
import type { UpdateCheckFrequency } from "../../tarvo-store/tarvo-store";

export const lastUpdateCheckKey = "quorvex.update.last-checked.v1";

const dayMs = 86_400_000;
const weekMs = 604_800_000;

export function updateCheckDue(frequency: UpdateCheckFrequency, lastChecked: number | null | undefined, now: number): boolean {
  const elapsed = now - (Number.isFinite(lastChecked) ? (lastChecked as number) : 0);
  switch (frequency) {
    case "never":
      return false;
    case "startup":
      return true;
    case "daily":
      return elapsed >= dayMs;
    case "weekly":
      return elapsed >= weekMs;
  }
}

// The stored time of the last check; a missing or unreadable entry counts as 0.
export function loadLastUpdateCheck(storage: Pick<Storage, "getItem"> = localStorage): number {
  let raw: string | null = null;
  try {
    raw = storage.getItem(lastUpdateCheckKey);
  } catch {
    return 0;
  }
  const value = raw === null ? NaN : Number(raw);
  return Number.isFinite(value) ? value : 0;
}

export function saveLastUpdateCheck(now: number, storage: Pick<Storage, "setItem"> = localStorage): void {
  try {
    storage.setItem(lastUpdateCheckKey, String(now));
  } catch {
    // A full or refused storage only means the next start checks again.
  }
}
