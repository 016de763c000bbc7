import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createBridge, installBridge, type QuorVexBridge } from "../index/bridge";
import { FakeShell, settle } from "./fake-shell";

const linuxAgent = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)";
const bytes = new Uint8Array([1, 2, 255]);

function setUp(label = "main", matchDark = false) {
  const shell = new FakeShell(label);
  const bridge = createBridge(shell, {
    userAgent: linuxAgent,
    storage: localStorage,
    matchMedia: () => ({ matches: matchDark }),
  });
  return { shell, bridge };
}

beforeEach(() => localStorage.clear());

type Row = [string, (b: QuorVexBridge) => Promise<unknown>, string, string];

// Every command member: what the caller gives, the command sent and its argument text.
const commandRows: Row[] = [
  ["readClipboardImage", (b) => b.readClipboardImage(), "read_clipboard_image", `{"byAddress":true}`],
  ["readClipboardPaths", (b) => b.readClipboardPaths(), "read_clipboard_paths", "{}"],
  ["getClipboardMonitorPaused", (b) => b.getClipboardMonitorPaused(), "get_clipboard_monitor_paused", "{}"],
  ["setClipboardMonitorPaused", (b) => b.setClipboardMonitorPaused(true), "set_clipboard_monitor_paused", `{"paused":true}`],
  ["takePendingClipboard", (b) => b.takePendingClipboard(), "take_pending_clipboard", `{"byAddress":true}`],
  ["copyImageData", (b) => b.copyImageData(bytes), "copy_image_data", `{"data":[1,2,255]}`],
  ["copyCompressedData", (b) => b.copyCompressedData(bytes, "r.webp"), "copy_compressed_data", `{"data":[1,2,255],"fileName":"r.webp"}`],
  ["cacheImageData", (b) => b.cacheImageData(bytes, "a.png"), "cache_image_data", `{"data":[1,2,255],"fileName":"a.png"}`],
  ["copyImagePath", (b) => b.copyImagePath("/p/a.png"), "copy_image_path", `{"path":"/p/a.png","asFile":false}`],
  ["copyImagePath as file", (b) => b.copyImagePath("/p/a.png", true), "copy_image_path", `{"path":"/p/a.png","asFile":true}`],
  ["copyText", (b) => b.copyText("hi"), "copy_text", `{"text":"hi"}`],
  ["editFloatingImage", (b) => b.editFloatingImage("/a.png", { x: 1 }), "edit_floating_image", `{"path":"/a.png","edit":{"x":1}}`],
  ["saveFloatingResult", (b) => b.saveFloatingResult("/a.png", "/out"), "save_floating_result", `{"path":"/a.png","folder":"/out"}`],
  ["openCropEditor", (b) => b.openCropEditor("/a.png"), "open_crop_editor", `{"path":"/a.png"}`],
  ["getCropEditorSource", (b) => b.getCropEditorSource("7"), "get_crop_editor_source", `{"request":"7"}`],
  ["finishCropEditor", (b) => b.finishCropEditor("7", null), "finish_crop_editor", `{"request":"7","edit":null}`],
  ["revealPath", (b) => b.revealPath("/a.png"), "reveal_path", `{"path":"/a.png"}`],
  ["openImage", (b) => b.openImage("/a.png"), "open_image", `{"path":"/a.png"}`],
  ["selectImages", (b) => b.selectImages(), "select_images", "{}"],
  ["readImagesFromPaths", (b) => b.readImagesFromPaths(["/a.png"]), "read_images_from_paths", `{"paths":["/a.png"],"byAddress":true}`],
  ["selectImageEntries", (b) => b.selectImageEntries(), "select_image_entries", "{}"],
  ["selectImageFolderEntries", (b) => b.selectImageFolderEntries(), "select_image_folder_entries", "{}"],
  ["readImageEntriesFromPaths", (b) => b.readImageEntriesFromPaths(["/a.png"]), "read_image_entries_from_paths", `{"paths":["/a.png"]}`],
  ["selectFolder", (b) => b.selectFolder("export"), "select_folder", `{"kind":"export"}`],
  ["suggestScreenshotFolder", (b) => b.suggestScreenshotFolder(), "suggest_screenshot_folder", "{}"],
  ["getSystemMemory", (b) => b.getSystemMemory(), "get_system_memory", "{}"],
  ["compressImageData", (b) => b.compressImageData(bytes, "a.png", { mode: "manual" }), "compress_image_base64", `{"data":"AQL/","fileName":"a.png","settings":{"mode":"manual"}}`],
  ["compressImageWithWatermarkData", (b) => b.compressImageWithWatermarkData(bytes, "a.png", {}, { data: "AAE=", opacity: 5 }), "compress_image_with_watermark_base64", `{"data":"AQL/","fileName":"a.png","settings":{},"watermark":{"data":"AAE=","opacity":5}}`],
  ["compressAnimationData", (b) => b.compressAnimationData(bytes, "a.gif", {}), "compress_animation_base64", `{"data":"AQL/","fileName":"a.gif","settings":{}}`],
  ["compressImageFile", (b) => b.compressImageFile("/p/a.jpg", 2048, { mode: "manual" }), "compress_image_file", `{"path":"/p/a.jpg","size":2048,"settings":{"mode":"manual"}}`],
  ["prepareImageFile", (b) => b.prepareImageFile("/p/a.jpg", 2048), "prepare_image_file", `{"path":"/p/a.jpg","size":2048}`],
  ["compressAnimationWithWatermarkData", (b) => b.compressAnimationWithWatermarkData(bytes, "a.gif", {}, { data: new Uint8Array([0, 1]), x: 3 }), "compress_animation_with_watermark_base64", `{"data":"AQL/","fileName":"a.gif","settings":{},"watermark":{"data":"AAE=","x":3}}`],
  ["exportImages", (b) => b.exportImages({ mode: "same-folder", items: [{ name: "a.png", data: bytes }] }), "export_images", `{"payload":{"mode":"same-folder","items":[{"name":"a.png","data":[1,2,255]}]}}`],
  ["quickCompressPaths", (b) => b.quickCompressPaths(["/a.png"], { mode: "auto" }), "quick_compress_paths", `{"paths":["/a.png"],"settings":{"mode":"auto"}}`],
  ["validateWatcher", (b) => b.validateWatcher({ id: "A" }), "validate_watcher", `{"settings":{"id":"A"}}`],
  ["startWatcher", (b) => b.startWatcher({ id: "A" }), "start_watcher", `{"settings":{"id":"A"},"scanExisting":false}`],
  ["startWatcher scanning", (b) => b.startWatcher({ id: "A" }, true), "start_watcher", `{"settings":{"id":"A"},"scanExisting":true}`],
  ["stopWatcher", (b) => b.stopWatcher(), "stop_watcher", "{}"],
  ["getWatcherState", (b) => b.getWatcherState(), "get_watcher_state", "{}"],
  ["cleanupOptimisedFiles", (b) => b.cleanupOptimisedFiles({ folder: "/x" }), "cleanup_optimised_files", `{"request":{"folder":"/x"}}`],
  ["previewBatchRename", (b) => b.previewBatchRename({ root: "/x" }), "preview_batch_rename", `{"request":{"root":"/x"}}`],
  ["applyBatchRename", (b) => b.applyBatchRename({ root: "/x" }), "apply_batch_rename", `{"request":{"root":"/x"}}`],
  ["uploadImage", (b) => b.uploadImage({ provider: "s3", data: bytes }), "upload_image", `{"payload":{"provider":"s3","data":[1,2,255]}}`],
  ["loadUploadProfile", (b) => b.loadUploadProfile(), "load_upload_profile", "{}"],
  ["saveUploadProfile", (b) => b.saveUploadProfile({ provider: "ftp" }), "save_upload_profile", `{"profile":{"provider":"ftp"}}`],
  ["loadAppProfile", (b) => b.loadAppProfile(), "load_app_profile", "{}"],
  ["saveAppProfile", (b) => b.saveAppProfile({ settings: null }), "save_app_profile", `{"profile":{"settings":null}}`],
  ["loadImportedFonts", (b) => b.loadImportedFonts(), "load_imported_fonts", "{}"],
  ["saveImportedFont", (b) => b.saveImportedFont("Fam", bytes), "save_imported_font", `{"payload":{"family":"Fam","data":[1,2,255]}}`],
  ["listSystemFonts", (b) => b.listSystemFonts(), "list_system_fonts", "{}"],
  ["readSystemFont", (b) => b.readSystemFont("/f.ttc", 2), "read_system_font", `{"path":"/f.ttc","faceIndex":2}`],
  ["configureGlobalShortcuts", (b) => b.configureGlobalShortcuts({ enabled: false }), "configure_global_shortcuts", `{"bindings":{"enabled":false}}`],
  ["updateDesktopPreferences", (b) => b.updateDesktopPreferences({ minimizeToTray: true }), "update_desktop_preferences", `{"preferences":{"minimizeToTray":true}}`],
  ["setWindowMaterial", (b) => b.setWindowMaterial({ enabled: false, radius: 18 }), "set_window_material", `{"enabled":false,"radius":18}`],
  ["showMainWindow", (b) => b.showMainWindow(), "show_main_window", "{}"],
  ["showGalleryWindow", (b) => b.showGalleryWindow(), "show_gallery_window", "{}"],
  ["showPreferencesWindow", (b) => b.showPreferencesWindow("plugins"), "show_preferences_window", `{"section":"plugins"}`],
  ["showPreferencesWindow without a section", (b) => b.showPreferencesWindow(), "show_preferences_window", "{}"],
  ["showDropzoneWindow", (b) => b.showDropzoneWindow(), "show_dropzone_window", "{}"],
  ["hideCurrentWindow", (b) => b.hideCurrentWindow(), "hide_current_window", "{}"],
  ["quitApplication", (b) => b.quitApplication(), "quit_application", "{}"],
  ["checkForUpdates", (b) => b.checkForUpdates(), "check_for_updates", "{}"],
  ["installUpdate", (b) => b.installUpdate(() => {}), "install_update", `{"progress":{"__channel":1}}`],
  ["fetchPluginSource", (b) => b.fetchPluginSource("https://x.test/"), "fetch_plugin_source", `{"url":"https://x.test/"}`],
  ["fetchPluginSource of a page's sheet", (b) => b.fetchPluginSource("https://x.test/s.css", ""), "fetch_plugin_source", `{"url":"https://x.test/s.css","page":""}`],
  ["openExternal", (b) => b.openExternal("https://x.test/"), "open_external_url", `{"url":"https://x.test/"}`],
  ["submitCornerDrop", (b) => b.submitCornerDrop(["/a.png"]), "submit_corner_drop", `{"paths":["/a.png"]}`],
  ["takePendingCornerDrop", (b) => b.takePendingCornerDrop(), "take_pending_corner_drop", "{}"],
  ["setFloatingToggleRegion", (b) => b.setFloatingToggleRegion({ x: 1, y: 2, width: 3, height: 4 }, "collapse"), "set_floating_toggle_region", `{"region":{"x":1,"y":2,"width":3,"height":4},"control":"collapse"}`],
  ["setFloatingToggleRegion without control", (b) => b.setFloatingToggleRegion({ x: 1, y: 2, width: 3, height: 4 }), "set_floating_toggle_region", `{"region":{"x":1,"y":2,"width":3,"height":4}}`],
  ["setFloatingCollapsed", (b) => b.setFloatingCollapsed(true), "set_floating_collapsed", `{"collapsed":true}`],
  ["getFloatingCollapsed", (b) => b.getFloatingCollapsed(), "get_floating_collapsed", "{}"],
  ["getFloatingPointerPosition", (b) => b.getFloatingPointerPosition(), "get_floating_pointer_position", "{}"],
  ["moveFloatingIcon", (b) => b.moveFloatingIcon(-3, 4.5), "move_floating_icon", `{"deltaX":-3,"deltaY":4.5}`],
  ["configureFloatingBehavior", (b) => b.configureFloatingBehavior("top-left", true), "configure_floating_behavior", `{"corner":"top-left","clickThrough":true}`],
  ["configureDropzoneWindow", (b) => b.configureDropzoneWindow(320, 230), "configure_dropzone_window", `{"width":320,"height":230}`],
  ["resizeDropzoneWindow", (b) => b.resizeDropzoneWindow(300, 200), "resize_dropzone_window", `{"width":300,"height":200}`],
];

