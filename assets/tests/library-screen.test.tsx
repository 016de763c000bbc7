import { libraryRecord, storeAsIs, storedRecords } from "./library-env";
import "fake-indexeddb/auto";
import { IDBFactory, IDBObjectStore } from "fake-indexeddb";
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createBridge } from "../index/bridge";
import { LibraryScreen } from "../quorvex-app/library/LibraryScreen";
import {
  libraryFoldersKey,
  putLibraryRecord,
  raiseLibraryVersion,
  type LibraryRecord,
} from "../quorvex-app/library/library-store";
import { FakeShell } from "./fake-shell";
import { click, fire, mount, text, typeInto, unmountAll } from "./render";

const day = 86_400_000;
const now = 1_800_000_000_000;

const record = libraryRecord;

async function until(check: () => boolean, what: string) {
  for (let i = 0; i < 100; i++) {
    if (check()) return;
    await act(async () => {
      await new Promise((r) => setTimeout(r, 10));
    });
  }
  throw new Error(`never: ${what}`);
}

const pick = <T,>(zh: T) => zh;

async function show(records: LibraryRecord[], folders?: object) {
  for (const r of records) await putLibraryRecord(r);
  if (folders) localStorage.setItem(libraryFoldersKey, JSON.stringify(folders));
  const shell = new FakeShell();
  const bridge = createBridge(shell, { userAgent: "X11", storage: localStorage });
  const notices: string[] = [];
  const onWorkspace = vi.fn();
  const m = await mount(
    <LibraryScreen bridge={bridge} language="zh" pickText={pick} showNotice={(n) => notices.push(n)} onWorkspace={onWorkspace} now={() => now} />,
  );
  const body = m.container;
  await until(() => body.querySelectorAll(".library-card").length === records.length || records.length === 0, "loaded");
  await act(async () => {
    await new Promise((r) => setTimeout(r, 10));
  });
  return { shell, bridge, notices, body, onWorkspace };
}

const button = (root: Element, label: string) =>
  [...root.querySelectorAll("button")].find((b) => text(b) === label || text(b).startsWith(label)) ?? null;
const cardIds = (root: Element) => [...root.querySelectorAll(".library-card")].map((c) => c.getAttribute("data-record"));
async function choose(select: HTMLSelectElement, value: string) {
  await act(async () => {
    select.value = value;
    select.dispatchEvent(new Event("change", { bubbles: true }));
  });
}
const key = (k: string, target: EventTarget = document.body) =>
  fire(target, new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true }));

beforeEach(() => {
  globalThis.indexedDB = new IDBFactory();
  localStorage.clear();
  let n = 0;
  URL.createObjectURL = () => `blob:shown-${n++}`;
  URL.revokeObjectURL = () => {};
});
afterEach(async () => {
  await unmountAll();
});

