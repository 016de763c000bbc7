import { storedRecords } from "./library-env";
import "fake-indexeddb/auto";
import { IDBFactory } from "fake-indexeddb";
import { act, createElement } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import {
  currentUploadTarget,
  defaultCompressionSettings,
  type CompressionSettings,
} from "../quorvex-app/compression-settings";
import { compressQueueItem, type CompressionOutcome, type PipelineBridge } from "../quorvex-app/pipeline";
import {
  libraryFoldersKey,
  libraryVersion,
  putLibraryRecord,
  subscribeUploadingRecord,
  uploadingRecordId,
} from "../quorvex-app/library/library-store";
import type { QueueItem } from "../quorvex-app/queue-item";
import {
  bindResultActions,
  chooseExportFolder,
  copyResult,
  exportItems,
  loadUploadTargetAtStart,
  saveResultToLibrary,
  uploadCurrentResult,
  type ResultActionsContext,
} from "../quorvex-app/workspace/result-actions";
import { WorkspaceApp } from "../quorvex-app/workspace/WorkspaceApp";
import {
  defaultDesktopPreferences,
  desktopPreferencesKey,
  type DesktopPreferences,
} from "../tarvo-store/tarvo-store";
import { settle } from "./fake-shell";
import { pngBytes } from "./pipeline-fakes";
import { buttonByText, click, mount, unmountAll } from "./render";
import { item } from "./workspace-batch-fixture";
import { setUp } from "./workspace-fixture";

const overwriteAsk = "确认覆盖源图片？该操作无法在 Quorvex 中撤销。";

beforeEach(() => {
  localStorage.clear();
  (globalThis as { indexedDB: IDBFactory }).indexedDB = new IDBFactory();
});
afterEach(() => unmountAll());

const blobOf = (size: number, type: string) => new Blob([new Uint8Array(size).fill(7)], { type });
const withResult = (name: string, type: string, resultType: string, over: Partial<QueueItem> = {}) =>
  item(name, type, { outputBlob: blobOf(250, resultType), outputType: resultType, status: "done", ...over });

interface Options {
  prefs?: Partial<DesktopPreferences>;
  format?: string;
  confirm?: boolean;
  language?: "zh" | "en";
  // Answers each compression; the default gives 250 bytes of the requested type.
  compress?: (item: QueueItem, settings: CompressionSettings) => Promise<CompressionOutcome>;
}

function actions(options: Options = {}) {
  const compressions: { name: string; mode: string; format: string }[] = [];
  const decoded: string[] = [];
  const t = setUp({
    language: options.language ?? "zh",
    loadDesktopPreferences: () => ({ ...defaultDesktopPreferences(), ...options.prefs }),
    loadCompressionSettings: () => ({ ...defaultCompressionSettings(), format: options.format ?? "keep" }),
    loadBatchConcurrency: () => 4,
    compressQueueItem: async (i, settings) => {
      compressions.push({ name: i.name, mode: settings.mode, format: settings.format });
      if (options.compress) return options.compress(i, settings);
      const type = settings.format === "keep" ? i.type : settings.format;
      return { blob: blobOf(250, type), width: 32, height: 24 };
    },
  });
  const confirms: string[] = [];
  let clock = 1_000;
  const ctx: ResultActionsContext = {
    workspace: t.ws,
    bridge: t.bridge,
    confirm: (text) => {
      confirms.push(text);
      return options.confirm ?? true;
    },
    now: () => (clock += 10),
    decodeImage: async (file) => {
      decoded.push(file.name);
      return { blob: blobOf(5, "image/png"), width: 1, height: 1 };
    },
    readObjectUrl: async (url) => t.urls.get(url) ?? Promise.reject(new Error(`no ${url}`)),
  };
  const flags: boolean[] = [];
  t.ws.subscribe(() => flags.push(t.ws.getState().busy));
  const commands = (name: string) => t.shell.calls.filter((c) => c.name === name).map((c) => JSON.parse(c.args));
  const payload = () => commands("export_images")[0]?.payload;
  const idle = () => {
    const s = t.ws.getState();
    return { busy: s.busy, exporting: s.exporting };
  };
  return { ...t, ctx, compressions, decoded, confirms, flags, commands, payload, idle, prefs: options.prefs ?? {} };
}