// Answers that the members above decode need bytes in base64 to be valid.
const shapedAnswers: Record<string, unknown> = {
  compress_image_base64: { data: "AAE=" },
  compress_image_with_watermark_base64: { data: "AAE=" },
  compress_animation_base64: { data: "AAE=" },
  compress_animation_with_watermark_base64: { data: "AAE=" },
  compress_image_file: null,
  select_images: [],
  read_images_from_paths: [],
  select_image_entries: { entries: [], failures: [] },
  select_image_folder_entries: { entries: [], failures: [] },
  read_image_entries_from_paths: { entries: [], failures: [] },
  load_imported_fonts: [],
  read_system_font: { data: "" },
};

describe("command members", () => {
  it.each(commandRows)("%s", async (_name, call, command, argsText) => {
    const { shell, bridge } = setUp();
    for (const [name, value] of Object.entries(shapedAnswers)) shell.answer(name, value);
    await call(bridge);
    expect(shell.calls).toEqual([{ name: command, args: argsText }]);
  });

  it("covers every command member of the bridge", () => {
    const { bridge } = setUp();
    const windowMembers = ["setWindowTheme", "startDragging", "startResizeDragging", "setAlwaysOnTop", "setContentProtected",
      "showPluginPage", "placePluginPage", "closePluginPage"];
    const members = Object.keys(bridge).filter(
      (k) => typeof (bridge as Record<string, unknown>)[k] === "function" && !k.startsWith("on") && !windowMembers.includes(k),
    );
    const tested = new Set(commandRows.map((r) => r[0].split(" ")[0]));
    expect(members.filter((m) => !tested.has(m))).toEqual([]);
    expect(new Set(commandRows.map((r) => r[2])).size).toBe(members.length);
  });

  it("sends the whole answers of the plain members on unchanged", async () => {
    const { shell, bridge } = setUp();
    const state = { active: true, settings: { id: "A", data: "AAE=" } };
    shell.answer("get_watcher_state", state);
    expect(await bridge.getWatcherState()).toEqual(state);
  });

  it("writes the requested section before the command is sent", async () => {
    const { shell, bridge } = setUp();
    let stored: string | null = null;
    shell.answerWith("show_preferences_window", async () => {
      stored = localStorage.getItem("quorvex.preferences.requested-section");
      return null;
    });
    await bridge.showPreferencesWindow("plugins");
    expect(stored).toBe("plugins");
    localStorage.clear();
    await bridge.showPreferencesWindow("");
    expect(localStorage.getItem("quorvex.preferences.requested-section")).toBeNull();
    expect(shell.calls[1]).toEqual({ name: "show_preferences_window", args: `{"section":""}` });
  });

  it("never sends typed arrays as objects", async () => {
    const { shell, bridge } = setUp();
    await bridge.cacheImageData(new Uint8Array(1000).fill(7), "big.png");
    const sent = JSON.parse(shell.calls[0].args);
    expect(Array.isArray(sent.data)).toBe(true);
    expect(sent.data).toHaveLength(1000);
  });
});

