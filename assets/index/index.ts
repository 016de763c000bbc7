// The interface's entry in every window: installs the bridge, then routes the window to
// its screen.
import { installBridge } from "./bridge";
import { createLoader, waitForSheetLoad } from "./loader";
import { startInterface } from "./routing";

const bridge = installBridge(window);
void startInterface({ doc: document, bridge, search: location.search, load: createLoader(document, waitForSheetLoad) });

export { invokeCommand } from "./bridge";
export {
  base64ToBytes,
  buildInfo,
  bytesToBase64,
  detectPlatform,
  extensionForMimeType,
  filterImagePaths,
  imageFileAccept,
  imageFilePattern,
  isSvgFile,
  keepsSvgAsSvg,
  mimeTypeForFileName,
  outputFormatOptions,
} from "./formats";
