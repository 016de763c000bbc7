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

// The batch concurrency: how many still images a batch compresses at once.
export const batchConcurrencyKey = "quorvex.batchConcurrency.v1";
const defaultConcurrency = 4;
const GiB = 1_073_741_824;

export function clampBatchConcurrency(value: number): number {
  if (!Number.isFinite(value)) return defaultConcurrency;
  return Math.min(32, Math.max(1, Math.round(value)));
}

export function loadBatchConcurrency(storage: Pick<Storage, "getItem"> | undefined = globalThis.localStorage): number {
  let text: string | null;
  try {
    text = storage ? storage.getItem(batchConcurrencyKey) : null;
  } catch {
    return defaultConcurrency;
  }
  return text === null ? defaultConcurrency : clampBatchConcurrency(Number(text));
}

export const emptyBatchQueue = (): BatchMemoryQueue => ({ staticBytes: [], animationBytes: 0 });

export const isEmptyBatchQueue = (queue: BatchMemoryQueue) =>
  queue.staticBytes.length === 0 && queue.animationBytes === 0;

// The estimate the main window published; the empty queue when it cannot be used.
export function loadBatchMemoryQueue(storage: Pick<Storage, "getItem"> = localStorage): BatchMemoryQueue {
  try {
    const value: unknown = JSON.parse(storage.getItem(batchMemoryQueueKey) ?? "null");
    if (value === null || typeof value !== "object") return emptyBatchQueue();
    const { staticBytes, animationBytes } = value as Record<string, unknown>;
    if (!Array.isArray(staticBytes) || typeof animationBytes !== "number" || !Number.isFinite(animationBytes)) {
      return emptyBatchQueue();
    }
    const stills = staticBytes.filter((b): b is number => typeof b === "number" && Number.isFinite(b) && b >= 0);
    return { staticBytes: stills.sort((a, b) => b - a), animationBytes: Math.max(0, animationBytes) };
  } catch {
    return emptyBatchQueue();
  }
}

// The memory a batch may add: the c largest stills running together, or the largest
// animation running alone; for an empty queue c images of 12 megapixels and 4 MiB.
export function planBatchMemory(queue: BatchMemoryQueue, concurrency: number): number {
  const c = clampBatchConcurrency(concurrency);
  if (isEmptyBatchQueue(queue)) return c * estimateImageMemory(4000, 3000, 4 * MiB);
  const stills = queue.staticBytes.slice(0, c).reduce((sum, bytes) => sum + bytes, 0);
  return Math.max(stills, queue.animationBytes);
}

export interface SystemMemory {
  totalBytes: number;
  availableBytes: number;
}

// The share of the machine's memory in use once the batch has added `need`.
export function memoryPressure(memory: SystemMemory, need: number): number {
  return (memory.totalBytes - memory.availableBytes + need) / memory.totalBytes;
}

export function formatMemory(bytes: number): string {
  if (bytes >= GiB) return `${(bytes / GiB).toFixed(1)} GiB`;
  return `${Math.ceil(bytes / MiB)} MiB`;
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