describe("answers", () => {
  it("gives entries an empty thumbnail when none or an empty one came", async () => {
    const { shell, bridge } = setUp();
    const failures = [{ name: "d.tga", path: "/d.tga", error: "TGA header is truncated" }];
    shell.answer("select_image_entries", {
      entries: [
        { name: "a.png", path: "/a.png", type: "image/png" },
        { name: "b.png", path: "/b.png", type: "image/png", thumbnailData: "" },
        { name: "c.png", path: "/c.png", type: "image/png", thumbnailData: "AAE=", animated: false },
      ],
      failures,
    });
    const batch = await bridge.selectImageEntries();
    expect(batch.failures).toEqual(failures);
    const entries = batch.entries;
    expect(entries[0].thumbnailData).toBeInstanceOf(Uint8Array);
    expect((entries[0].thumbnailData as Uint8Array).length).toBe(0);
    expect((entries[1].thumbnailData as Uint8Array).length).toBe(0);
    expect(Array.from(entries[2].thumbnailData as Uint8Array)).toEqual([0, 1]);
    expect(entries[2]).toMatchObject({ name: "c.png", path: "/c.png", animated: false });
  });

  it("decodes image payloads and leaves a missing preview absent", async () => {
    const { shell, bridge } = setUp();
    shell.answer("select_images", [
      { name: "b.png", type: "image/png", path: "/b.png", data: "AAE=" },
      { name: "c.heic", type: "image/heic", path: "/c.heic", data: "AQ==", previewData: "Ag==", previewType: "image/png" },
    ]);
    const [b, c] = await bridge.selectImages();
    expect(Array.from(b.data as Uint8Array)).toEqual([0, 1]);
    expect("previewData" in b).toBe(false);
    expect(Array.from(c.previewData as Uint8Array)).toEqual([2]);
    expect(c.previewType).toBe("image/png");
  });

  it("answers null clipboard items without decoding", async () => {
    const { shell, bridge } = setUp();
    shell.answer("read_clipboard_image", null);
    shell.answer("take_pending_clipboard", null);
    expect(await bridge.readClipboardImage()).toBeNull();
    expect(await bridge.takePendingClipboard()).toBeNull();
  });

  it("leaves a copied image's bytes at their address for the core to cache, and fetches them when asked", async () => {
    const asked: string[] = [];
    const shell = new FakeShell("dropzone");
    const bridge = createBridge(shell, {
      userAgent: linuxAgent,
      storage: localStorage,
      fetch: async (url) => {
        asked.push(url);
        return { ok: true, blob: async () => new Blob([new Uint8Array([9, 8])]) };
      },
    });
    const dataUrl = "quorvex://localhost/.result/c1";
    const item = { kind: "image", dataUrl, name: "c.png", type: "image/png" };
    shell.answer("take_pending_clipboard", item);
    const pending = await bridge.takePendingClipboard();
    expect(pending).toEqual(item);
    const got: unknown[] = [];
    bridge.onClipboardImage((image) => got.push(image));
    await settle();
    shell.emit("clipboard:image", { dataUrl, name: "d.png", type: "image/png" });
    expect(got).toEqual([{ dataUrl, name: "d.png", type: "image/png" }]);
    shell.answer("read_clipboard_image", { dataUrl, name: "e.png", type: "image/png" });
    expect(await bridge.readClipboardImage(true)).toEqual({ dataUrl, name: "e.png", type: "image/png" });
    expect(asked).toEqual([]);
    // Cached from the address: no byte goes through the page.
    shell.answer("cache_image_data", "/c/1/c.png");
    expect(await bridge.cacheImageData(pending as { dataUrl: string }, "c.png")).toBe("/c/1/c.png");
    expect(shell.calls.at(-1)).toEqual({ name: "cache_image_data", args: `{"dataAddress":"${dataUrl}","fileName":"c.png"}` });

    shell.answer("read_clipboard_image", { dataUrl, name: "e.png", type: "image/png" });
    const image = await bridge.readClipboardImage();
    expect(asked).toEqual([dataUrl]);
    expect([...(image!.data as Uint8Array)]).toEqual([9, 8]);
    // Bytes that do not come are not handed on as an image.
    const gone = createBridge(shell, { userAgent: linuxAgent, storage: localStorage, fetch: async () => ({ ok: false, blob: async () => new Blob([]) }) });
    shell.answer("read_clipboard_image", { dataUrl, name: "e.png", type: "image/png" });
    await expect(gone.readClipboardImage()).rejects.toBe("无法取回剪贴板图片 / The copied image could not be fetched");
  });

  it("decodes a pending clipboard image and hands paths on as they are", async () => {
    const { shell, bridge } = setUp();
    shell.answer("take_pending_clipboard", { kind: "image", data: "/w==", name: "c.png", type: "image/png" });
    const image = (await bridge.takePendingClipboard()) as Record<string, unknown>;
    expect(Array.from(image.data as Uint8Array)).toEqual([255]);
    expect(image.name).toBe("c.png");
    shell.answer("take_pending_clipboard", { kind: "paths", paths: ["/a.png"] });
    expect(await bridge.takePendingClipboard()).toEqual({ kind: "paths", paths: ["/a.png"] });
  });

  it("keeps only the named keys of fonts", async () => {
    const { shell, bridge } = setUp();
    shell.answer("load_imported_fonts", [{ family: "F", data: "AAE=", path: "/secret" }]);
    shell.answer("read_system_font", { data: "AQ==", family: "G" });
    const fonts = await bridge.loadImportedFonts();
    expect(Object.keys(fonts[0]).sort()).toEqual(["data", "family"]);
    expect(Array.from(fonts[0].data as Uint8Array)).toEqual([0, 1]);
    const face = await bridge.readSystemFont("/f.ttf", 0);
    expect(Object.keys(face)).toEqual(["data"]);
  });

  it("decodes compression results and keeps their other fields", async () => {
    const { shell, bridge } = setUp();
    shell.answer("compress_image_base64", { data: "AAE=", mimeType: "image/webp", extension: "webp", width: 2, height: 1, keptOriginal: false });
    const r = await bridge.compressImageData(bytes, "a.png", {});
    expect(r).toEqual({ data: new Uint8Array([0, 1]), mimeType: "image/webp", extension: "webp", width: 2, height: 1, keptOriginal: false });
  });

  const withFetch = (fetch: (url: string) => Promise<Pick<Response, "ok" | "blob">>) => {
    const shell = new FakeShell("main");
    return { shell, bridge: createBridge(shell, { userAgent: linuxAgent, storage: localStorage, fetch }) };
  };

  describe("images read by path", () => {
    const address = (name: string) => `quorvex://localhost/.result/${name}`;
    // Each address answers its bytes once; a second asking is refused, as the core does.
    const served = (bodies: Record<string, number[]>) => {
      const asked: string[] = [];
      const fetch = async (url: string) => {
        asked.push(url);
        const body = bodies[url];
        delete bodies[url];
        return body ? { ok: true, blob: async () => new Blob([new Uint8Array(body)]) } : { ok: false, blob: async () => new Blob([]) };
      };
      return { asked, fetch };
    };
    const tiff = { name: "scan.tif", type: "image/tiff", path: "/p/scan.tif", dataUrl: address("d1"), previewUrl: address("p1"), previewType: "image/png", width: 2, height: 1 };
    const jpeg = { name: "a.jpg", type: "image/jpeg", path: "/p/a.jpg", dataUrl: address("d2") };

    it("fetches every file and preview once, in the payloads' shape", async () => {
      const { asked, fetch } = served({ [address("d1")]: [1, 2], [address("p1")]: [3], [address("d2")]: [4] });
      const { shell, bridge } = withFetch(fetch);
      shell.answer("read_images_from_paths", [tiff, jpeg]);
      const [t, j] = await bridge.readImagesFromPaths(["/p/scan.tif", "/p/a.jpg"]);
      expect(asked.sort()).toEqual([address("d1"), address("d2"), address("p1")]);
      expect(t).toEqual({ name: "scan.tif", type: "image/tiff", path: "/p/scan.tif", data: new Uint8Array([1, 2]), previewData: new Uint8Array([3]), previewType: "image/png", width: 2, height: 1 });
      expect(j).toEqual({ name: "a.jpg", type: "image/jpeg", path: "/p/a.jpg", data: new Uint8Array([4]) });
    });

    it("leaves the preview out when its address is refused, so the page shows the file its own way", async () => {
      const { fetch } = served({ [address("d1")]: [1, 2] });
      const { shell, bridge } = withFetch(fetch);
      shell.answer("read_images_from_paths", [tiff]);
      const [t] = await bridge.readImagesFromPaths(["/p/scan.tif"]);
      expect(t.data).toEqual(new Uint8Array([1, 2]));
      expect(["previewData", "previewType", "previewUrl", "dataUrl"].filter((k) => k in t)).toEqual([]);
    });

    it("takes a payload whose bytes came as text as before", async () => {
      const fetch = vi.fn();
      const { shell, bridge } = withFetch(fetch);
      shell.answer("read_images_from_paths", [{ name: "a.jpg", type: "image/jpeg", path: "/p/a.jpg", data: "AAE=" }]);
      expect(await bridge.readImagesFromPaths(["/p/a.jpg"])).toEqual([
        { name: "a.jpg", type: "image/jpeg", path: "/p/a.jpg", data: new Uint8Array([0, 1]) },
      ]);
      expect(fetch).not.toHaveBeenCalled();
    });

    it.each([
      ["a refused address", served({}).fetch],
      ["a failed fetch", () => Promise.reject(new TypeError("Load failed"))],
    ])("rejects with a text of its own when the file's bytes do not come: %s", async (_name, fetch) => {
      const { shell, bridge } = withFetch(fetch as () => Promise<Pick<Response, "ok" | "blob">>);
      shell.answer("read_images_from_paths", [jpeg]);
      await expect(bridge.readImagesFromPaths(["/p/a.jpg"])).rejects.toBe("无法取回图片 / The image could not be fetched");
    });
  });

  describe("an upload", () => {
    const payload = { provider: "webdav", fileName: "a.png", data: new Uint8Array([1, 2, 255]) };
    const withSend = (send: (url: string, body: Uint8Array) => Promise<Pick<Response, "ok" | "text">>) => {
      const shell = new FakeShell("main");
      return { shell, bridge: createBridge(shell, { userAgent: linuxAgent, storage: localStorage, send }) };
    };

    it("sends the bytes as a body of their own and names their address in the payload", async () => {
      const bodies: [string, number[]][] = [];
      const { shell, bridge } = withSend(async (url, body) => {
        bodies.push([url, [...body]]);
        return { ok: true, text: async () => "quorvex://localhost/.sent/ab12" };
      });
      shell.answer("upload_image", { url: "https://x/a.png", remotePath: "a.png" });
      expect(await bridge.uploadImage(payload)).toEqual({ url: "https://x/a.png", remotePath: "a.png" });
      expect(bodies).toEqual([["/.sent", [1, 2, 255]]]);
      expect(shell.calls.map((c) => [c.name, c.args])).toEqual([
        ["upload_image", `{"payload":{"provider":"webdav","fileName":"a.png","dataAddress":"quorvex://localhost/.sent/ab12"}}`],
      ]);
    });

    it.each([
      ["a refused body", async () => ({ ok: false, text: async () => "Not Found" })],
      ["a failed post", () => Promise.reject(new TypeError("Load failed"))],
      ["an answer that is no address", async () => ({ ok: true, text: async () => "<html>" })],
    ])("sends the bytes inside the command after %s", async (_name, send) => {
      const { shell, bridge } = withSend(send as () => Promise<Pick<Response, "ok" | "text">>);
      shell.answer("upload_image", { url: "u", remotePath: "a.png" });
      await bridge.uploadImage(payload);
      expect(shell.calls[0].args).toBe(`{"payload":{"provider":"webdav","fileName":"a.png","data":[1,2,255]}}`);
    });
  });

  describe("a compression by file", () => {
    const answer = { url: "quorvex://localhost/.result/ab12", mimeType: "image/webp", extension: "webp", width: 2, height: 1, keptOriginal: false };

    it("fetches the result's address once and keeps the other fields", async () => {
      const asked: string[] = [];
      const { shell, bridge } = withFetch(async (url) => {
        asked.push(url);
        return { ok: true, blob: async () => new Blob([new Uint8Array([7, 8, 9])], { type: "image/webp" }) };
      });
      shell.answer("compress_image_file", answer);
      const r = (await bridge.compressImageFile("/p/a.jpg", 3, {}))!;
      expect(asked).toEqual([answer.url]);
      expect(Object.keys(r).sort()).toEqual(["blob", "extension", "height", "keptOriginal", "mimeType", "width"]);
      expect(r).toMatchObject({ mimeType: "image/webp", extension: "webp", width: 2, height: 1, keptOriginal: false });
      expect([r.blob.type, [...new Uint8Array(await r.blob.arrayBuffer())]]).toEqual(["image/webp", [7, 8, 9]]);
    });

    it("gives the result the answer's type whatever the fetch said", async () => {
      const { shell, bridge } = withFetch(async () => ({ ok: true, blob: async () => new Blob([new Uint8Array([1])]) }));
      shell.answer("compress_image_file", { ...answer, mimeType: "image/jpeg" });
      expect((await bridge.compressImageFile("/p/a.jpg", 3, {}))!.blob.type).toBe("image/jpeg");
    });

    it("answers null without fetching when the core will not use the file", async () => {
      const fetch = vi.fn();
      const { shell, bridge } = withFetch(fetch);
      shell.answer("compress_image_file", null);
      expect(await bridge.compressImageFile("/p/a.jpg", 3, {})).toBeNull();
      expect(fetch).not.toHaveBeenCalled();
    });

    it.each([
      ["a refused address", async () => ({ ok: false, blob: async () => new Blob([]) })],
      ["a failed fetch", () => Promise.reject(new TypeError("Load failed"))],
    ])("rejects with a text of its own on %s", async (_name, fetch) => {
      const { shell, bridge } = withFetch(fetch as () => Promise<Pick<Response, "ok" | "blob">>);
      shell.answer("compress_image_file", answer);
      await expect(bridge.compressImageFile("/p/a.jpg", 3, {})).rejects.toBe(
        "无法取回压缩结果 / The compressed result could not be fetched",
      );
    });

    it("passes the core's own failure on and fetches nothing", async () => {
      const fetch = vi.fn();
      const { shell, bridge } = withFetch(fetch);
      shell.reject("compress_image_file", "图片数据无法解码：坏");
      await expect(bridge.compressImageFile("/p/a.jpg", 3, {})).rejects.toBe("图片数据无法解码：坏");
      expect(fetch).not.toHaveBeenCalled();
    });
  });

  it("rejects with the decoder's error on bad base64", async () => {
    const { shell, bridge } = setUp();
    shell.answer("read_clipboard_image", { data: "@@@", name: "x", type: "image/png" });
    await expect(bridge.readClipboardImage()).rejects.toBeDefined();
  });

  it("passes the core's error text on unchanged", async () => {
    const { shell, bridge } = setUp();
    shell.reject("export_images", "导出失败：磁盘已满");
    let caught: unknown;
    try {
      await bridge.exportImages({ items: [] });
    } catch (e) {
      caught = e;
    }
    expect([typeof caught, caught]).toEqual(["string", "导出失败：磁盘已满"]);
    expect(shell.calls).toHaveLength(1); // no retry
  });
});

