// The fields of a queue item that a compression writes, and those it clears.
import type { CompressionOutcome } from "../pipeline";
import type { QueueItem } from "../queue-item";

// What a successful compression writes into its item.
export function resultFields(outcome: CompressionOutcome, item: QueueItem, outputUrl: string | undefined): Partial<QueueItem> {
  return {
    outputBlob: outcome.blob,
    outputUrl,
    outputBytes: outcome.blob.size,
    outputType: outcome.blob.type || item.type,
    outputWidth: outcome.width,
    outputHeight: outcome.height,
    keptOriginal: outcome.keptOriginal === true,
    strategy: outcome.strategy,
    status: "done",
    error: undefined,
  };
}

export const clearedResult: Partial<QueueItem> = {
  status: "ready",
  outputBlob: undefined,
  outputUrl: undefined,
  outputBytes: undefined,
  outputType: undefined,
  outputWidth: undefined,
  outputHeight: undefined,
  keptOriginal: undefined,
  strategy: undefined,
  error: undefined,
};

// The pipeline may have loaded the original of a thumbnail item into the object it was given.
export const loadedSource = (item: QueueItem): Partial<QueueItem> => ({
  file: item.file,
  sourceUrl: item.sourceUrl,
  sourceIsThumbnail: item.sourceIsThumbnail,
  thumbnailUrl: item.thumbnailUrl,
});
