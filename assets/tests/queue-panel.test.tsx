import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { QueueItem } from "../quorvex-app/queue-item";
import { WorkspaceApp } from "../quorvex-app/workspace/WorkspaceApp";
import { entry, setUp } from "./workspace-fixture";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

beforeEach(() => {
  localStorage.clear();
  // The live preview's timer stays still: on a loaded machine a slow render of the window
  // would otherwise let it start on the rows these checks read.
  vi.useFakeTimers({ toFake: ["Date", "setTimeout", "clearTimeout"] });
  vi.setSystemTime(1700000000000);
});
afterEach(() => vi.useRealTimers());

const unmounts: (() => Promise<void>)[] = [];
afterEach(async () => {
  for (const u of unmounts.splice(0)) await u();
});

async function mount(language: "zh" | "en" = "zh", listen: "none" | "bridge" | "no drops" = "none") {
  // The shell's preferences record decides the language.
  localStorage.setItem("quorvex.desktopPreferences.v1", JSON.stringify({ language }));
  const fx = setUp({ language });
  const root = document.createElement("div");
  document.body.append(root);
  const app =
    listen === "none" ? (
      <WorkspaceApp workspace={fx.ws} />
    ) : (
      <WorkspaceApp workspace={fx.ws} bridge={fx.bridge} takesFileDrops={listen === "bridge"} />
    );
  const reactRoot = createRoot(root);
  await act(async () => reactRoot.render(app));
  unmounts.push(() => act(async () => reactRoot.unmount()));
  const rows = () => [...root.querySelectorAll<HTMLElement>("[data-queue-row]")];
  const button = (text: string) => [...root.querySelectorAll("button")].find((b) => b.textContent === text)!;
  const heading = () => root.querySelector(".queue-heading")!.textContent;
  return { ...fx, root, rows, button, heading };
}

// A byte key's digest takes a few turns of the event loop before the row renders.
const rowsSettle = (check: () => void) =>
  vi.waitFor(async () => {
    await act(async () => {});
    check();
  });

const twoEntries = [entry, { ...entry, name: "b.png", path: "/p/b.png" }];