describe("bulk removal and folders", () => {
  const folders = { folders: [{ id: "f1", name: "Trips" }], defaultFolderId: "f1" };
  const seed = () => [
    record("r1", now - 31 * day, { folderId: "f1" }),
    record("r2", now - 40 * day, { folderId: "" }),
    record("r3", now - 3_600_000, { folderId: "f1" }),
  ];
  const tab = (body: Element, label: string) => [...body.querySelectorAll("[role=tab]")].find((t) => text(t).startsWith(label))!;

  it("removes old records of every folder, then finds none", async () => {
    const { body, notices } = await show(seed(), folders);
    await click(tab(body, "Trips"));
    expect(cardIds(body)).toEqual(["r3", "r1"]);
    await choose(body.querySelector(".library-bulk select")!, "month");
    await click(button(body, "批量移除"));
    await until(() => cardIds(body).length === 1, "reload");
    expect(notices).toEqual(["已移除 2 条图库记录，本地文件不受影响"]);
    expect((await storedRecords()).map((r) => r.id)).toEqual(["r3"]);
    await click(button(body, "批量移除"));
    expect(notices.at(-1)).toBe("没有符合条件的图库记录");
  });

  it("checks the visible records, moves them, and removes a folder keeping its images", async () => {
    const { body } = await show(seed(), folders);
    await click(tab(body, "Trips"));
    await click(button(body, "全选"));
    expect(text(body.querySelector(".library-bulk"))).toContain("已选择 2 张");
    expect(button(body, "取消全选")).not.toBeNull();
    const move = body.querySelectorAll<HTMLSelectElement>(".library-bulk select")[1];
    expect(move.disabled).toBe(false);
    await click(body.querySelector<HTMLInputElement>('.library-card[data-record="r3"] input[type=checkbox]'));
    expect(text(body.querySelector(".library-bulk"))).toContain("已选择 1 张");
    await choose(move, "");
    await until(() => cardIds(body).length === 1, "moved");
    expect(cardIds(body)).toEqual(["r3"]);
    expect((await storedRecords()).map((r) => [r.id, r.folderId])).toEqual([
      ["r1", ""],
      ["r2", ""],
      ["r3", "f1"],
    ]);
    await click(button(body, "移除文件夹（图片保留）"));
    await until(() => cardIds(body).length === 3, "all shown");
    expect(tab(body, "全部图片").getAttribute("aria-selected")).toBe("true");
    expect((await storedRecords()).map((r) => r.folderId)).toEqual(["", "", ""]);
    expect(JSON.parse(localStorage.getItem(libraryFoldersKey)!)).toEqual({ folders: [], defaultFolderId: "" });
    await putLibraryRecord({ ...record("r4", now), folderId: undefined });
    expect((await storedRecords()).find((r) => r.id === "r4")?.folderId).toBe("");
  });

  it("creates a folder only for a new non-blank name and switches to it", async () => {
    const { body } = await show(seed(), folders);
    const field = body.querySelector<HTMLInputElement>('input[placeholder="新文件夹名称"]')!;
    const create = button(body, "新建文件夹")!;
    expect(create.disabled).toBe(true);
    await typeInto(field, " Trips ");
    await click(create);
    expect(JSON.parse(localStorage.getItem(libraryFoldersKey)!).folders).toHaveLength(1);
    await typeInto(field, "Work");
    await click(create);
    const stored = JSON.parse(localStorage.getItem(libraryFoldersKey)!);
    expect(stored.folders.map((f: { name: string }) => f.name)).toEqual(["Trips", "Work"]);
    expect(field.value).toBe("");
    expect(tab(body, "Work").getAttribute("aria-selected")).toBe("true");
    expect(text(body)).toContain("此文件夹尚无图片，可将现有图片移入，或将它设为自动归类目标。");
  });
});

describe("upload from a card", () => {
  it("asks for an endpoint first", async () => {
    const { shell, body, notices } = await show([record("a", now)]);
    shell.answer("load_upload_profile", { provider: "webdav", endpoint: "   ", secret: "s" });
    await click(button(body, "⇧ 上传图床"));
    await until(() => notices.length > 0, "notice");
    expect(notices).toEqual(["请先在应用设置中填写上传服务地址"]);
    expect(shell.calls.filter((c) => c.name === "show_preferences_window").map((c) => c.args)).toEqual(["{}"]);
    expect(shell.calls.some((c) => c.name === "upload_image")).toBe(false);
  });

  it("shows the upload running, then the link; copying the link reports either way", async () => {
    const { shell, body, notices } = await show([record("a", now)]);
    shell.answer("load_upload_profile", { provider: "webdav", endpoint: "https://dav.example/", username: "u", secret: "s3cr3t" });
    let answer: (v: unknown) => void = () => {};
    shell.answerWith("upload_image", () => new Promise((r) => (answer = r)));
    await click(button(body, "⇧ 上传图床"));
    await until(() => button(body, "上传中…") !== null, "uploading");
    expect(button(body, "上传中…")!.disabled).toBe(true);
    await act(async () => answer({ url: "https://dav.example/quorvex/a.webp", remotePath: "quorvex/a.webp" }));
    await until(() => button(body, "重新上传") !== null, "uploaded");
    expect(text(body.querySelector(".library-link"))).toBe("↗ https://dav.example/quorvex/a.webp 复制链接");
    expect(notices).toEqual(["上传完成，图片链接已复制"]);
    expect(localStorage.getItem("quorvex.uploadSettings.v1")).not.toContain("s3cr3t");
    expect(JSON.parse(localStorage.getItem("quorvex.uploadSettings.v1") ?? "{}")).not.toHaveProperty("secret");
    shell.answer("copy_text", null);
    await click(body.querySelector(".library-link"));
    await until(() => notices.length === 2, "copied");
    shell.reject("copy_text", "no clipboard");
    await click(body.querySelector(".library-link"));
    await until(() => notices.length === 3, "refused");
    expect(notices.slice(1)).toEqual(["图片链接已复制", "链接复制失败，请手动复制"]);
    expect(shell.calls.filter((c) => c.name === "copy_text").at(-1)?.args).toBe('{"text":"https://dav.example/quorvex/a.webp"}');
  });
});

