// window.quorVex: the interface's one road to the core. Each member sends one command
// (or one operation of this window) through the shell and shapes the answer's bytes.
import {
  base64ToBytes,
  bytesToBase64,
  detectPlatform,
  droppedImagePaths,
  type PlatformName,
} from "./formats";

type Json = Record<string, unknown>;

export type FileDropEvent =
  | { type: "over" }
  | { type: "leave" }
  | { type: "drop"; paths: string[] }
  | { type: "error"; error: string };

export interface ImportProgress {
  current: number;
  total: number;
}

export type WindowTheme = "system" | "light" | "dark";

// The end of a download the page started: saved into the download folder under `name`,
// or not saved, for `error`.
export interface DownloadOutcome {
  saved: boolean;
  name: string;
  error?: string;
}

// Bytes the core answers come as base64 under these keys.
type WithBytes<T, K extends string> = Omit<T, K> & { [P in K]: Uint8Array };

const numbers = (bytes: Uint8Array): number[] => Array.from(bytes);

function withData<T extends Json>(answer: T): WithBytes<T, "data"> {
  return { ...answer, data: base64ToBytes(answer.data as string) };
}

function imagePayload(answer: Json): Json {
  const out: Json = { ...answer, data: base64ToBytes(answer.data as string) };
  if (typeof answer.previewData === "string") out.previewData = base64ToBytes(answer.previewData);
  else delete out.previewData;
  return out;
}

function imageEntry(answer: Json): Json {
  const thumb = answer.thumbnailData;
  return {
    ...answer,
    thumbnailData: typeof thumb === "string" && thumb !== "" ? base64ToBytes(thumb) : new Uint8Array(0),
  };
}

const listOf = (answer: unknown, shape: (item: Json) => Json): Json[] => (answer as Json[]).map(shape);

// A file of an entry batch the core could not read, with the core's text.
export interface EntryFailure {
  name: string;
  path: string;
  error: string;
}

export interface EntryBatch {
  entries: Json[];
  failures: EntryFailure[];
}

function entryBatch(answer: unknown): EntryBatch {
  const batch = (answer ?? {}) as { entries?: Json[]; failures?: EntryFailure[] };
  return { entries: (batch.entries ?? []).map(imageEntry), failures: batch.failures ?? [] };
}

// A subscription whose end function works at any time: before the shell has confirmed
// it (then it is removed as soon as it is), after it, and more than once.
function subscription(
  start: (deliver: (run: () => void) => void) => Promise<() => void>,
  onFailure?: (error: unknown) => void,
): () => void {
  let ended = false;
  let remove: (() => void) | undefined;
  start((run) => {
    if (!ended) run();
  }).then(
    (r) => {
      if (ended) r();
      else remove = r;
    },
    (error) => {
      if (!ended && onFailure) onFailure(error);
    },
  );
  return () => {
    if (ended) return;
    ended = true;
    const r = remove;
    remove = undefined;
    if (r) r();
  };
}

// Events of one name through one shell listener, kept while nobody listens after a start.
// The saved watch tasks restart before the screen that listens has loaded: without this,
// what the watcher writes in those first seconds never reaches the activity log or the
// library. The shell listener ends with the last page listener unless events are held.
function heldEvents(shell: QuorvexShell, name: string, limit: number) {
  const listeners = new Set<(payload: unknown) => void>();
  const held: unknown[] = [];
  let holding = false;
  let listening: Promise<() => void> | undefined;
  let remove: (() => void) | undefined; // the confirmed shell listener's end
  const flush = () => {
    if (listeners.size === 0) return;
    holding = false;
    for (const payload of held.splice(0)) {
      for (const cb of [...listeners]) {
        try {
          cb(payload);
        } catch (error) {
          // One listener's fault neither stops the others nor loses the events after it.
          setTimeout(() => {
            throw error;
          });
        }
      }
    }
  };
  // Resolves once the shell delivers this page the events; a failed attempt is tried again.
  const listen = () => {
    if (listening) return listening;
    const current = shell
      .listen(name, (payload) => {
        if (listening !== current) return; // a listener being ended
        held.push(payload);
        if (held.length > limit) held.shift();
        flush();
      })
      .then(
        (end) => {
          if (listening === current) remove = end;
          else end();
          return end;
        },
        (error) => {
          if (listening === current) listening = undefined;
          throw error;
        },
      );
    listening = current;
    return current;
  };
  const release = () => {
    listening = undefined;
    const end = remove;
    remove = undefined;
    end?.();
  };
  return {
    // Holds the events from now until a page listener takes them.
    hold(): Promise<unknown> {
      if (listeners.size === 0) holding = true;
      return listen();
    },
    subscribe(cb: (payload: unknown) => void): () => void {
      listeners.add(cb);
      listen().then(flush, () => {});
      return () => {
        if (!listeners.delete(cb)) return;
        if (listeners.size === 0 && !holding) release();
      };
    },
  };
}

