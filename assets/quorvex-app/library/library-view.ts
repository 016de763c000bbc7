// The library screen's pure rules: which records show, the repairs after a load, folder
// changes and the walk through all records.
import type { Language } from "../../tarvo-store/tarvo-store";
import type { LibraryFolders, LibrarySummary } from "./library-store";

export type LibraryFilter = "all" | string; // "" = uncategorised, else a folder id

export const folderOf = (record: LibrarySummary) => record.folderId ?? "";

export function visibleRecords<T extends LibrarySummary>(records: readonly T[], filter: LibraryFilter): T[] {
  return filter === "all" ? [...records] : records.filter((r) => folderOf(r) === filter);
}

export interface ViewSelection {
  selectedId: string | null;
  quickLookId: string | null;
  checked: ReadonlySet<string>;
}

export function repairAfterLoad(records: readonly LibrarySummary[], s: ViewSelection): ViewSelection {
  if (records.length === 0) return { selectedId: null, quickLookId: null, checked: new Set() };
  const ids = new Set(records.map((r) => r.id));
  return {
    selectedId: s.selectedId !== null && ids.has(s.selectedId) ? s.selectedId : records[0].id,
    quickLookId: s.quickLookId !== null && ids.has(s.quickLookId) ? s.quickLookId : null,
    checked: new Set([...s.checked].filter((id) => ids.has(id))),
  };
}

// One step back or forward through all records, wrapping.
export function stepRecord(records: readonly LibrarySummary[], fromId: string | null, step: 1 | -1): string | null {
  if (records.length === 0) return null;
  const at = records.findIndex((r) => r.id === fromId);
  if (at < 0) return records[0].id;
  return records[(at + step + records.length) % records.length].id;
}

export function formatRecordTime(createdAt: number, language: Language): string {
  return new Date(createdAt).toLocaleString(language === "en" ? "en-US" : "zh-CN", {
    month: "2-digit",
    day: "2-digit",
    hour: "2-digit",
    minute: "2-digit",
  });
}

export const folderNameLimit = 60;

// The folders with one more, or null when the name is blank or taken.
export function addFolder(folders: LibraryFolders, typed: string, id: string): LibraryFolders | null {
  const name = typed.slice(0, folderNameLimit).trim();
  if (name === "" || folders.folders.some((f) => f.name === name)) return null;
  return { ...folders, folders: [...folders.folders, { id, name }] };
}

export function withoutFolder(folders: LibraryFolders, id: string): LibraryFolders {
  return {
    folders: folders.folders.filter((f) => f.id !== id),
    defaultFolderId: folders.defaultFolderId === id ? "" : folders.defaultFolderId,
  };
}

export function folderCounts(records: readonly LibrarySummary[]): Map<string, number> {
  const counts = new Map<string, number>();
  for (const r of records) counts.set(folderOf(r), (counts.get(folderOf(r)) ?? 0) + 1);
  return counts;
}

// Keys go to the library only while focus is outside anything that takes typing.
export function keyTargetTakesTyping(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable) return true;
  return ["INPUT", "TEXTAREA", "SELECT"].includes(target.tagName);
}