describe("update progress channel", () => {
  it("hands every message of the channel to onProgress unchanged", async () => {
    const { shell, bridge } = setUp();
    const got: unknown[] = [];
    let id = 0;
    shell.answerWith("install_update", async (args) => {
      id = (args as { progress: { __channel: number } }).progress.__channel;
      shell.sendOnChannel(id, { stage: "downloading", percent: 40 });
      shell.sendOnChannel(id, { stage: "installing" });
      return null;
    });
    expect(await bridge.installUpdate((m) => got.push(m))).toBeNull();
    expect(id).toBeGreaterThan(0);
    expect(got).toEqual([{ stage: "downloading", percent: 40 }, { stage: "installing" }]);
  });
});

describe("listeners", () => {
  it("reports events, progress, drops and sizes as the bridge shapes them", async () => {
    const { shell, bridge } = setUp();
    const got: unknown[] = [];
    const end = bridge.onTrayAction((a) => got.push(a));
    end();
    bridge.onImageImportProgress((p) => got.push(p));
    bridge.onFileDrop((e) => got.push(e));
    bridge.onWindowResized((s) => got.push(s));
    await settle();
    shell.scale = async () => 2;
    shell.emit("tray:action", "gallery");
    shell.emit("image-import:progress", { current: 3, total: 3 });
    shell.emit("image-import:progress", { current: 0, total: 0 });
    shell.drag({ type: "drop", paths: ["/x/a.png", "/x/notes.txt"] });
    shell.drag({ type: "drop", paths: ["/x/notes.txt"] });
    shell.resize(2240, 1400);
    await settle();
    expect(got).toEqual([null, { current: 0, total: 0 }, { type: "drop", paths: ["/x/a.png"] }, { type: "leave" }, { width: 1120, height: 700 }]);
  });

  it("reports the physical size when the scale cannot be read", async () => {
    const { shell, bridge } = setUp();
    const got: unknown[] = [];
    bridge.onWindowResized((s) => got.push(s));
    await settle();
    shell.scale = () => Promise.reject("no scale");
    shell.resize(1121, 700);
    shell.scale = async () => 1.5;
    shell.resize(1121, 700);
    await settle();
    expect(got).toEqual([{ width: 1121, height: 700 }, { width: 747, height: 467 }]);
  });

  it("maps the drag notifications", async () => {
    const { shell, bridge } = setUp();
    const got: unknown[] = [];
    bridge.onFileDrop((e) => got.push(e));
    await settle();
    shell.drag({ type: "enter" });
    shell.drag({ type: "over" });
    shell.drag({ type: "leave" });
    expect(got).toEqual([{ type: "leave" }, { type: "over" }, { type: "leave" }]);
  });

  it("never calls back after an end called before the subscription completed", async () => {
    const { shell, bridge } = setUp();
    shell.holdSubscriptions = true;
    const got: unknown[] = [];
    const endTray = bridge.onTrayAction((a) => got.push(a));
    const endDrop = bridge.onFileDrop((e) => got.push(e));
    endTray();
    endDrop();
    endTray(); // harmless
    shell.release();
    await settle();
    shell.emit("tray:action", "gallery");
    shell.drag({ type: "over" });
    expect(got).toEqual([]);
    expect(shell.listenerCount("tray:action")).toBe(0);
  });

  it("ends a completed subscription, once", async () => {
    const { shell, bridge } = setUp();
    const got: unknown[] = [];
    const end = bridge.onClipboardPaths((p) => got.push(p));
    await settle();
    shell.emit("clipboard:paths", ["/a.png"]);
    end();
    end();
    shell.emit("clipboard:paths", ["/b.png"]);
    expect(got).toEqual([["/a.png"]]);
    expect(shell.listenerCount("clipboard:paths")).toBe(0);
  });

  it("reports a failed drop subscription, and only while not ended", async () => {
    const { shell, bridge } = setUp();
    shell.holdSubscriptions = true;
    const got: unknown[] = [];
    bridge.onFileDrop((e) => got.push(e));
    bridge.onFileDrop((e) => got.push(["second", e]))();
    bridge.onTrayAction((a) => got.push(a));
    shell.failSubscriptions(new Error("drops unavailable"));
    await settle();
    expect(got).toEqual([{ type: "error", error: "drops unavailable" }]);
  });

  it("hands the other events' payloads on", async () => {
    const { shell, bridge } = setUp();
    const got: unknown[] = [];
    bridge.onClipboardMonitorPaused((p) => got.push(["paused", p]));
    bridge.onClipboardImage((image) => got.push(["image", "data" in image ? Array.from(image.data) : null, image.name]));
    bridge.onCornerDrop((...args: unknown[]) => got.push(["corner", args.length]));
    bridge.onWatcherEvent((e) => got.push(["watcher", e]));
    await settle();
    shell.emit("clipboard:monitor-paused", true);
    shell.emit("clipboard:image", { data: "AAE=", name: "c.png", type: "image/png" });
    shell.emit("corner:drop");
    shell.emit("watcher:event", { kind: "started" });
    expect(got).toEqual([
      ["paused", true],
      ["image", [0, 1], "c.png"],
      ["corner", 0],
      ["watcher", { kind: "started" }],
    ]);
  });
});

