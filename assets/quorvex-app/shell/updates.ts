// When an automatic update check is due. Both the main window and the floating window decide
// with this one rule, from the time of the last check stored under `lastUpdateCheckKey`.
import type { UpdateCheckFrequency } from "../../tarvo-store/tarvo-store";
import type { UpdateCheckResult } from "../../velmora-template/update-button";
import { failureMessage } from "../workspace/failure";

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

export interface UpdateCheckDeps {
  checkForUpdates: () => Promise<unknown>;
  storage: Pick<Storage, "setItem">;
  now: () => number;
  version: string;
  pickText: (zh: string, en: string) => string;
  showNotice: (text: string, tone?: "success" | "failure") => void;
  setChecking: (checking: boolean) => void;
  setResult: (result: UpdateCheckResult) => void;
}

// One check, asked for by the user or not; an automatic one says nothing unless there is
// an update.
export async function checkUpdates(asked: boolean, deps: UpdateCheckDeps): Promise<void> {
  const { pickText: t } = deps;
  deps.setChecking(true);
  try {
    const result = (await deps.checkForUpdates()) as UpdateCheckResult;
    saveLastUpdateCheck(deps.now(), deps.storage);
    deps.setResult(result);
    if (result?.available) {
      deps.showNotice(t(`发现 Quorvex ${result.latestVersion}，可以更新了`, `Quorvex ${result.latestVersion} is available`));
    } else if (asked) {
      deps.showNotice(t(`当前 ${deps.version} 已是最新版`, `Quorvex ${deps.version} is up to date`));
    }
  } catch (error) {
    if (asked) deps.showNotice(failureMessage(error, t("暂时无法检查更新", "Could not check for updates")), "failure");
  } finally {
    deps.setChecking(false);
  }
}

export const automaticCheckDelayMs = 1400;

export interface UpdateSchedulerDeps {
  // Whether a check is due now (frequency and the stored time of the last check).
  due: () => boolean;
  run: () => void;
  setTimeout: (run: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
}

// At most one automatic check per start: each decision replaces a pending one, and once
// the check has begun no decision starts another.
export function createUpdateScheduler(deps: UpdateSchedulerDeps) {
  let handle: unknown = null;
  let ran = false;
  const cancel = () => {
    if (handle !== null) deps.clearTimeout(handle);
    handle = null;
  };
  return {
    decide() {
      if (ran) return;
      cancel();
      if (!deps.due()) return;
      handle = deps.setTimeout(() => {
        handle = null;
        ran = true;
        deps.run();
      }, automaticCheckDelayMs);
    },
    ran: () => ran,
    dispose: cancel,
  };
}
