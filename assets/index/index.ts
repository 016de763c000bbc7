// The interface's entry in every window: installs the bridge, then routes the window to
// its screen.
import { installBridge } from "./bridge";
import { createLoader, waitForSheetLoad } from "./loader";
import { takeRecoveredMark } from "./recovered-mark";
import { chooseRoute, startInterface } from "./routing";

const bridge = installBridge(window);
const recovered = takeRecoveredMark(location, history);
void startInterface({ doc: document, bridge, search: location.search, load: createLoader(document, waitForSheetLoad) });
if (recovered) {
  const route = chooseRoute(bridge?.windowLabel, location.search);
  void import("./recovery-notice").then((m) => m.showRecoveryNotice(document, route));
}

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
