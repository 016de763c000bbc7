// The user's order of the main window's tool tabs, kept in local storage and shared by
// the windows, and the pure pieces of the tab bar's drag and overflow handling.

export const toolOrderKey = "quorvex.toolOrder.v1";

// The stored ids; an empty list when nothing usable is stored.
export function loadToolOrder(storage: Pick<Storage, "getItem"> = localStorage): string[] {
  try {
    const value: unknown = JSON.parse(storage.getItem(toolOrderKey) ?? "[]");
    return Array.isArray(value) ? value.filter((id): id is string => typeof id === "string") : [];
  } catch {
    return [];
  }
}

// A failing write (full or refused storage) leaves the order as it was stored.
export function saveToolOrder(order: readonly string[], storage: Pick<Storage, "setItem"> = localStorage): void {
  try {
    storage.setItem(toolOrderKey, JSON.stringify(order));
  } catch {
    // the bar keeps working with the order it holds
  }
}

// The stored ids that still exist, in stored order, then the new ids, each once.
export function mergeToolOrder(stored: readonly string[], ids: readonly string[]): string[] {
  const known = new Set(ids);
  const out: string[] = [];
  const seen = new Set<string>();
  for (const id of [...stored.filter((s) => known.has(s)), ...ids]) {
    if (seen.has(id)) continue;
    seen.add(id);
    out.push(id);
  }
  return out;
}

// A copy of `order` with `a` taken out and put in at the position `b` had.
export function moveTool(order: readonly string[], a: string, b: string): string[] {
  const from = order.indexOf(a);
  const to = order.indexOf(b);
  if (from < 0 || to < 0 || a === b) return [...order];
  const out = order.filter((id) => id !== a);
  out.splice(to, 0, a);
  return out;
}

// The index of the visible tab a dragged tab lands on. `centres` are the visible tabs'
// centres at the press, `pressX` where the press was, `x` the pointer's position in the
// same coordinates (scrolling since the press already added).
export function dragTarget(centres: readonly number[], draggedIndex: number, pressX: number, x: number): number {
  if (x > pressX) {
    for (let i = centres.length - 1; i > draggedIndex; i--) if (centres[i] - 1 <= x) return i;
  } else {
    for (let i = 0; i < draggedIndex; i++) if (centres[i] + 1 >= x) return i;
  }
  return draggedIndex;
}

export interface OverflowFlags {
  overflow: boolean;
  left: boolean;
  right: boolean;
}

export function overflowFlags(scrollWidth: number, clientWidth: number, scrollLeft: number): OverflowFlags {
  const s = scrollWidth - clientWidth;
  return { overflow: s > 1, left: scrollLeft > 1, right: scrollLeft < s - 1 };
}