// The window's screen over the workspace. Its shell reads the preferences record from storage,
// so the record holds the same preferences the workspace was given.
function screen(a: ReturnType<typeof actions>) {
  localStorage.setItem(desktopPreferencesKey, JSON.stringify(a.prefs));
  return createElement(WorkspaceApp, { workspace: a.ws, actionsBridge: a.bridge, bridge: undefined });
}

// Lets the page's work run while a screen is mounted, so React sees every update.
const tick = () => act(settle);
const acting = (run: () => Promise<unknown>) => act(async () => void (await run()));

const pathsFor = (n: number) => ({ ok: true, paths: Array.from({ length: n }, (_, i) => `/o/${i}`), error: null });

describe("export rules", () => {
  const overwriteQueue = () => [
    withResult("a.png", "image/png", "image/webp", { sourcePath: "/p/a.png" }),
    withResult("b.jfif", "image/jfif", "image/jpeg", { sourcePath: "/p/b.jfif" }),
    item("c.gif", "image/gif", { sourcePath: "/p/c.gif" }),
    withResult("d.jpg", "image/jpg", "image/jpeg", { sourcePath: "/p/d.jpg" }),
  ];

  it("refuses to replace sources with another format before anything happens", async () => {
    const a = actions({ prefs: { exportMode: "overwrite" }, format: "image/webp" });
    a.ws.addToQueue(overwriteQueue());
    await exportItems(a.ctx, a.ws.getState().queue);
    expect(a.notices).toEqual(["覆盖源文件时请将输出格式设为“保持原格式”"]);
    expect(a.shell.calls).toEqual([]);
    expect(a.confirms).toEqual([]);
    expect(a.flags).not.toContain(true);
  });

  it("asks once before replacing sources, and a no stops silently", async () => {
    const a = actions({ prefs: { exportMode: "overwrite" }, confirm: false });
    a.ws.addToQueue(overwriteQueue());
    await exportItems(a.ctx, a.ws.getState().queue);
    expect(a.confirms).toEqual([overwriteAsk]);
    expect(a.commands("export_images")).toEqual([]);
    expect(a.notices).toEqual([]);
    expect(a.flags).not.toContain(true);
  });

  it("asks in English for an English interface, and not at all when asking is off", async () => {
    const en = actions({ prefs: { exportMode: "overwrite" }, confirm: false, language: "en" });
    en.ws.addToQueue([withResult("a.png", "image/png", "image/png", { sourcePath: "/p/a.png" })]);
    await exportItems(en.ctx, en.ws.getState().queue);
    expect(en.confirms).toEqual(["Replace the source images? Quorvex cannot undo this action."]);

    const off = actions({ prefs: { exportMode: "overwrite", confirmOverwrite: false } });
    off.shell.answer("export_images", pathsFor(1));
    off.ws.addToQueue([withResult("a.png", "image/png", "image/png", { sourcePath: "/p/a.png" })]);
    await exportItems(off.ctx, off.ws.getState().queue);
    expect(off.confirms).toEqual([]);
    expect(off.commands("export_images")).toHaveLength(1);
  });

  it("brings every result to the source's own format before replacing the sources", async () => {
    const a = actions({ prefs: { exportMode: "overwrite" } });
    a.shell.answer("export_images", pathsFor(4));
    a.ws.addToQueue(overwriteQueue());
    await exportItems(a.ctx, a.ws.getState().queue);
    expect(a.confirms).toEqual([overwriteAsk]);
    expect(a.compressions).toEqual([
      { name: "a.png", mode: "manual", format: "image/png" },
      // "image/jfif" is not the same type as JPEG, but JPEG is what it is written as.
      { name: "b.jfif", mode: "manual", format: "image/jpeg" },
      { name: "c.gif", mode: "manual", format: "keep" },
    ]);
    expect(a.commands("export_images")).toHaveLength(1);
    const p = a.payload();
    expect(p).not.toHaveProperty("fixedFolder");
    expect(p.mode).toBe("overwrite");
    expect(p.suffix).toBe("-quorvex");
    expect(p.items.map((i: { sourcePath: string; outputName: string }) => [i.sourcePath, i.outputName])).toEqual([
      ["/p/a.png", "a-quorvex.png"],
      ["/p/b.jfif", "b-quorvex.jpg"],
      ["/p/c.gif", "c-quorvex.gif"],
      ["/p/d.jpg", "d-quorvex.jpg"],
    ]);
    // Bytes travel as numbers: 250 of them each.
    expect(p.items.map((i: { data: number[] }) => i.data.length)).toEqual([250, 250, 250, 250]);
    // The results the export had to make stay in their items.
    const q = a.ws.getState().queue;
    expect(q.map((i) => [i.status, i.outputType])).toEqual([
      ["done", "image/png"],
      ["done", "image/jpeg"],
      ["done", "image/gif"],
      ["done", "image/jpeg"],
    ]);
    expect(a.notices.at(-1)).toBe("已写入 4 个文件");
    expect(a.idle()).toEqual({ busy: false, exporting: false });
  });

  it("falls back to the fixed folder when an item has no source path, and keeps the chosen folder", async () => {
    const a = actions({ prefs: { exportMode: "same-folder" } });
    a.shell.answer("select_folder", "/out");
    a.shell.answer("export_images", pathsFor(2));
    a.ws.addToQueue([
      withResult("a.jpg", "image/jpeg", "image/jpeg", { sourcePath: "/p/a.jpg" }),
      withResult("clipboard-1.png", "image/png", "image/png"),
    ]);
    await exportItems(a.ctx, a.ws.getState().queue);
    expect(a.notices).toContain("部分图片没有源路径，已改为固定文件夹导出");
    expect(a.commands("select_folder")).toEqual([{ kind: "export" }]);
    expect(a.payload()).toMatchObject({ mode: "fixed-folder", fixedFolder: "/out" });
    expect(JSON.parse(localStorage.getItem(desktopPreferencesKey)!).exportFolder).toBe("/out");
    expect(a.ws.getState().exportSettings.exportFolder).toBe("/out");
    // The mode itself is not changed by the fall-back.
    expect(a.ws.getState().exportSettings.exportMode).toBe("same-folder");
  });

  it.each([
    ["cancelled", { value: null }, []],
    ["failing", { reject: "文件夹状态不可用" }, ["没有获得文件夹写入权限"]],
  ])("stops when the folder picker is %s, flags cleared and buttons enabled", async (_, answer, notices) => {
    const a = actions({ prefs: { exportMode: "fixed-folder" } });
    if ("reject" in answer) a.shell.reject("select_folder", answer.reject);
    else a.shell.answer("select_folder", answer.value);
    a.ws.addToQueue([withResult("a.jpg", "image/jpeg", "image/jpeg")]);
    const m = await mount(screen(a));
    await acting(() => exportItems(a.ctx, a.ws.getState().queue));
    expect(a.flags).toContain(true);
    expect(a.commands("export_images")).toEqual([]);
    expect(a.notices).toEqual(notices);
    expect(a.idle()).toEqual({ busy: false, exporting: false });
    const exportAll = buttonByText(m.container, "导出全部");
    const exportOne = m.container.querySelector<HTMLButtonElement>('[aria-label="仅导出当前图片"]')!;
    expect([exportAll.disabled, exportOne.disabled]).toEqual([false, false]);
    expect(JSON.parse(localStorage.getItem(desktopPreferencesKey)!)).toEqual(a.prefs);
  });

  it("sends the cleaned suffix and names made by the template", async () => {
    const a = actions({ prefs: { exportMode: "fixed-folder", exportFolder: "/out", exportSuffix: " min. " } });
    a.shell.answer("export_images", pathsFor(1));
    a.ws.addToQueue([withResult("a.jpg", "image/jpeg", "image/jpeg")]);
    await exportItems(a.ctx, a.ws.getState().queue);
    expect(a.payload().suffix).toBe("-min");
    expect(a.payload().items[0].outputName).toBe("a-min.jpg");
    expect(a.commands("select_folder")).toEqual([]);
  });

  it("recompresses a result whose type no longer matches the chosen format", async () => {
    const a = actions({ prefs: { exportMode: "fixed-folder", exportFolder: "/out" }, format: "image/webp" });
    a.shell.answer("export_images", pathsFor(2));
    a.ws.addToQueue([withResult("a.png", "image/png", "image/png"), withResult("b.png", "image/png", "image/webp")]);
    await exportItems(a.ctx, a.ws.getState().queue);
    // The settings as they are, mode included.
    expect(a.compressions).toEqual([{ name: "a.png", mode: defaultCompressionSettings().mode, format: "image/webp" }]);
    expect(a.payload().items.map((i: { outputName: string }) => i.outputName)).toEqual(["a-quorvex.webp", "b-quorvex.webp"]);
  });

  it("does nothing for an empty list or while busy", async () => {
    const a = actions({ prefs: { exportMode: "fixed-folder", exportFolder: "/out" } });
    a.ws.addToQueue([withResult("a.jpg", "image/jpeg", "image/jpeg")]);
    await exportItems(a.ctx, []);
    a.ws.setBusy(true);
    await exportItems(a.ctx, a.ws.getState().queue);
    expect(a.shell.calls).toEqual([]);
    expect(a.ws.getState().exporting).toBe(false);
  });
});

