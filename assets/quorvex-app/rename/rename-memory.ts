// The files a rename run has just given their new names. A later scan of the same folder
// holds them back: offered again, the rule would rename the renamed files a second time
// ("0102_Aqua.jpg" → "0102_0102_Aqua.jpg").
import type { RenamePlan } from "./rename-rules";

// The new paths of the files the run renamed (or wrote, when the originals are kept).
export function renamedPaths(applied: RenamePlan): Set<string> {
  return new Set(applied.entries.filter((e) => e.ready && !e.error && !e.unchanged).map((e) => e.target));
}

// The plan with the just-renamed files taken out of what the next run would do.
export function holdBackRenamed(plan: RenamePlan, renamed: ReadonlySet<string>): RenamePlan {
  if (renamed.size === 0) return plan;
  let held = 0;
  const entries = plan.entries.map((e) => {
    if (!renamed.has(e.source)) return e;
    if (e.ready) held++;
    return { ...e, ready: false, unchanged: true, error: null };
  });
  return { ...plan, entries, matched: Math.max(0, plan.matched - held) };
}