function failureText(error: unknown): string {
  if (error !== null && typeof error === "object" && "message" in error) {
    const message = (error as { message: unknown }).message;
    if (typeof message === "string") return message;
  }
  return String(error);
}

export interface BridgeEnvironment {
  userAgent: string;
  storage: Pick<Storage, "setItem">;
  matchMedia?: (query: string) => { matches: boolean };
  // Reads the core's result addresses; the page's own fetch unless given.
  fetch?: (url: string) => Promise<Pick<Response, "ok" | "blob">>;
  // Posts bytes to the core as a body of their own; the page's own fetch unless given.
  send?: (url: string, body: Uint8Array) => Promise<Pick<Response, "ok" | "text">>;
}

type Fetcher = NonNullable<BridgeEnvironment["fetch"]>;
type Sender = NonNullable<BridgeEnvironment["send"]>;

// Where the core keeps bytes a page sends it, for that page's window only, until the one
// command that names their address takes them.
const sendPath = "/.sent";

// The address the core kept the bytes at, or undefined when this road is closed (then the
// caller sends them the old way, inside the command).
async function sendBytes(sender: Sender, bytes: Uint8Array): Promise<string | undefined> {
  try {
    const response = await sender(sendPath, bytes);
    if (!response.ok) return undefined;
    const address = await response.text();
    return address.startsWith("quorvex://") ? address : undefined;
  } catch {
    return undefined;
  }
}

// Bytes the core kept at an address for this window: fetched once, then gone there.
async function fetchAddress(fetcher: Fetcher, url: unknown): Promise<Blob | undefined> {
  try {
    const response = await fetcher(String(url));
    return response.ok ? await response.blob() : undefined;
  } catch {
    return undefined;
  }
}

async function fetchResult(fetcher: Fetcher, answer: Json): Promise<Json> {
  const { url, ...fields } = answer;
  const blob = await fetchAddress(fetcher, url);
  if (!blob) throw "无法取回压缩结果 / The compressed result could not be fetched";
  const type = String(fields.mimeType ?? "");
  return { ...fields, blob: blob.type === type ? blob : new Blob([blob], { type }) };
}

const blobBytes = async (blob: Blob | undefined) => (blob ? new Uint8Array(await blob.arrayBuffer()) : undefined);

// An image payload whose bytes came at addresses, in the shape of imagePayload's (which
// also takes one that came as text): the file is needed, the preview is not (without it
// the page shows the image its own way).
async function fetchedPayload(fetcher: Fetcher, answer: Json): Promise<Json> {
  if (typeof answer.dataUrl !== "string") return imagePayload(answer);
  const { dataUrl, previewUrl, ...fields } = answer;
  const [data, preview] = await Promise.all([
    fetchAddress(fetcher, dataUrl).then(blobBytes),
    typeof previewUrl === "string" ? fetchAddress(fetcher, previewUrl).then(blobBytes) : undefined,
  ]);
  if (!data) throw "无法取回图片 / The image could not be fetched";
  const out: Json = { ...fields, data };
  if (preview) out.previewData = preview;
  else delete out.previewType;
  return out;
}

// A copied image's payload with its bytes as `data`, from its address or (the older form) base64.
async function clipboardImage(fetcher: Fetcher, answer: Json): Promise<WithBytes<Json, "data">> {
  if (typeof answer.dataUrl !== "string") return withData(answer);
  const { dataUrl, ...fields } = answer;
  const data = await blobBytes(await fetchAddress(fetcher, dataUrl));
  if (!data) throw "无法取回剪贴板图片 / The copied image could not be fetched";
  return { ...fields, data };
}

// A copied image as the core handed it: its bytes kept at an address for this window, not
// fetched (the core caches them from there), or in the older form, here already.
export type CopiedImage = { name?: unknown; type?: unknown } & ({ dataUrl: string } | { data: Uint8Array });