describe("export failures", () => {
  const twenty = (seventh?: QueueItem) =>
    Array.from({ length: 20 }, (_, n) =>
      n === 6 && seventh ? seventh : item(`i${n + 1}.png`, "image/png", { sourcePath: `/p/i${n + 1}.png` }),
    );

  it("stops before writing when one item cannot be compressed; earlier items keep their results", async () => {
    const a = actions({
      prefs: { exportMode: "same-folder" },
      compress: async (i) => {
        if (i.name === "i7.png") throw "当前原生编码不支持该图片格式";
        return { blob: blobOf(100, "image/png"), width: 8, height: 8 };
      },
    });
    a.ws.addToQueue(twenty());
    await exportItems(a.ctx, a.ws.getState().queue);
    const q = a.ws.getState().queue;
    expect(a.commands("export_images")).toEqual([]);
    expect(a.notices.at(-1)).toBe("导出失败");
    expect([q[6].status, q[6].error]).toEqual(["error", "压缩失败"]);
    expect(q.slice(0, 6).every((i) => i.status === "done" && i.outputBlob?.size === 100)).toBe(true);
    expect(a.idle()).toEqual({ busy: false, exporting: false });
    expect(await storedRecords()).toEqual([]);
  });

  it("shows the pipeline's own text for an animated PNG that cannot take a watermark", async () => {
    const bytes = pngBytes(true);
    const apng = item("i7.png", "image/png", {
      sourcePath: "/p/i7.png",
      file: new File([bytes as BlobPart], "i7.png", { type: "image/png" }),
      originalBytes: bytes.length,
    });
    const a = actions({
      prefs: { exportMode: "same-folder" },
      compress: async (i, settings) => {
        if (i.name !== "i7.png") return { blob: blobOf(100, "image/png"), width: 8, height: 8 };
        const marked = { ...settings, watermark: { ...settings.watermark, enabled: true, kind: "text" as const, text: "q" } };
        return compressQueueItem(i, marked, {} as PipelineBridge);
      },
    });
    a.ws.addToQueue(twenty(apng));
    await exportItems(a.ctx, a.ws.getState().queue);
    expect(a.notices.at(-1)).toBe("APNG 暂不支持水印 / APNG watermarking is not supported");
    expect(a.ws.getState().queue[6].error).toBe("APNG 暂不支持水印 / APNG watermarking is not supported");
    expect(a.commands("export_images")).toEqual([]);
    expect(a.idle()).toEqual({ busy: false, exporting: false });
    expect(await storedRecords()).toEqual([]);
  });

  it.each([
    ["a refusal shows its text", { value: { ok: false, paths: null, error: "请先选择固定输出文件夹" } }, "请先选择固定输出文件夹"],
    ["a refusal without text", { value: { ok: false, paths: null, error: null } }, "导出失败"],
    ["a rejected command", { reject: "export_images: disk full" }, "导出失败"],
  ])("the core's answer: %s", async (_, answer, notice) => {
    const a = actions({ prefs: { exportMode: "fixed-folder", exportFolder: "/out" } });
    if ("reject" in answer) a.shell.reject("export_images", answer.reject);
    else a.shell.answer("export_images", answer.value);
    a.ws.addToQueue([withResult("a.jpg", "image/jpeg", "image/jpeg")]);
    await exportItems(a.ctx, a.ws.getState().queue);
    expect(a.notices.at(-1)).toBe(notice);
    expect(a.idle()).toEqual({ busy: false, exporting: false });
    expect(await storedRecords()).toEqual([]);
  });
});