describe("watcher events", () => {
  const started = (n: number) => ({ type: "success", output: `/w/${n}.webp` });

  it("keeps what a started watcher reports until the page listens, then hands it on in order", async () => {
    const { shell, bridge } = setUp();
    shell.holdSubscriptions = true;
    const start = bridge.startWatcher({ id: "A" });
    await settle();
    // Not started before the page hears its events.
    expect(shell.calls).toEqual([]);
    shell.release();
    await start;
    expect(shell.calls.map((c) => c.name)).toEqual(["start_watcher"]);
    shell.emit("watcher:event", started(1));
    shell.emit("watcher:event", started(2));
    shell.holdSubscriptions = false;
    const got: unknown[] = [];
    const end = bridge.onWatcherEvent((e) => got.push(e));
    await settle();
    shell.emit("watcher:event", started(3));
    expect(got).toEqual([started(1), started(2), started(3)]);
    expect(shell.listenerCount("watcher:event")).toBe(1);
    // Once taken, the events are the page listener's: its end ends the shell's listener.
    end();
    await settle();
    expect(shell.listenerCount("watcher:event")).toBe(0);
    // A later start holds them again, through a new listener that reports each event once.
    await bridge.startWatcher({ id: "A" });
    shell.emit("watcher:event", started(4));
    bridge.onWatcherEvent((e) => got.push(e));
    await settle();
    expect(got).toEqual([started(1), started(2), started(3), started(4)]);
    expect(shell.listenerCount("watcher:event")).toBe(1);
  });

  it("ends the shell's listener even when the page listener ended before it was confirmed", async () => {
    const { shell, bridge } = setUp();
    shell.holdSubscriptions = true;
    const got: unknown[] = [];
    bridge.onWatcherEvent((e) => got.push(e))();
    shell.release();
    await settle();
    shell.emit("watcher:event", started(1));
    expect([got, shell.listenerCount("watcher:event")]).toEqual([[], 0]);
  });

  it("hands each event to every listener once; an ended or failing listener loses none for the others", async () => {
    const { shell, bridge } = setUp();
    const got: unknown[] = [];
    const end = bridge.onWatcherEvent((e) => got.push(["ended", e]));
    bridge.onWatcherEvent(() => {
      throw new Error("listener fault");
    });
    bridge.onWatcherEvent((e) => got.push(["kept", e]));
    await settle();
    // The fault is thrown again from a timer of its own, as the shell does for its handlers.
    vi.useFakeTimers();
    try {
      shell.emit("watcher:event", started(1));
      end();
      shell.emit("watcher:event", started(2));
      expect(vi.getTimerCount()).toBe(2);
      vi.clearAllTimers();
    } finally {
      vi.useRealTimers();
    }
    expect(got).toEqual([["ended", started(1)], ["kept", started(1)], ["kept", started(2)]]);
  });

  it("starts the watcher even when the page cannot listen, and a later listener tries again", async () => {
    const { shell, bridge } = setUp();
    shell.holdSubscriptions = true;
    const start = bridge.startWatcher({ id: "A" }, true);
    await settle();
    shell.failSubscriptions(new Error("no events"));
    await start;
    expect(shell.calls).toEqual([{ name: "start_watcher", args: `{"settings":{"id":"A"},"scanExisting":true}` }]);
    shell.holdSubscriptions = false;
    const got: unknown[] = [];
    bridge.onWatcherEvent((e) => got.push(e));
    await settle();
    shell.emit("watcher:event", started(1));
    expect(got).toEqual([started(1)]);
  });

  it("keeps only the latest 500 events while nobody listens", async () => {
    const { shell, bridge } = setUp();
    await bridge.startWatcher({ id: "A" });
    for (let n = 1; n <= 502; n++) shell.emit("watcher:event", started(n));
    const got: { output: string }[] = [];
    bridge.onWatcherEvent((e) => got.push(e as { output: string }));
    await settle();
    expect(got.length).toBe(500);
    expect([got[0].output, got[499].output]).toEqual(["/w/3.webp", "/w/502.webp"]);
  });
});

