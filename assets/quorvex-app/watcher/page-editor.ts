// The watch-task editor as the main window holds it: the task list from the desktop
// settings, the draft in local storage and the page's notice line.
import { useEffect, useSyncExternalStore } from "react";
import { loadDesktopSettings, makeId, readStoredObject, writeStoredJson, type Language } from "../../tarvo-store/tarvo-store";
import { saveWatchTasks, watcherDraftKey } from "../compression-settings";
import {
  createWatchEditor,
  initialWatchEditorState,
  type WatchBridge,
  type WatchEditor,
  type WatchEditorDeps,
} from "./watch-tasks";

export interface PageEditorOptions {
  bridge: WatchBridge | undefined;
  showNotice: (text: string, tone?: "success" | "failure") => void;
  language: () => Language;
  storage?: Pick<Storage, "getItem" | "setItem">;
  takeWatcherResult?: WatchEditorDeps["takeWatcherResult"];
}

export function createPageWatchEditor({
  bridge,
  showNotice,
  language,
  storage = localStorage,
  takeWatcherResult,
}: PageEditorOptions): WatchEditor {
  const stored = readStoredObject(storage, watcherDraftKey);
  return createWatchEditor(
    {
      bridge,
      saveWatchTasks: (tasks) => saveWatchTasks(tasks),
      saveDraft: (draft) => void writeStoredJson(storage, watcherDraftKey, draft),
      makeId,
      showNotice,
      language,
      takeWatcherResult,
    },
    initialWatchEditorState(loadDesktopSettings(storage), stored),
  );
}

// The editor's state, with its one watcher listener for as long as the component lives.
export function useWatchEditor(editor: WatchEditor) {
  useEffect(() => editor.attach(), [editor]);
  return useSyncExternalStore(editor.subscribe, editor.getState);
}