describe("export success, the library and copying", () => {
  it("files every written result in the library in order, keeping a folder the user chose", async () => {
    localStorage.setItem(
      libraryFoldersKey,
      JSON.stringify({ folders: [{ id: "f1", name: "A" }, { id: "f2", name: "B" }], defaultFolderId: "f2" }),
    );
    const a = actions({ prefs: { exportMode: "fixed-folder", exportFolder: "/o" } });
    a.shell.answer("export_images", { ok: true, paths: ["/o/a.jpg", "/o/b.jpg", "/o/c.jpg"], error: null });
    const items = ["a", "b", "c"].map((n) => withResult(`${n}.jpg`, "image/jpeg", "image/jpeg", { id: `id-${n}` }));
    a.ws.addToQueue(items);
    await putLibraryRecord({ ...(await storedLike(items[1])), folderId: "f1" });
    const before = libraryVersion();
    await exportItems(a.ctx, a.ws.getState().queue);
    expect(a.notices.at(-1)).toBe("已写入 3 个文件");
    expect(libraryVersion() - before).toBe(3);
    const records = await storedRecords();
    const byTime = [...records].sort((x, y) => x.createdAt - y.createdAt);
    expect(byTime.map((r) => [r.id, r.outputPath, r.folderId])).toEqual([
      ["id-a", "/o/a.jpg", "f2"],
      ["id-b", "/o/b.jpg", "f1"],
      ["id-c", "/o/c.jpg", "f2"],
    ]);
    expect(byTime[0]).toMatchObject({ name: "a-quorvex.jpg", outputBytes: 250, mimeType: "image/jpeg", originalBytes: 1000 });
    expect(byTime[0].blob.size).toBe(250);
    expect(byTime[0]).not.toHaveProperty("previewBlob");
    expect(byTime[0]).not.toHaveProperty("remoteUrl");
  });

  // A record as a copy would have stored it earlier.
  async function storedLike(i: QueueItem) {
    return { id: i.id, name: "old", createdAt: 1, originalBytes: 1, outputBytes: 1, width: 1, height: 1, mimeType: "image/jpeg", blob: blobOf(1, "image/jpeg") };
  }

  it.each([
    ["a TIFF result: decoded", "a.tif", "image/tiff", "image/tiff", "decoded"],
    ["a PGM result known by its type", "a.pgm", "image/x-portable-graymap", "image/x-portable-graymap", "decoded"],
    ["an ICO result with an untyped blob: known by its name", "a.ico", "image/x-icon", "", "decoded"],
    ["a HEIC original kept: the display image", "p.heic", "image/heic", "image/heic", "display"],
    ["a WebP result: none", "a.png", "image/png", "image/webp", "none"],
  ])("preview image of %s", async (_, name, type, resultType, expected) => {
    const a = actions();
    a.ws.addToQueue([item(name, type, { outputType: resultType || type })]);
    const queued = a.ws.getState().queue[0];
    // The display image behind the item's URL.
    const display = blobOf(9, "image/png");
    a.urls.set(queued.sourceUrl, display);
    await saveResultToLibrary(a.ctx, queued, blobOf(40, resultType));
    const [record] = await storedRecords();
    if (expected === "none") expect(record).not.toHaveProperty("previewBlob");
    else expect(record.previewBlob!.size).toBe(expected === "display" ? 9 : 5);
    expect(a.decoded.length).toBe(expected === "decoded" ? 1 : 0);
    expect(record.outputBytes).toBe(40);
  });

  it("copies the result bytes under the output name, files it and says how large it is", async () => {
    const a = actions();
    a.ws.addToQueue([item("a.png", "image/png", { outputBlob: blobOf(1536, "image/webp"), outputType: "image/webp" })]);
    const queued = a.ws.getState().queue[0];
    await copyResult(a.ctx, queued);
    const [sent] = a.commands("copy_compressed_data");
    expect(sent.data).toHaveLength(1536);
    expect(sent.fileName).toBe("a-quorvex.webp");
    expect(a.notices.at(-1)).toBe("已复制压缩文件 · 1.50 KB");
    const first = await storedRecords();
    await copyResult(a.ctx, queued);
    const second = await storedRecords();
    expect(second).toHaveLength(1);
    expect(second[0].id).toBe(queued.id);
    expect(second[0].createdAt).toBeGreaterThan(first[0].createdAt);
    expect(second[0]).not.toHaveProperty("outputPath");
  });

  it.each([
    ["a rejected command", "clipboard busy", "复制结果图失败"],
    ["an interface failure", new Error("剪贴板不可用"), "剪贴板不可用"],
  ])("a failing copy: %s", async (_, error, notice) => {
    const a = actions();
    a.shell.reject("copy_compressed_data", error);
    a.ws.addToQueue([withResult("a.png", "image/png", "image/webp")]);
    await copyResult(a.ctx, a.ws.getState().queue[0]);
    expect(a.notices.at(-1)).toBe(notice);
    expect(await storedRecords()).toEqual([]);
  });

  it("files each item an apply-to-all finishes, without an output path", async () => {
    const a = actions();
    const bound = bindResultActions(a.ctx);
    const ws = setUp({
      loadBatchConcurrency: () => 2,
      compressQueueItem: async (i) => ({ blob: blobOf(70, i.type), width: 8, height: 8 }),
      saveResultToLibrary: (i) => bound.saveResultToLibrary(i, i.outputBlob!),
    }).ws;
    a.ctx.workspace = ws;
    ws.addToQueue([item("a.png", "image/png", { sourcePath: "/p/a.png" }), item("b.png", "image/png")]);
    await ws.applyToAll();
    const records = await storedRecords();
    expect(records.map((r) => [r.name, r.outputBytes, r.outputPath, r.sourcePath]).sort()).toEqual([
      ["a-quorvex.png", 70, undefined, "/p/a.png"],
      ["b-quorvex.png", 70, undefined, undefined],
    ]);
  });
});

