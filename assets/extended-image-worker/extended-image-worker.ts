// The image worker: converts formats the web view cannot decode. One ImageMagick per
// worker, initialised at the first message; every message answers once.
import { ImageMagick, MagickFormat, ResourceLimits, initializeImageMagick } from "@imagemagick/magick-wasm";
import wasmUrl from "@imagemagick/magick-wasm/magick.wasm?url";
import { convertImage, type ImageWorkerAnswer, type ImageWorkerRequest } from "./convert";

// Compiled here and handed over as a module: the library's own loader accepts only
// http(s) addresses, and the interface is served on the application's scheme.
async function compileMagick(url: URL): Promise<WebAssembly.Module> {
  try {
    return await WebAssembly.compileStreaming(fetch(url));
  } catch {
    return WebAssembly.compile(await (await fetch(url)).arrayBuffer());
  }
}

let ready: Promise<void> | undefined;

function initialise(): Promise<void> {
  ready ??= (async () => {
    await initializeImageMagick(await compileMagick(new URL(wasmUrl, import.meta.url)));
    ResourceLimits.memory = 268_435_456n;
    ResourceLimits.width = 32_768n;
    ResourceLimits.height = 32_768n;
    ResourceLimits.area = 67_108_864n;
  })().catch((e) => {
    ready = undefined;
    throw e;
  });
  return ready;
}

self.onmessage = async (event: MessageEvent<ImageWorkerRequest>) => {
  let answer: ImageWorkerAnswer;
  try {
    await initialise();
    answer = convertImage(event.data, { ImageMagick, MagickFormat });
  } catch (e) {
    answer = { error: e instanceof Error ? e.message : String(e) };
  }
  if ("result" in answer) self.postMessage(answer, { transfer: [answer.result.data.buffer] });
  else self.postMessage(answer);
};