describe("cards, quick look and keys", () => {
  beforeEach(() => {
    process.env.TZ = "UTC";
  });
  const three = () => [
    record("old", 1699999980000, { outputPath: "/out/old.webp" }),
    record("mid", 1699999990000),
    record("new", 1700000000000, { sourcePath: "/src/new.png" }),
  ];
  const dialog = () => document.querySelector('[role="dialog"]');

  it("lists newest first with names, count and time", async () => {
    const { body } = await show(three());
    expect(cardIds(body)).toEqual(["new", "mid", "old"]);
    expect([...body.querySelectorAll(".library-name")].map(text)).toEqual(["new.webp", "mid.webp", "old.webp"]);
    expect(text(body.querySelector(".library-count"))).toBe("3 张结果图");
    expect(text(body.querySelector('[data-record="old"] .library-meta'))).toContain("11/14 22:13");
    expect(text(body.querySelector('[data-record="old"] .library-meta'))).toContain("−50%");
    expect(text(body.querySelector('[data-record="old"] .library-preview'))).toContain("4 × 3");
  });

  it("opens, walks, closes and reopens the quick look", async () => {
    const { body } = await show(three());
    await fire(body.querySelector('[data-record="mid"]')!, new MouseEvent("dblclick", { bubbles: true }));
    expect(dialog()?.getAttribute("aria-label")).toBe("预览 mid.webp");
    await key("ArrowRight");
    expect(dialog()?.getAttribute("aria-label")).toBe("预览 old.webp");
    await key("ArrowRight");
    expect(dialog()?.getAttribute("aria-label")).toBe("预览 new.webp");
    expect(body.querySelector('[data-record="new"]')?.getAttribute("aria-selected")).toBe("true");
    await key("Escape");
    expect(dialog()).toBeNull();
    await key(" ");
    expect(dialog()?.getAttribute("aria-label")).toBe("预览 new.webp");
    await fire(document.querySelector(".library-backdrop")!, new MouseEvent("mousedown", { bubbles: true }));
    expect(dialog()).toBeNull();
    const field = body.querySelector<HTMLInputElement>('input[placeholder="新文件夹名称"]')!;
    await key("ArrowLeft", field);
    expect(body.querySelector('[data-record="new"]')?.getAttribute("aria-selected")).toBe("true");
    await key("ArrowLeft");
    expect(body.querySelector('[data-record="old"]')?.getAttribute("aria-selected")).toBe("true");
    await fire(body.querySelector('[data-record="mid"]')!, new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    expect(dialog()?.getAttribute("aria-label")).toBe("预览 mid.webp");
  });

  it("reveals by path, copies the bytes and removes only the record", async () => {
    const { shell, body, notices } = await show(three());
    expect(button(body.querySelector('[data-record="mid"]')!, "⌑ 定位文件")).toBeNull();
    await click(button(body.querySelector('[data-record="old"]')!, "⌑ 定位文件"));
    await click(button(body.querySelector('[data-record="new"]')!, "⌑ 定位文件"));
    expect(shell.calls.filter((c) => c.name === "reveal_path").map((c) => c.args)).toEqual([
      '{"path":"/out/old.webp"}',
      '{"path":"/src/new.png"}',
    ]);
    await click(button(body.querySelector('[data-record="mid"]')!, "⧉ 复制图片"));
    await until(() => notices.length > 0, "copied");
    expect(shell.calls.find((c) => c.name === "copy_compressed_data")?.args).toBe('{"data":[1,2,3],"fileName":"mid.webp"}');
    expect(notices).toEqual(["已复制压缩文件 · 1000 B"]);
    shell.reject("copy_compressed_data", "command copy_compressed_data is not available yet");
    await click(button(body.querySelector('[data-record="mid"]')!, "⧉ 复制图片"));
    await until(() => notices.length > 1, "refused");
    expect(notices[1]).toBe("command copy_compressed_data is not available yet");
    const remove = button(body.querySelector('[data-record="mid"]')!, "移除")!;
    expect(remove.title).toBe("只删除图库记录，不删除本地文件");
    await click(remove);
    await until(() => cardIds(body).length === 2, "removed");
    expect(notices.at(-1)).toBe("已从图库记录中移除，不会删除本地文件");
  });

  it("shows the empty library and goes back to the workspace", async () => {
    const { body, onWorkspace } = await show([]);
    expect(text(body)).toContain("图库还是空的");
    expect(body.querySelector(".library-bulk")).toBeNull();
    await click(button(body, "去压缩图片"));
    expect(onWorkspace).toHaveBeenCalledTimes(1);
  });
});

describe("a library of more records than a screen", () => {
  // Stands in for the browser's: the test says when the end of the drawn cards comes near.
  class EndSeen {
    static last: EndSeen | null = null;
    constructor(private readonly seen: (entries: { isIntersecting: boolean }[]) => void) {
      EndSeen.last = this;
    }
    observe() {}
    disconnect() {}
    near() {
      this.seen([{ isIntersecting: true }]);
    }
  }
  const count = 100;
  const images = (spy: { mock: { contexts: unknown[] } }) =>
    spy.mock.contexts.filter((store) => (store as IDBObjectStore).name === "images").length;
  const painted = (body: Element) => [...body.querySelectorAll(".library-card img")].filter((img) => img.getAttribute("src")).length;

  beforeEach(() => {
    (globalThis as { IntersectionObserver?: unknown }).IntersectionObserver = EndSeen;
  });
  afterEach(() => {
    delete (globalThis as { IntersectionObserver?: unknown }).IntersectionObserver;
    vi.restoreAllMocks();
  });

  it("reads the bytes of the drawn cards only, a page at a time, and once each", async () => {
    await storeAsIs(Array.from({ length: count }, (_, i) => record(`r${i}`, now - (count - i) * 1000, { folderId: i % 2 ? "f1" : "" })));
    localStorage.setItem(libraryFoldersKey, JSON.stringify({ folders: [{ id: "f1", name: "Kept" }], defaultFolderId: "" }));
    const get = vi.spyOn(IDBObjectStore.prototype, "get");
    const getAll = vi.spyOn(IDBObjectStore.prototype, "getAll");
    const shell = new FakeShell();
    const bridge = createBridge(shell, { userAgent: "X11", storage: localStorage });
    const notices: string[] = [];
    const { container: body } = await mount(
      <LibraryScreen bridge={bridge} language="zh" pickText={pick} showNotice={(n) => notices.push(n)} onWorkspace={() => {}} now={() => now} />,
    );
    await until(() => cardIds(body).length > 0, "first page");
    // The first page comes drawn whole, its images with it.
    expect([cardIds(body).length, painted(body), images(get), images(getAll)]).toEqual([48, 48, 48, 0]);
    expect(cardIds(body)[0]).toBe(`r${count - 1}`);
    expect(text(body.querySelector(".library-count"))).toBe(`${count} 张结果图`);
    await click(button(body, "全选"));
    expect(text(body.querySelector(".library-bulk"))).toContain(`已选择 ${count} 张`);

    await act(async () => EndSeen.last!.near());
    await until(() => painted(body) === 96, "second page painted");
    expect([cardIds(body).length, images(get)]).toEqual([96, 96]);

    // The quick look steps to a record beyond the drawn cards and shows its image.
    await fire(body.querySelector(`[data-record="r${count - 96}"]`)!, new MouseEvent("dblclick", { bubbles: true }));
    await key("ArrowRight");
    await until(() => !!document.querySelector('[role="dialog"] img')?.getAttribute("src"), "quick look painted");
    expect(document.querySelector('[role="dialog"]')?.getAttribute("aria-label")).toBe(`预览 r${count - 97}.webp`);
    await key("Escape");

    // A move reloads without reading the images again; a record saved anew is read anew.
    const before = images(get);
    await choose(body.querySelector<HTMLSelectElement>(`[data-record="r${count - 2}"] .library-folder select`)!, "f1");
    await until(() => text(body.querySelector(".library-tabs")).includes("未分类 49Kept 51"), "moved and reloaded");
    const reread = images(get) - before;
    const shownBefore = body.querySelector(`[data-record="r5"] img`)!.getAttribute("src");
    await act(async () => {
      await putLibraryRecord(record("r5", now, { blob: new Blob([new Uint8Array([9])], { type: "image/webp" }) }));
      raiseLibraryVersion();
    });
    await until(() => cardIds(body)[0] === "r5", "saved anew");
    await until(() => painted(body) === cardIds(body).length, "painted");
    expect(body.querySelector(`[data-record="r5"] img`)!.getAttribute("src")).not.toBe(shownBefore);
    expect([reread, notices]).toEqual([0, []]);
  }, 30_000);
});