describe("choosing the export folder", () => {
  it.each([
    ["a folder", "/chosen", true, "/chosen"],
    ["a cancel", null, false, ""],
  ])("%s", async (_, answer, chosen, folder) => {
    const a = actions();
    a.shell.answer("select_folder", answer);
    expect(await chooseExportFolder(a.ctx)).toBe(chosen);
    expect(a.ws.getState().exportSettings.exportFolder).toBe(folder);
    const stored = localStorage.getItem(desktopPreferencesKey);
    expect(stored === null ? "" : JSON.parse(stored).exportFolder).toBe(folder);
  });

  it("keeps the other stored preferences when it writes the folder", async () => {
    localStorage.setItem(desktopPreferencesKey, JSON.stringify({ language: "en", exportMode: "overwrite" }));
    const a = actions();
    a.shell.answer("select_folder", "/x");
    await chooseExportFolder(a.ctx);
    expect(JSON.parse(localStorage.getItem(desktopPreferencesKey)!)).toEqual({
      language: "en",
      exportMode: "overwrite",
      exportFolder: "/x",
    });
  });

  it("reads the five export settings from the stored preferences at start", () => {
    localStorage.setItem(
      desktopPreferencesKey,
      JSON.stringify({ exportMode: "overwrite", exportSuffix: "_s", exportFolder: "/f", renameTemplate: "{name}", confirmOverwrite: false }),
    );
    const { ws } = setUp();
    expect(ws.getState().exportSettings).toEqual({
      exportMode: "overwrite",
      exportSuffix: "_s",
      exportFolder: "/f",
      renameTemplate: "{name}",
      confirmOverwrite: false,
    });
  });
});

