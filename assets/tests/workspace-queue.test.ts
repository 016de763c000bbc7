import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DecodedImage } from "../quorvex-app/decode-image";
import { fingerprintFile } from "../quorvex-app/workspace/fingerprint";
import { entry, fixedClock, png, setUp } from "./workspace-fixture";

beforeEach(() => {
  localStorage.clear();
  fixedClock();
});
afterEach(() => vi.useRealTimers());

describe("duplicate keys", () => {
  it.each([
    ["/home/u/a.png", "path:/home/u/a.png"],
    ["/Home/U/A.PNG", "path:/Home/U/A.PNG"],
    ["C:\\Users\\U\\A.PNG", "path:c:/users/u/a.png"],
    ["d:/Pics/X.jpg", "path:d:/pics/x.jpg"],
    ["\\\\Server\\Share\\B.png", "path://server/share/b.png"],
  ])("a path %s is keyed %s", async (path, key) => {
    expect(await fingerprintFile(png("x.png"), path)).toBe(key);
  });

  it("keys bytes by SHA-256, else by size and two FNV-1a hashes", async () => {
    const file = new File(["foobar"], "f.png");
    expect(await fingerprintFile(file)).toBe("c3ab8ff13720e8ad9047dd39466b3c8974e592c2fa383d4a3960714caef0c4f2");
    expect(await fingerprintFile(file, undefined, null)).toBe("6:-1080231576:1868390674");
  });
});

