// Test-only page: the interface's entry points that need the real web view (bitmap
// decoder, image element, module worker with WebAssembly on the app scheme, canvas), and
// its panels mounted one by one.
import { mimeTypeForFileName } from "../../index/formats";
import { installBridge } from "../../index/bridge";
import { isAnimatedImage } from "../../quorvex-app/animated";
import { mergeCompressionSettings } from "../../quorvex-app/compression-settings";
import { decodeImage, readImageSize, releaseImageWorkers, runImageWorker } from "../../quorvex-app/decode-image";
import { createSampleImage } from "../../quorvex-app/output-names";
import { encodePalettePng } from "../../quorvex-app/palette-png";
import { compressQueueItem, routeCompression } from "../../quorvex-app/pipeline";
import type { QueueItem } from "../../quorvex-app/queue-item";
import { renderWatermarkLayer } from "../../quorvex-app/watermark";
import { log, mountPanel } from "./panels";

installBridge(window);

let nextId = 0;

// A queue item as an import would make it from a plain file.
async function itemForTest(file: File): Promise<QueueItem> {
  const decoded = await decodeImage(file);
  return {
    id: `probe-${++nextId}`,
    file,
    name: file.name,
    type: file.type || mimeTypeForFileName(file.name),
    width: decoded.width,
    height: decoded.height,
    originalBytes: file.size,
    sourceUrl: URL.createObjectURL(decoded.blob),
    status: "ready",
    sourceFingerprint: `probe:${file.name}:${file.size}`,
    animated: await isAnimatedImage(file),
  };
}

const probe = {
  decodeImage,
  readImageSize,
  runImageWorker,
  releaseImageWorkers,
  isAnimatedImage,
  encodePalettePng,
  createSampleImage,
  compressQueueItem,
  routeCompression,
  renderWatermarkLayer,
  itemForTest,
  settings: (overrides: unknown) => mergeCompressionSettings(overrides),
  mountPanel,
  log,
};

declare global {
  interface Window {
    quorvexProbe: typeof probe;
  }
}

window.quorvexProbe = probe;