describe("upload", () => {
  const profile = { provider: "webdav", endpoint: "https://dav.example", username: "u", secret: "s3cr3t" };
  const tiff = () => item("a.tif", "image/tiff", { outputBlob: blobOf(300, "image/webp"), outputType: "image/webp" });

  it("writes the record first, uploads with the secret held in memory, then stores the link and copies it", async () => {
    const a = actions();
    a.shell.answer("load_upload_profile", profile);
    await loadUploadTargetAtStart(a.ctx);
    expect(currentUploadTarget().secret).toBe("s3cr3t");
    expect(localStorage.getItem("quorvex.uploadSettings.v1")).not.toContain("s3cr3t");
    a.ws.addToQueue([tiff()]);
    const id = a.ws.getState().queue[0].id;
    const m = await mount(screen(a));
    const upload = () => m.container.querySelector<HTMLButtonElement>('[title="上传并复制图片链接"]')!;
    let finish: (answer: unknown) => void = () => {};
    const seen: unknown[] = [];
    a.shell.answerWith("upload_image", async () => {
      seen.push(await storedRecords());
      return new Promise((resolve) => (finish = resolve));
    });
    const marks: (string | null)[] = [];
    const stop = subscribeUploadingRecord(() => marks.push(uploadingRecordId()));
    let run: Promise<void> = Promise.resolve();
    await act(async () => {
      run = uploadCurrentResult(a.ctx);
    });
    for (let n = 0; n < 200 && seen.length === 0; n++) await tick();
    const [before] = seen as { id: string; previewBlob?: Blob; remoteUrl?: string }[][];
    expect(before.map((r) => [r.id, "previewBlob" in r, "remoteUrl" in r])).toEqual([[id, false, false]]);
    const [sent] = a.commands("upload_image");
    expect(sent.payload).toMatchObject({ secret: "s3cr3t", fileName: "a-quorvex.webp", mimeType: "image/webp", endpoint: "https://dav.example" });
    expect(sent.payload.data).toHaveLength(300);
    await m.rerender(screen(a));
    expect([upload().textContent, upload().disabled]).toEqual(["···", true]);
    // A second press while it runs sends nothing more.
    await uploadCurrentResult(a.ctx);
    await acting(async () => {
      finish({ url: "https://dav.example/quorvex/a.webp", remotePath: "quorvex/a.webp" });
      await run;
    });
    stop();
    const [after] = await storedRecords();
    expect(after.remoteUrl).toBe("https://dav.example/quorvex/a.webp");
    expect(a.commands("upload_image")).toHaveLength(1);
    expect(a.commands("copy_text")).toEqual([{ text: "https://dav.example/quorvex/a.webp" }]);
    expect(a.notices.at(-1)).toBe("上传完成，图片链接已复制");
    expect(marks).toEqual([id, null]);
    await tick();
    expect([upload().textContent, upload().disabled]).toEqual(["⇧", false]);
  });

  it("asks for an endpoint first: opens the preferences and sends nothing, the record written anyway", async () => {
    const a = actions();
    a.shell.answer("load_upload_profile", { ...profile, endpoint: "   " });
    a.ws.addToQueue([tiff()]);
    await uploadCurrentResult(a.ctx);
    expect(a.shell.calls.filter((c) => c.name === "show_preferences_window").map((c) => c.args)).toEqual(["{}"]);
    expect(a.commands("upload_image")).toEqual([]);
    expect(a.notices.at(-1)).toBe("请先在应用设置中填写上传服务地址");
    expect((await storedRecords()).map((r) => r.id)).toEqual([a.ws.getState().queue[0].id]);
  });

  it("tells the user when the saved upload profile cannot be read at start", async () => {
    const a = actions();
    a.shell.reject("load_upload_profile", "secret store locked");
    await loadUploadTargetAtStart(a.ctx);
    expect(a.notices).toEqual(["本机上传配置读取失败"]);
  });

  it("the main window reads the upload profile once when it starts", async () => {
    const a = actions();
    a.shell.answer("load_upload_profile", profile);
    const m = await mount(screen(a));
    await m.rerender(screen(a));
    await tick();
    expect(a.commands("load_upload_profile")).toHaveLength(1);
  });
});

