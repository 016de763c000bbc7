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