function copiedImage(answer: Json): CopiedImage {
  const { kind: _kind, ...fields } = answer;
  return typeof fields.dataUrl === "string"
    ? (fields as CopiedImage)
    : { ...fields, data: base64ToBytes(String(fields.data ?? "")) };
}

// The shell's plain command call, for the few modules that name a command themselves.
export function invokeCommand(command: string, args?: object): Promise<unknown> {
  const shell = window.__QUORVEX_SHELL__;
  if (!shell) return Promise.reject("Quorvex desktop shell is unavailable");
  return shell.invoke(command, args);
}

export const requestedSectionKey = "quorvex.preferences.requested-section";

export type PluginPageRect = { x: number; y: number; width: number; height: number };

export function createBridge(shell: QuorvexShell, env: BridgeEnvironment) {
  const win = shell.window;
  const invoke = (command: string, args?: object) => shell.invoke(command, args);
  const event = (name: string, cb: (payload: unknown) => void) =>
    subscription((deliver) => shell.listen(name, (payload) => deliver(() => cb(payload))));
  // Bounded, for a window that starts the watcher and never listens.
  const watcherEvents = heldEvents(shell, "watcher:event", 500);
  const fetcher = env.fetch ?? ((url: string) => fetch(url));
  // Only the app's own pages reach the core this way; elsewhere the bytes go inside the command.
  const ownPage = typeof location !== "undefined" && location.protocol === "quorvex:";
  const sender =
    env.send ??
    (ownPage
      ? (url: string, body: Uint8Array) =>
          fetch(url, { method: "POST", body: body as BodyInit, headers: { "Content-Type": "application/octet-stream" } })
      : () => Promise.reject(new Error("not the app's page")));
  // Bytes for a command: sent by themselves and named by their address, or where that road
  // is closed, as the number array every such command also reads.
  const bytesArgument = async (bytes: Uint8Array): Promise<Json> => {
    const dataAddress = await sendBytes(sender, bytes);
    return dataAddress === undefined ? { data: numbers(bytes) } : { dataAddress };
  };

  // A copied image with its bytes; or with `unfetched`, as it came (see takePendingClipboard).
  async function readClipboardImage(): Promise<WithBytes<Json, "data"> | null>;
  async function readClipboardImage(unfetched: true): Promise<CopiedImage | null>;
  async function readClipboardImage(unfetched = false): Promise<WithBytes<Json, "data"> | CopiedImage | null> {
    const answer = (await invoke("read_clipboard_image", { byAddress: true })) as Json | null;
    if (answer === null) return null;
    return unfetched ? copiedImage(answer) : clipboardImage(fetcher, answer);
  }

  return {
    platform: detectPlatform(env.userAgent) as PlatformName,
    windowLabel: shell.windowLabel,

    // Clipboard and results
    readClipboardImage,
    readClipboardPaths: () => invoke("read_clipboard_paths"),
    getClipboardMonitorPaused: () => invoke("get_clipboard_monitor_paused"),
    setClipboardMonitorPaused: (paused: boolean) => invoke("set_clipboard_monitor_paused", { paused }),
    // An image's bytes stay at their address, unfetched: the core caches them from there
    // (cacheImageData), where fetching them through WebKit cost seconds for a large copy.
    takePendingClipboard: async (): Promise<Json | ({ kind: "image" } & CopiedImage) | null> => {
      const answer = (await invoke("take_pending_clipboard", { byAddress: true })) as Json | null;
      if (answer === null || answer.kind !== "image") return answer;
      return { ...copiedImage(answer), kind: "image" };
    },
    copyImageData: async (bytes: Uint8Array) => invoke("copy_image_data", await bytesArgument(bytes)),
    copyCompressedData: async (bytes: Uint8Array, fileName: string) =>
      invoke("copy_compressed_data", { ...(await bytesArgument(bytes)), fileName }),
    // The cached file's path; a copied image still at its address is cached from there.
    cacheImageData: async (image: Uint8Array | CopiedImage, fileName: string) =>
      invoke("cache_image_data", {
        ...(image instanceof Uint8Array
          ? await bytesArgument(image)
          : "dataUrl" in image
            ? { dataAddress: image.dataUrl }
            : await bytesArgument(image.data)),
        fileName,
      }),
    copyImagePath: (path: string, asFile = false) => invoke("copy_image_path", { path, asFile }),
    copyText: (text: string) => invoke("copy_text", { text }),
    editFloatingImage: (path: string, edit: object) => invoke("edit_floating_image", { path, edit }),
    saveFloatingResult: (path: string, folder: string) => invoke("save_floating_result", { path, folder }),
    openCropEditor: (path: string) => invoke("open_crop_editor", { path }),
    getCropEditorSource: (request: string) => invoke("get_crop_editor_source", { request }),
    finishCropEditor: (request: string, edit: object | null) => invoke("finish_crop_editor", { request, edit }),
    revealPath: (path: string) => invoke("reveal_path", { path }),
    openImage: (path: string) => invoke("open_image", { path }),

    // Image intake and system
    selectImages: async () => listOf(await invoke("select_images"), imagePayload),
    // The bytes come at addresses: a large image or preview would cost seconds as text.
    readImagesFromPaths: async (paths: string[]) =>
      Promise.all(
        ((await invoke("read_images_from_paths", { paths, byAddress: true })) as Json[]).map((answer) =>
          fetchedPayload(fetcher, answer),
        ),
      ),
    selectImageEntries: async () => entryBatch(await invoke("select_image_entries")),
    selectImageFolderEntries: async () => entryBatch(await invoke("select_image_folder_entries")),
    readImageEntriesFromPaths: async (paths: string[]) =>
      entryBatch(await invoke("read_image_entries_from_paths", { paths })),
    selectFolder: (kind: "input" | "output" | "export") => invoke("select_folder", { kind }),
    suggestScreenshotFolder: () => invoke("suggest_screenshot_folder"),
    getSystemMemory: () => invoke("get_system_memory") as Promise<{ totalBytes: number; availableBytes: number }>,

    // Compression in memory: the only commands that take base64, and the one that takes a file
    compressImageData: async (bytes: Uint8Array, fileName: string, settings: object) =>
      withData((await invoke("compress_image_base64", { data: bytesToBase64(bytes), fileName, settings })) as Json),
    // A file the core handed this window, by its path and the size the page read: nothing
    // crosses as text, and the result arrives as a Blob. Null when the core will not use the
    // file as it is now (the page then sends its bytes).
    compressImageFile: async (path: string, size: number, settings: object) => {
      const answer = (await invoke("compress_image_file", { path, size, settings })) as Json | null;
      return answer === null ? null : ((await fetchResult(fetcher, answer)) as { blob: Blob } & Json);
    },
    // The core reads and decodes such a file now, for its compressImageFile that follows;
    // true when it kept anything. The compression's result is the same either way.
    prepareImageFile: async (path: string, size: number) => (await invoke("prepare_image_file", { path, size })) === true,
    compressImageWithWatermarkData: async (bytes: Uint8Array, fileName: string, settings: object, watermark: object) =>
      withData(
        (await invoke("compress_image_with_watermark_base64", {
          data: bytesToBase64(bytes),
          fileName,
          settings,
          watermark,
        })) as Json,
      ),
    compressAnimationData: async (bytes: Uint8Array, fileName: string, settings: object) =>
      withData(
        (await invoke("compress_animation_base64", { data: bytesToBase64(bytes), fileName, settings })) as Json,
      ),
    compressAnimationWithWatermarkData: async (
      bytes: Uint8Array,
      fileName: string,
      settings: object,
      watermark: { data: Uint8Array } & Json,
    ) =>
      withData(
        (await invoke("compress_animation_with_watermark_base64", {
          data: bytesToBase64(bytes),
          fileName,
          settings,
          watermark: { ...watermark, data: bytesToBase64(watermark.data) },
        })) as Json,
      ),

    // File jobs
    exportImages: async (payload: { items: ({ data: Uint8Array } & Json)[] } & Json) =>
      invoke("export_images", {
        payload: { ...payload, items: payload.items.map((item) => ({ ...item, data: numbers(item.data) })) },
      }),
    quickCompressPaths: (paths: string[], settings: object) => invoke("quick_compress_paths", { paths, settings }),
    validateWatcher: (settings: object) => invoke("validate_watcher", { settings }),
    // The page hears the watcher before it starts, so no event of this start is missed.
    startWatcher: async (settings: object, scanExisting = false) => {
      await watcherEvents.hold().catch(() => {});
      return invoke("start_watcher", { settings, scanExisting });
    },
    stopWatcher: () => invoke("stop_watcher"),
    getWatcherState: () => invoke("get_watcher_state"),
    cleanupOptimisedFiles: (request: object) => invoke("cleanup_optimised_files", { request }),
    previewBatchRename: (request: object) => invoke("preview_batch_rename", { request }),
    applyBatchRename: (request: object) => invoke("apply_batch_rename", { request }),

    // Upload, profiles, fonts and desktop settings
    // The image goes as a body of its own: as a number per byte it cost ten times the upload.
    uploadImage: async (payload: { data: Uint8Array } & Json) => {
      const { data, ...fields } = payload;
      return invoke("upload_image", { payload: { ...fields, ...(await bytesArgument(data)) } });
    },
    loadUploadProfile: () => invoke("load_upload_profile"),
    saveUploadProfile: (profile: object) => invoke("save_upload_profile", { profile }),
    loadAppProfile: () => invoke("load_app_profile"),
    saveAppProfile: (profile: object) => invoke("save_app_profile", { profile }),
    loadImportedFonts: async () =>
      listOf(await invoke("load_imported_fonts"), (font) => ({
        family: font.family,
        data: base64ToBytes(font.data as string),
      })),
    saveImportedFont: async (family: string, bytes: Uint8Array) =>
      invoke("save_imported_font", { payload: { family, data: numbers(bytes) } }),
    listSystemFonts: () => invoke("list_system_fonts"),
    readSystemFont: async (path: string, faceIndex: number) => {
      const answer = (await invoke("read_system_font", { path, faceIndex })) as Json;
      return { data: base64ToBytes(answer.data as string) };
    },
    configureGlobalShortcuts: (bindings: object) => invoke("configure_global_shortcuts", { bindings }),
    updateDesktopPreferences: (preferences: object) => invoke("update_desktop_preferences", { preferences }),
    setWindowMaterial: (options: { enabled: boolean; radius?: number }) => invoke("set_window_material", options),

    // Windows and the application
    showMainWindow: () => invoke("show_main_window"),
    showGalleryWindow: () => invoke("show_gallery_window"),
    showPreferencesWindow: async (section?: string) => {
      // A preferences window that this call starts reads the section at its start.
      if (typeof section === "string" && section !== "") env.storage.setItem(requestedSectionKey, section);
      return invoke("show_preferences_window", { section });
    },
    showDropzoneWindow: () => invoke("show_dropzone_window"),
    hideCurrentWindow: () => invoke("hide_current_window"),
    quitApplication: () => invoke("quit_application"),
    checkForUpdates: () => invoke("check_for_updates"),
    installUpdate: async (onProgress: (progress: unknown) => void) =>
      invoke("install_update", { progress: shell.channel(onProgress) }),
    // With `page` (its address, "" for a page of none), a sheet or script of that page: null
    // when the core refuses its address.
    fetchPluginSource: (url: string, page?: string) =>
      invoke("fetch_plugin_source", page === undefined ? { url } : { url, page }),
    openExternal: (url: string) => invoke("open_external_url", { url }),

    // Floating results window
    submitCornerDrop: (paths: string[]) => invoke("submit_corner_drop", { paths }),
    takePendingCornerDrop: () => invoke("take_pending_corner_drop"),
    setFloatingToggleRegion: (region: object | null, control?: "click-through" | "collapse") =>
      invoke("set_floating_toggle_region", { region, control }),
    setFloatingCollapsed: (collapsed: boolean) => invoke("set_floating_collapsed", { collapsed }),
    getFloatingCollapsed: () => invoke("get_floating_collapsed"),
    getFloatingPointerPosition: () => invoke("get_floating_pointer_position"),
    moveFloatingIcon: (deltaX: number, deltaY: number) => invoke("move_floating_icon", { deltaX, deltaY }),
    configureFloatingBehavior: (corner: string, clickThrough: boolean) =>
      invoke("configure_floating_behavior", { corner, clickThrough }),
    configureDropzoneWindow: (width: number, height: number) =>
      invoke("configure_dropzone_window", { width, height }),
    resizeDropzoneWindow: (width: number, height: number) => invoke("resize_dropzone_window", { width, height }),

    // This window
    setWindowTheme: async (theme: WindowTheme) => {
      await win.setTheme(theme === "system" ? null : theme);
      const dark = env.matchMedia ? env.matchMedia("(prefers-color-scheme: dark)").matches : false;
      await invoke("set_tray_theme", { theme: dark ? "dark" : "light" });
    },
    startDragging: () => win.startDragging(),
    startResizeDragging: (direction: string) => win.startResizeDragging(direction),
    setAlwaysOnTop: (on: boolean) => win.setAlwaysOnTop(on),
    setContentProtected: (on: boolean) => win.setContentProtected(on),
    // A plugin page in a web view and process of the shell's own, over this window's page at
    // `rect` (CSS pixels); its messages and its end come back as events.
    showPluginPage: (document: string, base: string, rect: PluginPageRect) => win.showPluginPage(document, base, rect),
    placePluginPage: (rect: PluginPageRect) => win.placePluginPage(rect),
    closePluginPage: () => win.closePluginPage(),
    onPluginPageMessage: (cb: (message: { type?: unknown; payload?: unknown }) => void) =>
      event("plugin-page:message", (p) => cb((p ?? {}) as { type?: unknown; payload?: unknown })),
    onPluginPageClosed: (cb: (reason: string) => void) =>
      event("plugin-page:closed", (p) => cb(String((p as Json | null)?.reason ?? ""))),

    // Listeners
    onClipboardMonitorPaused: (cb: (paused: boolean) => void) =>
      event("clipboard:monitor-paused", (p) => cb(p as boolean)),
    onTrayAction: (cb: (action: string) => void) => event("tray:action", (p) => cb(p as string)),
    onDownloadFinished: (cb: (outcome: DownloadOutcome) => void) =>
      event("download:finished", (p) => cb(p as DownloadOutcome)),
    onImageImportProgress: (cb: (progress: ImportProgress | null) => void) =>
      event("image-import:progress", (p) => {
        const progress = p as ImportProgress;
        cb(progress.total > 0 && progress.current >= progress.total ? null : progress);
      }),
    // The image as it came, its bytes unfetched (see takePendingClipboard).
    onClipboardImage: (cb: (image: CopiedImage) => void) => event("clipboard:image", (p) => cb(copiedImage(p as Json))),
    onClipboardPaths: (cb: (paths: string[]) => void) => event("clipboard:paths", (p) => cb(p as string[])),
    // The pointer crossed or moved over the floating window (at most every 100 ms).
    onFloatingPointer: (cb: () => void) => event("floating:pointer", () => cb()),
    // A copied image the core refused (too large), with the core's text saying why.
    onClipboardRefused: (cb: (message: string) => void) =>
      event("clipboard:refused", (p) => cb(String((p as Json | null)?.message ?? ""))),
    onCornerDrop: (cb: () => void) => event("corner:drop", () => cb()),
    onWatcherEvent: (cb: (event: Json) => void) => watcherEvents.subscribe((p) => cb(p as Json)),
    onFileDrop: (cb: (event: FileDropEvent) => void) => {
      let report = (_e: FileDropEvent) => {};
      return subscription(
        (deliver) => {
          report = (e) => deliver(() => cb(e));
          return win.onDragDrop((e) => {
            if (e.type === "drop") {
              const paths = droppedImagePaths(e.paths);
              report(paths.length > 0 ? { type: "drop", paths } : { type: "leave" });
            } else {
              report(e.type === "over" ? { type: "over" } : { type: "leave" });
            }
          });
        },
        (error) => report({ type: "error", error: failureText(error) }),
      );
    },
    onWindowResized: (cb: (size: { width: number; height: number }) => void) =>
      subscription((deliver) =>
        win.onResized(async (size) => {
          let scale = 1;
          try {
            scale = await win.scaleFactor();
          } catch {
            scale = 1; // an unreadable scale reports the physical size
          }
          deliver(() => cb({ width: Math.round(size.width / scale), height: Math.round(size.height / scale) }));
        }),
      ),
  };
}

export type QuorVexBridge = ReturnType<typeof createBridge>;

declare global {
  interface Window {
    readonly quorVex?: QuorVexBridge;
  }
}

// Installs window.quorVex once, before any screen runs; nothing without the shell.
export function installBridge(target: Window = window): QuorVexBridge | undefined {
  const shell = target.__QUORVEX_SHELL__;
  if (!shell) return undefined;
  if (target.quorVex) return target.quorVex;
  const bridge = Object.freeze(
    createBridge(shell, {
      userAgent: target.navigator.userAgent,
      storage: target.localStorage,
      matchMedia: typeof target.matchMedia === "function" ? (q) => target.matchMedia(q) : undefined,
      fetch: (url) => target.fetch(url, { cache: "no-store" }),
    }),
  );
  const root = target.document.documentElement;
  root.dataset.platform = bridge.platform;
  root.classList.add(bridge.windowLabel === "dropzone" ? "dropzone-root" : "desktop-root");
  Object.defineProperty(target, "quorVex", { value: bridge, writable: false, configurable: false, enumerable: true });
  return bridge;
}
