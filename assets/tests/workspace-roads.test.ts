import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { chooseFromInput, placeholderSvg } from "../quorvex-app/workspace/workspace";
import { entry, fixedClock, png, setUp } from "./workspace-fixture";

beforeEach(() => {
  localStorage.clear();
  fixedClock();
});
afterEach(() => vi.useRealTimers());

// jsdom has no ClipboardEvent: a plain event with the clipboard data on it.
function pasteEvent(files: File[]) {
  const event = new Event("paste", { cancelable: true });
  Object.defineProperty(event, "clipboardData", { value: { files } });
  return event as ClipboardEvent;
}

const gif = "R0lGODlhAQABAAAAACw=";

describe("paste", () => {
  it("imports the core's clipboard image in place of the page's files", async () => {
    const { shell, ws } = setUp();
    shell.answer("read_clipboard_image", { data: gif, name: "", type: "" });
    const event = pasteEvent([png("pasted.png")]);
    await ws.handlePaste(event);
    expect(event.defaultPrevented).toBe(true);
    const queue = ws.getState().queue;
    expect(queue.map((i) => [i.name, i.type, i.originalBytes])).toEqual([["clipboard-1700000000000.gif", "image/gif", 14]]);
  });

  it("imports the event's image files when the core has no image", async () => {
    const { shell, ws, names } = setUp();
    shell.answer("read_clipboard_image", null);
    await ws.handlePaste(pasteEvent([png("one.png", [1]), new File(["t"], "a.txt", { type: "text/plain" })]));
    expect(names()).toEqual(["one.png"]);
  });

  it("adds one item for two copies of an image in one paste", async () => {
    const { shell, ws, names, notices } = setUp();
    shell.answer("read_clipboard_image", null);
    await ws.handlePaste(pasteEvent([png("a.png", [4]), png("b.png", [4])]));
    expect(names()).toEqual(["a.png"]);
    expect(notices).toEqual(["已加入 1 张，跳过 1 张重复图片"]);
  });

  it("shows the core's text when the clipboard cannot be read", async () => {
    const { shell, ws, notices } = setUp();
    shell.reject("read_clipboard_image", "剪贴板不可用");
    await ws.handlePaste(pasteEvent([png("a.png")]));
    expect(notices).toEqual(["剪贴板不可用"]);
  });

  it("leaves a paste without images alone", async () => {
    const { shell, ws } = setUp();
    const event = pasteEvent([new File(["t"], "a.txt", { type: "text/plain" })]);
    await ws.handlePaste(event);
    expect(event.defaultPrevented).toBe(false);
    expect(shell.calls).toEqual([]);
  });
});

describe("the clipboard button", () => {
  const item = (types: string[], bytes = [3]) => ({
    types,
    getType: async (type: string) => new Blob([new Uint8Array(bytes)], { type }),
  });

  it("reads the page's clipboard when the core has no image", async () => {
    const { shell, ws } = setUp({
      readWebClipboard: async () => [item(["text/plain", "image/png", "image/jpeg"]), item(["text/html"])],
    });
    shell.answer("read_clipboard_image", null);
    await ws.pasteFromClipboard();
    expect(ws.getState().queue.map((i) => [i.name, i.type])).toEqual([["clipboard-1700000000000.png", "image/png"]]);
  });

  it("uses the core's image first", async () => {
    let read = 0;
    const { shell, ws, names } = setUp({ readWebClipboard: async () => (read++, []) });
    shell.answer("read_clipboard_image", { data: gif, name: "/tmp/shot.gif", type: "image/gif" });
    await ws.pasteFromClipboard();
    expect([names(), read]).toEqual([["shot.gif"], 0]);
  });

  it.each([
    ["both reads fail", () => Promise.reject(new Error("denied")), true],
    ["the page's clipboard fails", () => Promise.reject(new Error("denied")), false],
  ])("asks for the paste shortcut when %s", async (_, readWebClipboard, coreFails) => {
    const { shell, ws, notices } = setUp({ readWebClipboard });
    if (coreFails) shell.reject("read_clipboard_image", "command read_clipboard_image is not available yet");
    else shell.answer("read_clipboard_image", null);
    await ws.pasteFromClipboard();
    expect(notices).toEqual(["请直接按 Ctrl + V 粘贴剪贴板图片"]);
  });

  it("reports nothing found for a clipboard without images", async () => {
    const { shell, ws, notices } = setUp({ readWebClipboard: async () => [item(["text/plain"])] });
    shell.answer("read_clipboard_image", null);
    await ws.pasteFromClipboard();
    expect(notices).toEqual(["没有找到可处理的图片"]);
  });
});

describe("pickers", () => {
  it("opens the page's file input when the core's picker fails, with import progress", async () => {
    let opened = 0;
    const { shell, ws, names } = setUp({ openFileInput: async () => (opened++, [png("mine.png")]) });
    shell.reject("select_image_entries", "文件授权状态不可用");
    const seen: unknown[] = [];
    ws.subscribe(() => seen.push(ws.getState().importProgress));
    await ws.chooseImages();
    expect([opened, names()]).toEqual([1, ["mine.png"]]);
    expect(seen).toContainEqual({ current: 1, total: 1 });
    expect(ws.getState().importProgress).toBeNull();
  });

  it("shows import progress while the core's picker runs, and not after", async () => {
    const { shell, ws } = setUp();
    let during: unknown;
    shell.answerWith("select_image_entries", async () => {
      during = ws.getState().importProgress;
      return { entries: [], failures: [] };
    });
    await ws.chooseImages();
    expect(during).toEqual({ current: 0, total: 0 });
    expect(ws.getState().importProgress).toBeNull();
  });

  it("shows the text of a failing folder picker", async () => {
    const { shell, ws, notices } = setUp();
    shell.reject("select_image_folder_entries", "文件夹状态不可用");
    await ws.chooseImageFolder();
    expect(notices).toEqual(["文件夹状态不可用"]);
    expect(ws.getState().importProgress).toBeNull();
  });

  it("imports a folder's entries", async () => {
    const { shell, ws, names } = setUp();
    shell.answer("select_image_folder_entries", { entries: [entry, { ...entry, name: "b.gif", path: "/p/b.gif", type: "image/gif" }], failures: [] });
    await ws.chooseImageFolder();
    expect(names()).toEqual(["a.png", "b.gif"]);
  });
});

