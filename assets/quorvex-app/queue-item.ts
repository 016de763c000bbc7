// One image of the workspace queue: its source, its duplicate key, its decoded size, its status
// and, once compressed, its result. The queue that fills these lives with the workspace.
import type { OutputItem } from "./output-names";

export type QueueStatus = "ready" | "processing" | "done" | "error";

export interface QueueItem extends OutputItem {
  id: string;
  // The bytes compressed from: the imported file, or a core entry's thumbnail until its
  // original has been loaded.
  file: File;
  name: string;
  type: string;
  width: number;
  height: number;
  originalBytes: number;
  sourceUrl: string;
  status: QueueStatus;
  // Only items made from core image entries carry a path.
  sourcePath?: string;
  sourceFingerprint: string;
  animated: boolean;
  sourceIsThumbnail?: boolean;
  thumbnailUrl?: string;
  // May be the source itself when the original was kept.
  outputBlob?: Blob;
  // Absent when the original was kept.
  outputUrl?: string;
  outputBytes?: number;
  outputType?: string;
  outputWidth?: number;
  outputHeight?: number;
  keptOriginal?: boolean;
  strategy?: string;
  error?: string;
}
