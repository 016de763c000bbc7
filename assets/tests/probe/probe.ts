// Test-only page: the interface's entry points that need the real web view (bitmap
// decoder, image element, module worker with WebAssembly on the app scheme, canvas), and
// its panels mounted one by one.
import { installBridge } from "../../index/bridge";
import { isAnimatedImage } from "../../quorvex-app/animated";
import { decodeImage, readImageSize, runImageWorker } from "../../quorvex-app/decode-image";
import { createSampleImage } from "../../quorvex-app/output-names";
import { encodePalettePng } from "../../quorvex-app/palette-png";
import { log, mountPanel } from "./panels";

installBridge(window);

const probe = {
  decodeImage,
  readImageSize,
  runImageWorker,
  isAnimatedImage,
  encodePalettePng,
  createSampleImage,
  mountPanel,
  log,
};

declare global {
  interface Window {
    quorvexProbe: typeof probe;
  }
}

window.quorvexProbe = probe;
