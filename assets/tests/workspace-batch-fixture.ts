// Queue items made directly, and a fake pipeline that records each call's start and end
// on the (fake) clock.
import type { CompressionSettings } from "../quorvex-app/compression-settings";
import type { CompressionOutcome } from "../quorvex-app/pipeline";
import type { QueueItem } from "../quorvex-app/queue-item";

let made = 0;

export function item(name: string, type: string, over: Partial<QueueItem> = {}): QueueItem {
  const n = ++made;
  return {
    id: `item-${n}`,
    file: new File([new Uint8Array(1000)], name, { type }),
    name,
    type,
    width: 64,
    height: 48,
    originalBytes: 1000,
    sourceUrl: `blob:source/${n}`,
    status: "ready",
    sourceFingerprint: `fp-${n}`,
    animated: false,
    ...over,
  };
}

export interface Call {
  name: string;
  animated: boolean;
  settings: CompressionSettings;
  start: number;
  end?: number;
}

export const answerMs = 150;

// Without an answer given, each call answers 250 bytes after 150 ms.
export function compressFake(answer?: (item: QueueItem) => Promise<CompressionOutcome>) {
  const calls: Call[] = [];
  const compress = async (i: QueueItem, settings: CompressionSettings): Promise<CompressionOutcome> => {
    const call: Call = { name: i.name, animated: i.animated, settings, start: Date.now() };
    calls.push(call);
    try {
      if (answer) return await answer(i);
      await new Promise((r) => setTimeout(r, answerMs));
      return { blob: new Blob([new Uint8Array(250)], { type: i.type }), width: 64, height: 48 };
    } finally {
      call.end = Date.now();
    }
  };
  return { calls, compress };
}