describe("the queue", () => {
  it("refuses an entry that is already queued, with the counts in the notice", async () => {
    const { shell, ws, notices, revoked } = setUp();
    shell.answer("select_image_entries", { entries: [entry], failures: [] });
    await ws.chooseImages();
    await ws.chooseImages();
    const queue = ws.getState().queue;
    expect(queue).toHaveLength(1);
    expect(queue[0]).toMatchObject({
      name: "a.png",
      type: "image/png",
      width: 64,
      height: 48,
      originalBytes: 120,
      sourcePath: "/p/a.png",
      sourceFingerprint: "path:/p/a.png",
      sourceIsThumbnail: true,
      animated: false,
      status: "ready",
    });
    expect(queue[0].file.type).toBe("image/webp");
    expect(new Uint8Array(await queue[0].file.arrayBuffer())).toEqual(new Uint8Array([82, 73, 70, 70]));
    expect(notices).toEqual(["已加入 1 张图片", "已加入 0 张，跳过 1 张重复图片"]);
    // The refused copy let go of its URL at once.
    expect(revoked).toEqual(["blob:test/2"]);
    expect(ws.getState().selectedId).toBe(queue[0].id);
  });

  it("adds one of two equal files in one import, and both a path item and a byte item of equal bytes", async () => {
    const { shell, ws, notices, names } = setUp();
    await ws.importImageFiles([png("a.png", [7, 7]), png("b.png", [7, 7])]);
    expect(names()).toEqual(["a.png"]);
    expect(notices).toEqual(["已加入 1 张，跳过 1 张重复图片"]);
    shell.answer("read_image_entries_from_paths", { entries: [{ ...entry, thumbnailData: btoa("\x07\x07") }], failures: [] });
    await ws.handleFileDrop({ type: "drop", paths: ["/p/a.png"] });
    expect(shell.calls.at(-1)).toEqual({ name: "read_image_entries_from_paths", args: `{"paths":["/p/a.png"]}` });
    expect(names()).toEqual(["a.png", "a.png"]);
  });

  it("sees the items of an import that finished while another was decoding", async () => {
    const { ws, names } = setUp();
    const first = ws.importImageFiles([png("x.png", [5])]);
    const second = ws.importImageFiles([png("y.png", [5])]);
    await Promise.all([first, second]);
    // Same bytes: whichever import lands first keeps its item, the other is refused.
    expect(names()).toHaveLength(1);
    expect(["x.png", "y.png"]).toContain(names()[0]);
  });

  it("decodes three files at a time and keeps the order given", async () => {
    let running = 0;
    let peak = 0;
    const waiting: (() => void)[] = [];
    const { ws, names } = setUp({
      decodeImage: (file) => {
        running++;
        peak = Math.max(peak, running);
        return new Promise<DecodedImage>((resolve) =>
          waiting.push(() => {
            running--;
            resolve({ blob: file, width: 1, height: 1 });
          }),
        );
      },
    });
    const progress: [number, number][] = [];
    const files = Array.from({ length: 10 }, (_, i) => png(`f${i}.png`, [i]));
    const done = ws.importImageFiles(files, (c, t) => progress.push([c, t]));
    // Finish the newest decode first, every time.
    while (progress.length < 11) {
      await new Promise((r) => setTimeout(r, 0));
      waiting.pop()?.();
    }
    await done;
    expect(peak).toBe(3);
    expect(names()).toEqual(files.map((f) => f.name));
    expect(progress).toEqual([[0, 10], ...Array.from({ length: 10 }, (_, i) => [i + 1, 10])]);
  });

  it("leaves out what fails to decode, names it and counts only what was offered", async () => {
    const { ws, names, notices } = setUp({
      decodeImage: async (file) => {
        if (file.name === "bad.png") throw new Error("broken");
        return { blob: file, width: 2, height: 2 };
      },
    });
    await ws.importImageFiles([png("bad.png", [1]), png("ok.png", [2]), new File(["t"], "notes.txt")]);
    expect(names()).toEqual(["ok.png"]);
    expect(notices).toEqual(["已加入 1 张，1 张无法读取：bad.png（无法解码）"]);
  });

  it.each([
    ["entries", (ws: ReturnType<typeof setUp>["ws"]) => ws.importImageEntries([])],
    ["entries that are no images", (ws: ReturnType<typeof setUp>["ws"]) =>
      ws.importImageEntries([{ ...entry, name: "a.txt", type: "text/plain", thumbnailData: new Uint8Array() }])],
    ["files", (ws: ReturnType<typeof setUp>["ws"]) => ws.importImageFiles([new File(["x"], "a.txt")])],
  ])("no images among the %s: the not-found notice and an unchanged queue", async (_, run) => {
    const { ws, notices } = setUp();
    await run(ws);
    expect(notices).toEqual(["没有找到可处理的图片"]);
    expect(ws.getState().queue).toEqual([]);
  });

  it("names a nameless file and types a JFIF by its name", async () => {
    const { ws } = setUp();
    await ws.importImageFiles([new File([new Uint8Array([1])], "", { type: "image/png" }), new File([new Uint8Array([2])], "x.JFIF")]);
    const [pasted, jfif] = ws.getState().queue;
    expect([pasted.name, pasted.type]).toEqual(["clipboard-1700000000000.png", "image/png"]);
    expect([jfif.name, jfif.type, jfif.file.type]).toEqual(["x.JFIF", "image/jpeg", "image/jpeg"]);
  });

  it("has the core make a PNG to show a HEIC, keeping the HEIC as the source", async () => {
    const { shell, ws, urls, decoded } = setUp();
    let args: { fileName: string; settings: unknown; data: string } | undefined;
    shell.answerWith("compress_image_base64", async (a) => {
      args = a as typeof args;
      return { data: btoa("PNGDATA"), mimeType: "image/png", width: 30, height: 20, outputBytes: 7 };
    });
    const heic = new File([new Uint8Array([0, 0, 0, 24])], "p.heic", { type: "image/heic" });
    await ws.importImageFiles([heic]);
    expect(JSON.stringify(args!.settings)).toBe(
      '{"mode":"manual","quality":100,"scale":100,"format":"image/png","stripMetadata":false,"preventLarger":false,"exportMode":"same-folder","exportSuffix":"-quorvex"}',
    );
    expect([args!.fileName, args!.data]).toEqual(["p.heic", btoa("\0\0\0\x18")]);
    const [item] = ws.getState().queue;
    expect(item.file).toBe(heic);
    expect([item.width, item.height, item.originalBytes]).toEqual([30, 20, 4]);
    const shown = urls.get(item.sourceUrl)!;
    expect([shown.type, await shown.text()]).toEqual(["image/png", "PNGDATA"]);
    expect(decoded).toEqual([]);
  });

  // A VP8X header with the ICC flag; an AVIF's ftyp box; a plain WebP and a JPEG for contrast.
  const vp8x = (flags: number) =>
    new Uint8Array([...new TextEncoder().encode("RIFF\0\0\0\0WEBPVP8X"), 10, 0, 0, 0, flags, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]);
  const ftyp = new Uint8Array([0, 0, 0, 24, ...new TextEncoder().encode("ftypavif\0\0\0\0mif1avif"), 0, 0, 0, 0]);
  it.each([
    ["a WebP with an ICC profile", new File([vp8x(0x20)], "a.webp", { type: "image/webp" }), true],
    ["an AVIF", new File([ftyp], "p.avif", { type: "image/avif" }), true],
    ["a WebP without a profile", new File([vp8x(0)], "b.webp", { type: "image/webp" }), false],
    ["a JPEG", new File([new Uint8Array([0xff, 0xd8, 0xff, 0xd9, 0, 0, 0, 0, 0, 0, 0, 0])], "c.jpg", { type: "image/jpeg" }), false],
  ])("shows %s from the core's sRGB pixels only where the web view would not", async (_, file, byCore) => {
    const { shell, ws, urls, decoded } = setUp();
    const asked: string[] = [];
    shell.answerWith("compress_image_base64", async (a) => {
      asked.push((a as { fileName: string }).fileName);
      return { data: btoa("PNGDATA"), mimeType: "image/png", width: 30, height: 20, outputBytes: 7 };
    });
    await ws.importImageFiles([file]);
    const [item] = ws.getState().queue;
    expect(item.file).toBe(file);
    expect(asked).toEqual(byCore ? [file.name] : []);
    expect(decoded.length).toBe(byCore ? 0 : 1);
    if (byCore) expect(await urls.get(item.sourceUrl)!.text()).toBe("PNGDATA");
  });

  it("counts a file as animated when the animation test fails", async () => {
    const { ws } = setUp({ isAnimatedImage: async () => Promise.reject(new Error("unreadable")) });
    await ws.importImageFiles([png("a.png")]);
    expect(ws.getState().queue[0].animated).toBe(true);
  });

  it("moves the selection off a removed item only when it was the selected one", async () => {
    const { ws, names, revoked } = setUp();
    await ws.importImageFiles([png("a.png", [1]), png("b.png", [2]), png("c.png", [3])]);
    const [a, b, c] = ws.getState().queue;
    ws.selectItem(b.id);
    ws.removeQueueItem(c.id);
    expect(ws.getState().selectedId).toBe(b.id);
    ws.removeQueueItem(b.id);
    expect(ws.getState().selectedId).toBe(a.id);
    expect(ws.currentItem()).toBe(ws.getState().queue[0]);
    expect(names()).toEqual(["a.png"]);
    expect(revoked).toEqual([c.sourceUrl, b.sourceUrl]);
    ws.clearQueue();
    expect([ws.getState().queue, ws.getState().selectedId, revoked.at(-1)]).toEqual([[], null, a.sourceUrl]);
  });

  it("clears a notice after its time, never a later one by an earlier timer", async () => {
    const { ws, timers } = setUp();
    ws.showNotice("one");
    ws.showNotice("two");
    expect(ws.getState().notice).toBe("two");
    timers[0]();
    expect(ws.getState().notice).toBe("two");
    timers[1]();
    expect(ws.getState().notice).toBeNull();
  });

  it("releases every URL of the queue when the page goes away", async () => {
    const { ws, revoked } = setUp();
    await ws.importImageFiles([png("a.png", [1]), png("b.png", [2])]);
    const urls = ws.getState().queue.map((i) => i.sourceUrl);
    ws.dispose();
    expect(revoked).toEqual(urls);
  });
});