describe("the queue panel", () => {
  it("shows the heading, the count and a row per item", async () => {
    const { ws, rows, heading, root, button } = await mount();
    await act(async () => void ws.importImageEntries(twoEntries));
    expect(heading()).toBe("任务队列2 张图片");
    expect(rows().map((r) => [r.dataset.name, r.dataset.status])).toEqual([
      ["a.png", "ready"],
      ["b.png", "ready"],
    ]);
    for (const r of rows()) {
      expect(r.textContent).toContain("64 × 48 · 120 B");
      expect(r.textContent).toContain("等待实时试压");
      expect(r.querySelector("img")!.getAttribute("src")).toMatch(/^blob:test\//);
    }
    expect(root.querySelector("[role=status]")!.textContent).toBe("✓ 已加入 2 张图片");
    expect(button("从剪贴板粘贴").title).toBe("也可通过粘贴快捷键导入");
  });

  it("selects a row on click and removes one with its button without selecting it", async () => {
    const { ws, rows, root, button } = await mount();
    await act(async () => void ws.importImageEntries(twoEntries));
    const [a, b] = ws.getState().queue;
    await act(async () => rows()[1].click());
    expect(ws.getState().selectedId).toBe(b.id);
    await act(async () => (root.querySelector('[aria-label="移除 a.png"]') as HTMLElement).click());
    expect([rows().map((r) => r.dataset.name), ws.getState().selectedId]).toEqual([["b.png"], b.id]);
    expect(a.id).not.toBe(b.id);
    await act(async () => button("清空").click());
    expect(rows()).toEqual([]);
    expect(root.textContent).toContain("队列还是空的");
    expect(button("清空")).toBeUndefined();
  });

  it("shows the import progress in the heading and disables the import buttons", async () => {
    const { ws, heading, button } = await mount();
    await act(async () => ws.setImportProgress({ current: 3, total: 10 }));
    expect(heading()).toBe("任务队列正在导入 3 / 10");
    expect([button("添加图片").disabled, button("导入文件夹").disabled]).toEqual([true, true]);
    await act(async () => ws.setImportProgress({ current: 0, total: 0 }));
    expect(heading()).toBe("任务队列正在扫描图片…");
    await act(async () => ws.setImportProgress(null));
    expect([heading(), button("添加图片").disabled]).toEqual(["任务队列等待导入", false]);
  });

  it("speaks English when the language is en", async () => {
    const { ws, heading, rows } = await mount("en");
    await rowsSettle(() => expect(heading()).toBe("QUEUEReady to import"));
    await act(async () => void ws.importImageEntries(twoEntries));
    await rowsSettle(() => expect(heading()).toBe("QUEUE2 images"));
    expect(rows()[0].textContent).toContain("Waiting");
    expect(rows()[0].querySelector("button")!.getAttribute("aria-label")).toBe("Remove a.png");
  });

  it("shows an empty queue with the sample button, which loads the sample", async () => {
    const { root, button, rows } = await mount();
    expect(root.textContent).toContain("队列还是空的");
    expect(root.textContent).toContain("拖入图片、导入文件夹，或从剪贴板粘贴");
    await act(async () => button("载入演示图片").click());
    await rowsSettle(() => expect(rows().map((r) => r.dataset.name)).toEqual(["sample.png"]));
  });

  const withStatus = (patch: Partial<QueueItem>) => ({ status: "ready", ...patch }) as Partial<QueueItem>;
  it.each([
    [withStatus({ status: "error" }), "处理失败"],
    [withStatus({ status: "error", error: "编码失败" }), "编码失败"],
    [withStatus({ status: "processing" }), "正在实时试压…"],
    [withStatus({ status: "done", outputBytes: 60 }), "−50% 60 B"],
    [withStatus({ status: "done", outputBytes: 180 }), "+50% 180 B"],
    [withStatus({ status: "done", outputBytes: 120, keptOriginal: true }), "0% 已保留原图"],
  ])("shows the status line of %j as %s", async (patch, text) => {
    const { ws, rows } = await mount();
    await act(async () => {
      const [item] = ws.importImageEntries([entry]);
      // Results come from the live preview; here they are put in place by hand.
      Object.assign(item, patch);
      ws.selectItem(item.id);
    });
    expect(rows()[0].querySelector(".queue-row-status")!.textContent).toBe(text);
    expect(rows()[0].dataset.status).toBe(patch.status);
  });

  it("shows and hides the drop overlay", async () => {
    const { ws, root } = await mount();
    await act(async () => void ws.handleFileDrop({ type: "over" }));
    expect(root.textContent).toContain("松开即可加入图片");
    expect(root.textContent).toContain("支持同时导入多张");
    await act(async () => void ws.handleFileDrop({ type: "leave" }));
    expect(root.textContent).not.toContain("松开即可加入图片");
  });
});

describe("the workspace's listeners", () => {
  it("imports a system drop and shows the core's import progress", async () => {
    const { shell, rows, heading } = await mount("zh", "bridge");
    shell.answer("read_image_entries_from_paths", { entries: [entry], failures: [] });
    await act(async () => shell.drag({ type: "drop", paths: ["/p/a.png", "/p/notes.txt"] }));
    await act(async () => {});
    expect(shell.calls.at(-1)).toEqual({ name: "read_image_entries_from_paths", args: '{"paths":["/p/a.png"]}' });
    expect(rows().map((r) => r.dataset.name)).toEqual(["a.png"]);
    await act(async () => shell.emit("image-import:progress", { current: 2, total: 5 }));
    expect(heading()).toBe("任务队列正在导入 2 / 5");
    await act(async () => shell.emit("image-import:progress", { current: 5, total: 5 }));
    expect(heading()).toBe("任务队列1 张图片");
  });

  it("ends the import display when the core refuses a drop part-way, and marks its text as a failure", async () => {
    const { shell, heading, button, root } = await mount("zh", "bridge");
    shell.answerWith("read_image_entries_from_paths", async () => {
      shell.emit("image-import:progress", { current: 0, total: 2 });
      shell.emit("image-import:progress", { current: 1, total: 2 });
      throw "PNG header is truncated";
    });
    await act(async () => shell.drag({ type: "drop", paths: ["/p/a.jpg", "/p/empty.png"] }));
    await act(async () => {});
    expect(heading()).toBe("任务队列等待导入");
    expect([button("添加图片").disabled, button("导入文件夹").disabled]).toEqual([false, false]);
    const notice = root.querySelector('[role="status"]')!;
    // The core's text comes after the interface's own words for it.
    expect(notice.textContent).toBe("✕ 文件不完整或已损坏（PNG header is truncated）");
    expect(notice.getAttribute("data-tone")).toBe("failure");
  });

  it.each([
    ["zh", { saved: true, name: "cover_1.png" }, "✓ 已保存到下载文件夹：cover_1.png", "success"],
    ["en", { saved: true, name: "cover_preset_2.json" }, "✓ Saved to Downloads: cover_preset_2.json", "success"],
    ["en", { saved: false, name: "cover_3.png", error: "No space left on device" }, "✕ No space left on device", "failure"],
  ] as const)("tells where a save into the download folder went (%s, %j)", async (language, outcome, shown, tone) => {
    const { shell, root } = await mount(language, "bridge");
    await act(async () => shell.emit("download:finished", outcome));
    const notice = root.querySelector('[role="status"]')!;
    expect([notice.textContent, notice.getAttribute("data-tone")]).toEqual([shown, tone]);
  });

  it("marks a success with the check", async () => {
    const { shell, root } = await mount("en", "bridge");
    shell.answer("read_image_entries_from_paths", { entries: twoEntries, failures: [] });
    await act(async () => shell.drag({ type: "drop", paths: ["/p/a.png", "/p/b.png"] }));
    await act(async () => {});
    const notice = root.querySelector('[role="status"]')!;
    expect([notice.textContent, notice.getAttribute("data-tone")]).toEqual(["✓ Added 2 images", "success"]);
  });

  it("leaves system drops alone while a tool takes them", async () => {
    const { shell, rows } = await mount("zh", "no drops");
    shell.answer("read_image_entries_from_paths", { entries: [entry], failures: [] });
    await act(async () => shell.drag({ type: "drop", paths: ["/p/a.png"] }));
    await act(async () => {});
    expect([rows(), shell.calls.filter((c) => c.name === "read_image_entries_from_paths")]).toEqual([[], []]);
  });

  it("takes the page's paste of an image", async () => {
    const { shell, rows } = await mount("zh", "bridge");
    shell.answer("read_clipboard_image", null);
    const event = new Event("paste", { cancelable: true, bubbles: true });
    Object.defineProperty(event, "clipboardData", {
      value: { files: [new File([new Uint8Array([1])], "p.png", { type: "image/png" })] },
    });
    await act(async () => document.body.dispatchEvent(event));
    expect(event.defaultPrevented).toBe(true);
    await rowsSettle(() => expect(rows().map((r) => r.dataset.name)).toEqual(["p.png"]));
  });
});
