// Saved rename rules and the last-used request, kept in local storage. The root folder is
// never stored: it is chosen anew each time.
import type { BatchRenameRequest } from "../compression-settings";

export type RenameValues = Omit<BatchRenameRequest, "rootFolder">;

export interface RenameRule {
  id: string;
  name: string;
  custom?: true;
  values: RenameValues;
}

export interface RenamePlanEntry {
  source: string;
  target: string;
  sourceName: string;
  targetName: string;
  matchedFolder: string | null;
  code: string | null;
  ready: boolean;
  unchanged?: boolean;
  error: string | null;
}

export interface RenamePlan {
  entries: RenamePlanEntry[];
  matched: number;
  renamed: number;
  skipped: number;
  failed: number;
}

export const renameRulesKey = "quorvex.renameRules.v1";
export const renameLastRequestKey = "quorvex.renameLastRequest.v1";

type ReadStorage = Pick<Storage, "getItem">;
type WriteStorage = Pick<Storage, "setItem">;

const defaultStorage = (): Storage | undefined => (typeof localStorage === "undefined" ? undefined : localStorage);

const builtin = (id: string, name: string, folderPattern: string, renameTemplate: string): RenameRule => ({
  id,
  name,
  values: {
    folderPattern,
    renameTemplate,
    firstPadding: 2,
    secondPadding: 2,
    wordSeparator: "",
    preserveOriginal: false,
    outputFormat: "keep",
    quality: 86,
  },
});

export function builtinRenameRules(): RenameRule[] {
  return [
    builtin("numbers", "【1-1】 → 0101", "[【\\[]\\s*(\\d+)\\s*-\\s*(\\d+)\\s*[】\\]]", "{code}_{name}"),
    builtin("chinese", "风景 / 人物", "(风景|人物)", "{1}_{name}"),
    builtin("english", "English word", "([A-Za-z]+)", "{1}_{name}"),
    builtin("initials", "New York → NY", "([A-Za-z]+(?:[ _-]+[A-Za-z]+)*)", "{1:initials}_{name}"),
  ];
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

function readJson(key: string, storage: ReadStorage | undefined): unknown {
  try {
    const text = storage?.getItem(key);
    return text == null ? undefined : JSON.parse(text);
  } catch {
    return undefined;
  }
}

function writeJson(key: string, value: unknown, storage: WriteStorage | undefined) {
  try {
    storage?.setItem(key, JSON.stringify(value));
  } catch {
    // A full or refused storage only loses the remembered value.
  }
}

export function loadRenameRules(storage: ReadStorage | undefined = defaultStorage()): RenameRule[] {
  const stored = readJson(renameRulesKey, storage);
  const custom = Array.isArray(stored)
    ? stored.filter(
        (r): r is RenameRule =>
          isObject(r) && r.custom === true && typeof r.id === "string" && typeof r.name === "string" && isObject(r.values),
      )
    : [];
  return [...builtinRenameRules(), ...custom];
}

export function saveRenameRules(rules: readonly RenameRule[], storage: WriteStorage | undefined = defaultStorage()) {
  writeJson(
    renameRulesKey,
    rules.filter((r) => r.custom === true),
    storage,
  );
}

export function withoutRoot(request: BatchRenameRequest | RenameValues): RenameValues {
  const { rootFolder: _root, ...values } = request as BatchRenameRequest;
  return values;
}

export function loadLastRenameRequest(storage: ReadStorage | undefined = defaultStorage()): BatchRenameRequest {
  const first = builtinRenameRules()[0].values;
  const stored = readJson(renameLastRequestKey, storage);
  const laid = isObject(stored) ? withoutRoot(stored as unknown as BatchRenameRequest) : {};
  return { ...first, ...laid, rootFolder: "" };
}

export function saveLastRenameRequest(
  request: BatchRenameRequest | RenameValues,
  storage: WriteStorage | undefined = defaultStorage(),
) {
  writeJson(renameLastRequestKey, withoutRoot(request), storage);
}

// The watch task that carries the rule on every new file of a folder.
export function renameWatchTask(request: BatchRenameRequest): Record<string, unknown> {
  const format = request.outputFormat ?? "keep";
  return {
    inputFolder: request.rootFolder,
    folderRename: request,
    format,
    quality: request.quality,
    mode: format === "keep" ? "lossless" : "manual",
  };
}
