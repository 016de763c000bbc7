// "Apply to all": every queued image compressed with the current settings, its progress for
// the queue heading, and the one notice at its end, which says completed only when every
// image of the run was processed and is still queued under the settings it was made with.
import { runBatch } from "../../velmora-template/batch-planner";
import type { CompressionSettings } from "../compression-settings";
import type { CompressionOutcome } from "../pipeline";
import type { QueueItem } from "../queue-item";
import { failureMessage, failureText } from "./failure";

export interface BatchProgress {
  done: number;
  total: number;
}

export interface BatchHost {
  queue: () => readonly QueueItem[];
  settings: () => CompressionSettings;
  busy: () => boolean;
  findItem: (id: string) => QueueItem | undefined;
  updateItem: (id: string, patch: Partial<QueueItem>) => void;
  writeResult: (item: QueueItem, outcome: CompressionOutcome) => void;
  compress: (item: QueueItem, settings: CompressionSettings) => Promise<CompressionOutcome>;
  saveResultToLibrary: (item: QueueItem) => Promise<void>;
  concurrency: () => number;
  // Stops the live preview and waits until none is under way.
  quietPreview: () => Promise<void>;
  setRunning: (running: boolean, progress: BatchProgress | null) => void;
  showNotice: (text: string, tone?: "success" | "warning" | "failure") => void;
  pickText: <T>(zh: T, en: T) => T;
}

export function batchHeading(progress: BatchProgress, pickText: <T>(zh: T, en: T) => T): string {
  return pickText(`正在处理 ${progress.done} / ${progress.total}`, `Processing ${progress.done} / ${progress.total}`);
}

export function createBatchRun(host: BatchHost) {
  return async function applyToAll() {
    if (host.queue().length === 0 || host.busy()) return;
    const items = [...host.queue()];
    const settings = host.settings();
    const total = items.length;
    let done = 0;
    host.setRunning(true, { done, total });
    const stillValid = (id: string) => host.settings() === settings && host.findItem(id) !== undefined;
    const finished = (counted: boolean) => {
      if (counted) done++;
      host.setRunning(true, { done, total });
    };
    const job = async (copy: QueueItem) => {
      const item = host.findItem(copy.id);
      if (!item || host.settings() !== settings) return;
      host.updateItem(item.id, { status: "processing", error: undefined });
      try {
        const outcome = await host.compress(item, settings);
        if (!stillValid(item.id)) return;
        host.writeResult(item, outcome);
        const written = host.findItem(item.id);
        if (written) await host.saveResultToLibrary(written);
        finished(true);
      } catch (error) {
        if (!stillValid(item.id)) return;
        host.updateItem(item.id, {
          status: "error",
          error: failureMessage(error, host.pickText("压缩失败", "Optimisation failed")),
        });
        finished(true);
      }
    };
    try {
      await host.quietPreview();
      await runBatch(items, host.concurrency(), job);
      const whole = done === total && host.settings() === settings && items.every((i) => host.findItem(i.id));
      if (whole) host.showNotice(host.pickText("全部图片已处理完成", "All images have been processed"));
      else host.showNotice(host.pickText(`已停止：处理了 ${done} / ${total} 张`, `Stopped: processed ${done} / ${total} images`), "warning");
    } catch (error) {
      host.showNotice(failureText(error), "failure");
    } finally {
      host.setRunning(false, null);
    }
  };
}