describe("window members", () => {
  it("sets no fixed theme for system, then the tray theme the page now shows", async () => {
    const { shell, bridge } = setUp("main", true);
    await bridge.setWindowTheme("system");
    expect(shell.ops).toEqual([{ name: "set_theme", args: `{"theme":null}` }]);
    expect(shell.calls).toEqual([{ name: "set_tray_theme", args: `{"theme":"dark"}` }]);
  });

  it("reads the colour scheme after the theme has changed", async () => {
    const shell = new FakeShell("main");
    let dark = false;
    const bridge = createBridge(shell, { userAgent: linuxAgent, storage: localStorage, matchMedia: () => ({ matches: dark }) });
    shell.setThemeAnswer = async () => {
      dark = true;
      return null;
    };
    await bridge.setWindowTheme("dark");
    expect(shell.ops[0].args).toBe(`{"theme":"dark"}`);
    expect(shell.calls).toEqual([{ name: "set_tray_theme", args: `{"theme":"dark"}` }]);
  });

  it("skips the tray theme when the window's theme is refused", async () => {
    const { shell, bridge } = setUp("main", true);
    shell.setThemeAnswer = () => Promise.reject("set_theme not allowed on window x");
    await expect(bridge.setWindowTheme("light")).rejects.toBe("set_theme not allowed on window x");
    expect(shell.calls).toEqual([]);
  });

  it("passes the shell's answers and refusals of the window operations on", async () => {
    const { shell, bridge } = setUp("crop-1");
    shell.windowOpAnswer = (op) => (op === "set_always_on_top" ? Promise.reject(`${op} not allowed on window crop-1`) : Promise.resolve(null));
    expect(await bridge.startDragging()).toBeNull();
    expect(await bridge.startResizeDragging("SouthEast")).toBeNull();
    expect(await bridge.setContentProtected(true)).toBeNull();
    expect(await bridge.showPluginPage("<p>", "", { x: 0, y: 0, width: 5, height: 6 })).toBeNull();
    expect(await bridge.placePluginPage({ x: 1, y: 2, width: 3, height: 4 })).toBeNull();
    expect(await bridge.closePluginPage()).toBeNull();
    await expect(bridge.setAlwaysOnTop(true)).rejects.toBe("set_always_on_top not allowed on window crop-1");
    expect(shell.ops.map((o) => [o.name, o.args])).toEqual([
      ["start_dragging", "{}"],
      ["start_resize_dragging", `{"direction":"SouthEast"}`],
      ["set_content_protected", `{"on":true}`],
      ["show_plugin_page", `{"document":"<p>","base":"","rect":{"x":0,"y":0,"width":5,"height":6}}`],
      ["place_plugin_page", `{"rect":{"x":1,"y":2,"width":3,"height":4}}`],
      ["close_plugin_page", "{}"],
      ["set_always_on_top", `{"on":true}`],
    ]);
  });
});