describe("the screen's buttons", () => {
  it("wire export, copy and upload to the current item", async () => {
    const a = actions({ prefs: { exportMode: "fixed-folder", exportFolder: "/out" } });
    a.shell.answer("export_images", pathsFor(2));
    a.shell.answer("load_upload_profile", { endpoint: "" });
    a.ws.addToQueue([withResult("a.jpg", "image/jpeg", "image/jpeg"), withResult("b.jpg", "image/jpeg", "image/jpeg")]);
    const m = await mount(screen(a));
    const waitFor = async (done: () => boolean) => {
      for (let n = 0; n < 50 && !done(); n++) await tick();
    };
    await click(m.container.querySelector('[aria-label="仅导出当前图片"]'));
    await waitFor(() => a.notices.at(-1) === "已写入 2 个文件");
    expect(a.payload().items.map((i: { outputName: string }) => i.outputName)).toEqual(["a-quorvex.jpg"]);
    await click(buttonByText(m.container, "导出全部"));
    await waitFor(() => a.commands("export_images").length === 2);
    expect(a.commands("export_images")[1].payload.items).toHaveLength(2);
    await click(m.container.querySelector('[title="复制结果图"]'));
    await waitFor(() => a.commands("copy_compressed_data").length === 1);
    expect(a.commands("copy_compressed_data")[0].fileName).toBe("a-quorvex.jpg");
    await click(m.container.querySelector('[title="上传并复制图片链接"]'));
    await waitFor(() => a.notices.at(-1) === "请先在应用设置中填写上传服务地址");
    expect(a.notices.at(-1)).toBe("请先在应用设置中填写上传服务地址");
  });

  it("read 正在导出 while an export runs", async () => {
    const a = actions({ prefs: { exportMode: "fixed-folder", exportFolder: "/out" } });
    let finish: (v: unknown) => void = () => {};
    a.shell.answerWith("export_images", () => new Promise((r) => (finish = r)));
    a.ws.addToQueue([withResult("a.jpg", "image/jpeg", "image/jpeg")]);
    const m = await mount(screen(a));
    let run: Promise<void> = Promise.resolve();
    await act(async () => {
      run = exportItems(a.ctx, a.ws.getState().queue);
    });
    for (let n = 0; n < 50 && a.commands("export_images").length === 0; n++) await tick();
    await m.rerender(screen(a));
    const busyButton = buttonByText(m.container, "正在导出");
    expect(busyButton.disabled).toBe(true);
    await acting(async () => {
      finish(pathsFor(1));
      await run;
    });
    expect(buttonByText(m.container, "导出全部").disabled).toBe(false);
  });
});
