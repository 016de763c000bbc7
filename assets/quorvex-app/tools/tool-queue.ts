// The image queue both file tools share: picked or dropped entries with preview URLs that
// are released when an item leaves, the queue is cleared or the tool goes away.
import { useCallback, useEffect, useRef, useState } from "react";
import type { EntryBatch, FileDropEvent, QuorVexBridge } from "../../index/bridge";
import { makeId } from "../../tarvo-store/tarvo-store";
import { failureText } from "../workspace/failure";
import { importNotice } from "../workspace/import-notice";
import { runToolPool, type QuickCompressAnswer } from "./tool-logic";

export type ToolBridge = Pick<
  QuorVexBridge,
  "selectImageEntries" | "selectImageFolderEntries" | "readImageEntriesFromPaths" | "onFileDrop" | "selectFolder" | "quickCompressPaths"
>;

export interface ToolQueueItem {
  id: string;
  name: string;
  type?: string;
  path: string;
  originalBytes?: number;
  width?: number;
  height?: number;
  animated?: boolean;
  thumbnailType?: string;
  previewUrl: string;
  status: "ready" | "working" | "done" | "error";
  result?: QuickCompressAnswer;
}

export const pickFor = (language: string) => <T,>(zh: T, en: T): T => (language === "en" ? en : zh);

function toItem(entry: Record<string, unknown>): ToolQueueItem {
  const bytes = entry.thumbnailData instanceof Uint8Array ? entry.thumbnailData : new Uint8Array(0);
  const type = typeof entry.thumbnailType === "string" && entry.thumbnailType ? entry.thumbnailType : "image/webp";
  const { thumbnailData: _t, ...rest } = entry;
  return {
    ...(rest as Omit<ToolQueueItem, "id" | "previewUrl" | "status">),
    id: makeId(),
    previewUrl: bytes.length > 0 ? URL.createObjectURL(new Blob([bytes as BlobPart], { type })) : "",
    status: "ready",
  };
}

const release = (item: ToolQueueItem) => {
  if (item.previewUrl) URL.revokeObjectURL(item.previewUrl);
};

export function useToolQueue(bridge: ToolBridge | undefined, language: string) {
  const pickText = pickFor(language);
  const [items, setItemsState] = useState<ToolQueueItem[]>([]);
  const [busy, setBusy] = useState(false);
  const [notice, setNotice] = useState("");
  const itemsRef = useRef<ToolQueueItem[]>([]);
  const pickRef = useRef(pickText);
  pickRef.current = pickText;

  const setItems = useCallback((update: (items: ToolQueueItem[]) => ToolQueueItem[]) => {
    itemsRef.current = update(itemsRef.current);
    setItemsState(itemsRef.current);
  }, []);

  // Every readable image is queued; the others are named in the notice.
  const add = useCallback(
    ({ entries, failures }: EntryBatch) => {
      const added = entries.map((e) => toItem(e as Record<string, unknown>));
      setItems((list) => [...list, ...added]);
      if (added.length === 0 && failures.length === 0) {
        setNotice(pickRef.current("没有找到可处理的图片", "No supported images were found"));
        return;
      }
      setNotice(importNotice(pickRef.current("zh", "en"), added.length, added.length, failures).text);
    },
    [setItems],
  );

  const choose = useCallback(
    async (folder?: boolean) => {
      if (!bridge) return;
      try {
        add(await (folder ? bridge.selectImageFolderEntries() : bridge.selectImageEntries()));
      } catch (error) {
        setNotice(failureText(error));
      }
    },
    [bridge, add],
  );

  const remove = useCallback(
    (id: string) =>
      setItems((list) => {
        const gone = list.find((i) => i.id === id);
        if (gone) release(gone);
        return list.filter((i) => i.id !== id);
      }),
    [setItems],
  );

  const clear = useCallback(
    () =>
      setItems((list) => {
        list.forEach(release);
        return [];
      }),
    [setItems],
  );

  // Only an item still queued takes its update; a removed one's answer is dropped.
  const update = useCallback(
    (id: string, change: Partial<ToolQueueItem>) =>
      setItems((list) => list.map((i) => (i.id === id ? { ...i, ...change } : i))),
    [setItems],
  );

  useEffect(() => () => itemsRef.current.forEach(release), []);

  useEffect(() => {
    if (!bridge) return;
    const onDrop = async (event: FileDropEvent) => {
      if (event.type === "error") {
        setNotice(event.error || pickRef.current("无法接收拖入的文件", "Could not receive dropped files"));
        return;
      }
      if (event.type !== "drop" || event.paths.length === 0) return;
      try {
        add(await bridge.readImageEntriesFromPaths(event.paths));
      } catch (error) {
        setNotice(failureText(error));
      }
    };
    const stop = bridge.onFileDrop((event) => void onDrop(event));
    return () => {
      stop();
    };
  }, [bridge, add]);

  return { items, itemsRef, busy, setBusy, notice, setNotice, choose, remove, clear, update, pickText };
}

// One run over the items queued at its start: each file alone, at most four at a time.
export async function runTool(
  queue: ReturnType<typeof useToolQueue>,
  settingsFor: (item: ToolQueueItem) => Record<string, unknown>,
  call: (paths: string[], settings: object) => Promise<unknown>,
  judge: (answer: QuickCompressAnswer) => string | null,
  startText: string,
  doneText: (done: number, total: number) => string,
) {
  const items = [...queue.itemsRef.current];
  queue.setBusy(true);
  queue.setNotice(startText);
  let done = 0;
  await runToolPool(items, async (item) => {
    queue.update(item.id, { status: "working" });
    try {
      const answers = (await call([item.path], settingsFor(item))) as QuickCompressAnswer[] | null;
      const answer = (Array.isArray(answers) ? answers[0] : answers) ?? {};
      const failure = judge(answer);
      if (failure) throw new Error(failure);
      queue.update(item.id, { status: answer.error ? "error" : "done", result: answer });
    } catch (error) {
      queue.update(item.id, {
        status: "error",
        result: { source: item.path, keptOriginal: false, error: failureText(error) },
      });
    }
    done += 1;
    queue.setNotice(doneText(done, items.length));
  });
  queue.setBusy(false);
}

// Hands a tool's settings to the watch-task maker; its answer or failure becomes the notice.
export async function offerWatchTask(
  maker: ((settings: Record<string, unknown>, label: string) => Promise<string>) | undefined,
  settings: Record<string, unknown>,
  label: string,
  setNotice: (text: string) => void,
) {
  if (!maker) return;
  try {
    setNotice(await maker(settings, label));
  } catch (error) {
    setNotice(failureText(error));
  }
}
