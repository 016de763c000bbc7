// The memory a batch of the queue will need, estimated from each image's size. The main
// window publishes its queue's estimate for the panels of other windows.

export const batchMemoryQueueKey = "quorvex.batchMemoryQueue.v1";

const MiB = 1_048_576;
// As many still images as the largest concurrency runs at once.
const keptStillEstimates = 32;

export interface BatchMemoryQueue {
  // Still images, largest first.
  staticBytes: number[];
  // The largest animation (0 when none): animations run alone.
  animationBytes: number;
}

export function estimateImageMemory(width: number, height: number, fileBytes: number): number {
  return 16 * MiB + width * height * 24 + fileBytes * 4;
}

export function summariseQueueMemory(
  items: readonly { width: number; height: number; originalBytes: number; animated: boolean }[],
): BatchMemoryQueue {
  const staticBytes: number[] = [];
  let animationBytes = 0;
  for (const item of items) {
    const bytes = estimateImageMemory(item.width, item.height, item.originalBytes);
    if (item.animated) animationBytes = Math.max(animationBytes, bytes);
    else staticBytes.push(bytes);
  }
  staticBytes.sort((a, b) => b - a);
  return { staticBytes: staticBytes.slice(0, keptStillEstimates), animationBytes };
}

export const batchConcurrencyKey = "quorvex.batchConcurrency.v1";
const defaultBatchConcurrency = 4;

export function clampBatchConcurrency(value: number): number {
  if (!Number.isFinite(value)) return defaultBatchConcurrency;
  return Math.min(32, Math.max(1, Math.round(value)));
}

export function loadBatchConcurrency(storage: Pick<Storage, "getItem"> | undefined = globalThis.localStorage): number {
  let text: string | null;
  try {
    text = storage ? storage.getItem(batchConcurrencyKey) : null;
  } catch {
    return defaultBatchConcurrency;
  }
  // Number("") would read as 0; an empty text counts as nothing stored.
  if (text === null || text.trim() === "") return defaultBatchConcurrency;
  return clampBatchConcurrency(Number(text));
}

// Animations run alone, in queue order; each run of consecutive stills runs up to
// `concurrency` at once. A failing job stops the run: jobs not yet started never start.
export async function runBatch<T extends { animated: boolean }, R>(
  items: readonly T[],
  concurrency: number,
  job: (item: T) => Promise<R>,
): Promise<R[]> {
  const c = clampBatchConcurrency(concurrency);
  const results: R[] = new Array(items.length);
  let cursor = 0;
  while (cursor < items.length) {
    if (items[cursor].animated) {
      const index = cursor++;
      results[index] = await job(items[index]);
      continue;
    }
    let end = cursor;
    while (end < items.length && !items[end].animated) end++;
    let failed = false;
    const failures: { error: unknown }[] = [];
    const worker = async (slot: number) => {
      while (cursor < end && !failed) {
        const index = cursor++;
        try {
          results[index] = await job(items[index]);
        } catch (error) {
          failed = true;
          failures[slot] = { error };
          return;
        }
      }
    };
    await Promise.all(Array.from({ length: Math.min(c, end - cursor) }, (_, slot) => worker(slot)));
    const first = failures.find((f) => f !== undefined);
    if (first) throw first.error;
    cursor = end;
  }
  return results;
}