describe("the page's file input", () => {
  it.each([
    ["change", [png("a.png")]],
    ["cancel", []],
  ])("answers the files of a %s and is ready for the same file again", async (type, files) => {
    const input = document.createElement("input");
    input.type = "file";
    let clicked = 0;
    input.click = () => void clicked++;
    Object.defineProperty(input, "files", { value: files, configurable: true });
    const chosen = chooseFromInput(input);
    input.dispatchEvent(new Event(type));
    expect([await chosen, clicked, input.value]).toEqual([files, 1, ""]);
  });
});

describe("entries", () => {
  it("shows an entry without a thumbnail as the placeholder drawing", async () => {
    const { ws, urls } = setUp();
    ws.importImageEntries([{ ...entry, thumbnailData: new Uint8Array() }]);
    const [item] = ws.getState().queue;
    expect(item.file.type).toBe("image/svg+xml");
    const doc = new DOMParser().parseFromString(await item.file.text(), "image/svg+xml");
    const svg = doc.documentElement;
    expect([svg.getAttribute("width"), svg.getAttribute("height")]).toEqual(["360", "240"]);
    const attrs = (tag: string, names: string[]) => names.map((n) => doc.querySelector(tag)!.getAttribute(n));
    expect(attrs("rect", ["width", "height", "fill"])).toEqual(["360", "240", "#e7ece8"]);
    expect(attrs("path", ["d", "fill"])).toEqual(["M125 155l38-44 29 32 20-22 34 34z", "#91a99b"]);
    expect(attrs("circle", ["cx", "cy", "r", "fill"])).toEqual(["220", "84", "14", "#c8ff5a"]);
    expect(urls.get(item.sourceUrl)).toBe(item.file);
    expect(await item.file.text()).toBe(placeholderSvg);
  });

  it.each([
    ["x.webp", true],
    ["x.GIF", true],
    ["x.apng", true],
    ["x.jpg", false],
  ])("guesses %s animated: %s when the core does not say", (name, animated) => {
    const { ws } = setUp();
    const { animated: _, ...rest } = entry;
    ws.importImageEntries([{ ...rest, name, path: "/p/" + name, type: "", thumbnailData: new Uint8Array([1]) }]);
    expect(ws.getState().queue[0].animated).toBe(animated);
  });

  it("types an entry without a type by its name and a thumbnail without a type as WebP", () => {
    const { ws } = setUp();
    ws.importImageEntries([{ ...entry, name: "q.jpeg", type: "", thumbnailType: "", thumbnailData: new Uint8Array([1]) }]);
    const [item] = ws.getState().queue;
    expect([item.type, item.file.type]).toEqual(["image/jpeg", "image/webp"]);
  });
});

describe("drops", () => {
  it("shows the overlay while files are over the window and hides it on leave and drop", async () => {
    const { shell, ws } = setUp();
    shell.answer("read_image_entries_from_paths", { entries: [entry], failures: [] });
    await ws.handleFileDrop({ type: "over" });
    expect(ws.getState().dropOverlay).toBe(true);
    await ws.handleFileDrop({ type: "leave" });
    expect(ws.getState().dropOverlay).toBe(false);
    await ws.handleFileDrop({ type: "over" });
    await ws.handleFileDrop({ type: "drop", paths: ["/p/a.png"] });
    expect([ws.getState().dropOverlay, ws.getState().queue.length]).toEqual([false, 1]);
  });

  it.each([
    ["", "系统文件拖放监听不可用"],
    ["listener refused", "listener refused"],
  ])("reports a listener error %j as %s", async (error, notice) => {
    const { ws, notices } = setUp();
    await ws.handleFileDrop({ type: "error", error });
    expect(notices).toEqual([notice]);
  });

  it("shows the core's text when the dropped paths cannot be read", async () => {
    const { shell, ws, notices } = setUp();
    shell.reject("read_image_entries_from_paths", "文件授权状态不可用");
    await ws.handleFileDrop({ type: "drop", paths: ["/p/a.png"] });
    expect(notices).toEqual(["文件授权状态不可用"]);
  });

  it("imports the files of a drop that began in the page", async () => {
    const { ws, names } = setUp();
    ws.setDropOverlay(true);
    const event = new Event("drop", { cancelable: true });
    Object.defineProperty(event, "dataTransfer", { value: { files: [png("in-page.png")], types: ["Files"] } });
    await ws.handlePageDrop(event as DragEvent);
    expect([event.defaultPrevented, ws.getState().dropOverlay, names()]).toEqual([true, false, ["in-page.png"]]);
  });
});

it("loads the sample image through the file import", async () => {
  const { ws, names, decoded } = setUp();
  await ws.loadSample();
  expect([names(), decoded]).toEqual([["sample.png"], ["sample.png"]]);
});