describe("installation", () => {
  type Target = Window & { __QUORVEX_SHELL__?: QuorvexShell };
  const fakeWindow = (shell: QuorvexShell | undefined): Target => {
    const doc = document.implementation.createHTMLDocument("t");
    return {
      __QUORVEX_SHELL__: shell,
      document: doc,
      navigator: { userAgent: linuxAgent },
      localStorage,
    } as unknown as Target;
  };

  it("installs nothing without the shell", () => {
    const w = fakeWindow(undefined);
    expect(installBridge(w)).toBeUndefined();
    expect("quorVex" in w).toBe(false);
    expect(w.document.documentElement.dataset.platform).toBeUndefined();
  });

  it.each([
    ["main", "desktop-root"],
    ["preferences", "desktop-root"],
    ["crop-3", "desktop-root"],
    ["dropzone", "dropzone-root"],
  ])("marks the root element of %s", (label, cls) => {
    const w = fakeWindow(new FakeShell(label));
    const bridge = installBridge(w)!;
    expect(bridge.windowLabel).toBe(label);
    expect(bridge.platform).toBe("linux");
    const root = w.document.documentElement;
    expect(root.dataset.platform).toBe("linux");
    expect([...root.classList]).toEqual([cls]);
    expect(w.quorVex).toBe(bridge);
  });

  it("assigns the bridge once and never replaces it", () => {
    const w = fakeWindow(new FakeShell("main"));
    const first = installBridge(w);
    expect(installBridge(w)).toBe(first);
    expect(() => {
      (w as unknown as { quorVex: unknown }).quorVex = {};
    }).toThrow();
    expect(w.quorVex).toBe(first);
    expect(Object.isFrozen(first)).toBe(true);
  });
});

afterEach(() => vi.restoreAllMocks());
