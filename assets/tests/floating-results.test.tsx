import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { lastUpdateCheckKey } from "../quorvex-app/shell/updates";
import { QuorvexDesktopApp } from "../tarvo-desktop-app/tarvo-desktop-app";
import { desktopSettingsKey } from "../tarvo-store/tarvo-store";
import { FakeShell } from "./fake-shell";
import { installBridge, removeBridge } from "./font-stubs";
import { click, fire, mount, text, unmountAll } from "./render";

// Long runs of the fake clock are slow on a loaded machine, and a timed-out test would leave
// its clock running into the next ones.
vi.setConfig({ testTimeout: 60_000 });

const pngBase64 = "iVBORw0KGgo=";

function store(settings: object) {
  localStorage.setItem(desktopSettingsKey, JSON.stringify(settings));
}
const stored = () => JSON.parse(localStorage.getItem(desktopSettingsKey) ?? "null");

// Moves the fake clock; React renders what changed after each step of at most `step` ms.
async function advance(ms: number, step = ms) {
  for (let done = 0; done < ms || done === 0; done += step) {
    await act(async () => {
      await vi.advanceTimersByTimeAsync(Math.min(step, ms - done));
    });
    if (ms === 0) break;
  }
}

// A delivery from the core, with React rendering what it changed.
const deliver = (send: () => void) =>
  act(async () => {
    send();
  });

const args = (shell: FakeShell, name: string) => shell.log.filter((c) => c.name === name).map((c) => JSON.parse(c.args));
const names = (shell: FakeShell) => shell.log.map((c) => c.name);

function outcome(source: string, output: string | null, extra: object = {}) {
  return { source, output, originalBytes: 1000, outputBytes: 500, width: 10, height: 10, keptOriginal: false, error: null, ...extra };
}

// A page over a fresh fake shell; `script` answers before the page mounts.
async function page(script: (shell: FakeShell) => void = () => {}) {
  const shell = new FakeShell("dropzone");
  script(shell);
  installBridge(shell);
  const m = await mount(<QuorvexDesktopApp />);
  await advance(0);
  return { shell, container: m.container };
}

const cards = (root: ParentNode) => [...root.querySelectorAll<HTMLElement>("article.result-card")];
const byLabel = (root: ParentNode, label: string) => {
  const found = root.querySelector<HTMLButtonElement>(`button[aria-label="${label}"]`);
  if (!found) throw new Error(`no button labelled "${label}"`);
  return found;
};

beforeEach(() => {
  localStorage.clear();
  vi.useFakeTimers();
});

afterEach(async () => {
  await unmountAll();
  removeBridge();
  vi.useRealTimers();
  vi.restoreAllMocks();
  delete (document as { elementFromPoint?: unknown }).elementFromPoint;
  document.documentElement.removeAttribute("style");
});

describe("mount", () => {
  it("issues the start-up calls in order, the material request last", async () => {
    const shell = new FakeShell("dropzone");
    shell.answer("get_floating_collapsed", false);
    installBridge(shell);
    await mount(<QuorvexDesktopApp />);
    const mountCalls = [
      "get_floating_collapsed",
      "configure_floating_behavior",
      "set_content_protected",
      "take_pending_clipboard",
      "get_floating_pointer_position",
      "get_clipboard_monitor_paused",
    ];
    const material = names(shell).indexOf("set_window_material");
    const firsts = mountCalls.map((name) => names(shell).indexOf(name));
    expect(firsts.every((i) => i >= 0)).toBe(true);
    expect([...firsts].sort((a, b) => a - b)).toEqual(firsts);
    expect(material).toBeGreaterThan(Math.max(...firsts));
    // Nothing the mount effects themselves issue comes after the material request.
    const issuedByMount = new Set([...mountCalls, "load_imported_fonts", "set_floating_toggle_region", "set_window_material"]);
    const firstAnswerDriven = shell.log.findIndex((c, i) => i > material && issuedByMount.has(c.name) && c.name !== "set_floating_toggle_region");
    expect(firstAnswerDriven).toBe(-1);
    expect(JSON.parse(shell.log[names(shell).indexOf("configure_floating_behavior")].args)).toEqual({ corner: "bottom-right", clickThrough: false });
    expect(JSON.parse(shell.log[names(shell).indexOf("set_content_protected")].args)).toEqual({ on: true });
    expect(JSON.parse(shell.log[material].args)).toEqual({ enabled: false, radius: 24 });

    await advance(0);
    expect(args(shell, "configure_dropzone_window")).toEqual([{ width: 320, height: 230 }]);
    const controls = args(shell, "set_floating_toggle_region").map((a) => a.control);
    expect(controls).toContain("click-through");
    expect(controls).toContain("collapse");
    expect(document.documentElement.style.getPropertyValue("--floating-radius")).toBe("24px");
  });

  it("shows the icon at once for a window the core holds collapsed, and stops polling", async () => {
    const { shell, container } = await page((s) => s.answer("get_floating_collapsed", true));
    expect(args(shell, "configure_dropzone_window")).toEqual([]);
    const icon = byLabel(container, "展开悬浮窗");
    expect(icon.title).toBe("点击展开，拖动图标可移动");
    const polls = args(shell, "get_floating_pointer_position").length;
    await advance(1_000);
    expect(args(shell, "get_floating_pointer_position").length).toBe(polls);
  });

  it("follows the size and the sheet of a stored record", async () => {
    store({ floatingWidth: 400, floatingHeight: 100, floatingCornerRadius: 12, floatingSurfaceVersion: 2, allowFloatingCapture: true });
    const { shell } = await page();
    expect(args(shell, "configure_dropzone_window")).toEqual([{ width: 400, height: 220 }]);
    expect(args(shell, "set_content_protected")).toEqual([{ on: false }]);
    expect(document.documentElement.style.getPropertyValue("--floating-radius")).toBe("12px");
  });

  it("reads in English when asked", async () => {
    store({ language: "en" });
    const { container } = await page();
    expect(container.textContent).toContain("Drop to optimise");
    expect(container.textContent).toContain("Images stay on this device");
  });
});

describe("intake", () => {
  const clipboardImage = { data: pngBase64, name: "", type: "image/png" };

  it("ignores a copied image while image data is switched off", async () => {
    store({ clipboardImageData: false });
    const { shell } = await page();
    await deliver(() => shell.emit("clipboard:image", clipboardImage));
    await advance(0);
    expect(args(shell, "cache_image_data")).toEqual([]);
  });

  it("caches a copied image, shows the window and compresses the cached file", async () => {
    const { shell } = await page((s) => s.answer("cache_image_data", "/c/1/clipboard.png"));
    await deliver(() => shell.emit("clipboard:image", clipboardImage));
    await advance(0);
    const [cached] = args(shell, "cache_image_data");
    expect(cached.data).toEqual([137, 80, 78, 71, 13, 10, 26, 10]);
    expect(cached.fileName).toMatch(/^clipboard-\d{13}\.png$/);
    const order = names(shell).filter((n) => ["cache_image_data", "show_dropzone_window", "quick_compress_paths"].includes(n));
    expect(order).toEqual(["cache_image_data", "show_dropzone_window", "quick_compress_paths"]);
    expect(args(shell, "quick_compress_paths")).toEqual([
      {
        paths: ["/c/1/clipboard.png"],
        settings: {
          mode: "auto",
          quality: 86,
          scale: 100,
          format: "keep",
          stripMetadata: true,
          preventLarger: true,
          exportMode: "same-folder",
          exportSuffix: "-quorvex",
          renameTemplate: "{name}{suffix}",
          targetSizeKb: 0,
        },
      },
    ]);
  });

  it("has a copied image at an address cached from there, from an event, pending at start or from the menu", async () => {
    const dataUrl = "quorvex://localhost/.result/c9";
    const roads: [string, (s: FakeShell) => void, (s: FakeShell) => void][] = [
      ["event", () => {}, (s) => s.emit("clipboard:image", { dataUrl, name: "", type: "image/jpeg" })],
      ["pending", (s) => s.answer("take_pending_clipboard", { kind: "image", dataUrl, name: "", type: "image/jpeg" }), () => {}],
      ["menu", (s) => s.answer("read_clipboard_image", { dataUrl, name: "", type: "image/jpeg" }), (s) => s.emit("tray:action", "optimise_clipboard")],
    ];
    for (const [road, before, send] of roads) {
      const { shell } = await page((s) => {
        before(s);
        s.answer("cache_image_data", "/c/9/clipboard.jpg");
      });
      await deliver(() => send(shell));
      await advance(0);
      const cached = args(shell, "cache_image_data");
      expect(cached.map((a) => a.dataAddress), road).toEqual([dataUrl]);
      expect(cached[0].fileName, road).toMatch(/^clipboard-\d{13}\.jpg$/);
      expect("data" in cached[0], road).toBe(false);
      expect(args(shell, "quick_compress_paths").map((a) => a.paths), road).toEqual([["/c/9/clipboard.jpg"]]);
      await unmountAll();
      removeBridge();
    }
  });

  it("takes the pending item at start as if it had just arrived", async () => {
    const { shell } = await page((s) => s.answer("take_pending_clipboard", { kind: "paths", paths: ["/p/a.png", "/p/b.doc"] }));
    expect(args(shell, "show_dropzone_window")).toHaveLength(1);
    expect(args(shell, "quick_compress_paths").map((a) => a.paths)).toEqual([["/p/a.png"]]);
  });

  const tooLarge = "剪贴板图片无效或超过 128 MB";
  it("shows a copied image's refusal, from an event or pending at start, with the core's text", async () => {
    const roads: [string, (s: FakeShell) => void, (s: FakeShell) => void][] = [
      ["event", () => {}, (s) => s.emit("clipboard:refused", { message: tooLarge })],
      ["pending", (s) => s.answer("take_pending_clipboard", { kind: "refused", message: tooLarge }), () => {}],
    ];
    for (const [road, before, send] of roads) {
      const { shell, container } = await page(before);
      await deliver(() => send(shell));
      await advance(0);
      expect(args(shell, "show_dropzone_window"), road).toHaveLength(1);
      const badge = container.querySelector(".floating-empty-notice .floating-badge");
      expect(text(badge), road).toBe(tooLarge);
      expect(badge?.classList.contains("error"), road).toBe(true);
      expect(args(shell, "quick_compress_paths"), road).toEqual([]);
      await advance(2_400);
      expect(container.querySelector(".floating-empty-notice"), road).toBeNull();
      await unmountAll();
      removeBridge();
    }
  });

  it("leaves a refusal unshown when copied images are not taken", async () => {
    store({ clipboardImageData: false });
    const { shell, container } = await page();
    await deliver(() => shell.emit("clipboard:refused", { message: tooLarge }));
    await advance(0);
    expect(args(shell, "show_dropzone_window")).toEqual([]);
    expect(container.querySelector(".floating-empty-notice")).toBeNull();
  });

  it("compresses copied files only with both switches on", async () => {
    store({ clipboardImageFiles: false });
    const { shell } = await page();
    await deliver(() => shell.emit("clipboard:paths", ["/d/a.png"]));
    await advance(0);
    expect(args(shell, "quick_compress_paths")).toEqual([]);
  });

  it("optimises the clipboard from the menu whatever the switches say", async () => {
    store({ clipboardImageData: false });
    const { shell } = await page((s) => {
      s.answer("read_clipboard_image", { data: pngBase64, name: "a.png", type: "image/png" });
      s.answer("cache_image_data", "/c/2/a.png");
    });
    await deliver(() => shell.emit("tray:action", "optimise_clipboard"));
    await advance(0);
    expect(args(shell, "cache_image_data").map((a) => a.fileName)).toEqual(["a.png"]);
    expect(args(shell, "quick_compress_paths").map((a) => a.paths)).toEqual([["/c/2/a.png"]]);
    expect(args(shell, "show_dropzone_window")).toEqual([]);
  });

  it("halves the saved scale down to 10 and keeps it", async () => {
    store({ preset: { mode: "manual", scale: 15, quality: 70 } });
    const { shell } = await page((s) => s.answer("read_clipboard_paths", ["/d/a.png"]));
    for (let i = 0; i < 2; i++) {
      await deliver(() => shell.emit("tray:action", "downscale_clipboard"));
      await advance(0);
    }
    const sent = args(shell, "quick_compress_paths").map((a) => a.settings);
    expect(sent.map((s) => [s.mode, s.scale, s.quality])).toEqual([
      ["manual", 10, 70],
      ["manual", 10, 70],
    ]);
    expect(stored().preset.scale).toBe(10);
  });

  it("does nothing when the clipboard holds nothing, and ignores other windows' actions", async () => {
    const { shell } = await page();
    const before = shell.log.length;
    await deliver(() => shell.emit("tray:action", "gallery"));
    await deliver(() => shell.emit("tray:action", "preferences_section:about"));
    await deliver(() => shell.emit("tray:action", "upload_current"));
    await advance(0);
    expect(shell.log.slice(before).filter((c) => c.name !== "get_floating_pointer_position")).toEqual([]);
    await deliver(() => shell.emit("tray:action", "optimise_clipboard_aggressive"));
    await advance(0);
    expect(names(shell)).toContain("read_clipboard_paths");
    expect(args(shell, "quick_compress_paths")).toEqual([]);
  });

  it.each([
    [["/d/a.png", "/d/a.png", "/d/b.txt"], [["/d/a.png"]]],
    [["/d/b.txt"], []],
  ])("a drop of %j compresses %j", async (paths, sent) => {
    const { shell, container } = await page();
    await deliver(() => shell.drag({ type: "over" }));
    await advance(0);
    expect(container.querySelector(".floating-drop-surface.active")).not.toBeNull();
    await deliver(() => shell.drag({ type: "drop", paths }));
    await advance(0);
    expect(args(shell, "quick_compress_paths").map((a) => a.paths)).toEqual(sent);
    if (sent.length === 0) expect(container.querySelector(".floating-drop-surface.active")).toBeNull();
  });

  it("compresses picked images and shows a failed pick", async () => {
    const { shell, container } = await page((s) => s.answer("select_images", [{ path: "/d/p.png", name: "p.png", type: "image/png", data: "" }]));
    await click(byLabel(container, "选择本地图片"));
    await advance(0);
    expect(args(shell, "quick_compress_paths").map((a) => a.paths)).toEqual([["/d/p.png"]]);
    shell.reject("select_images", "没有权限");
    await click(byLabel(container, "选择本地图片"));
    await advance(0);
    expect(container.querySelector(".floating-badge")?.textContent).toBe("没有权限");
    await advance(2_400);
    expect(container.querySelector(".floating-badge")?.textContent).not.toBe("没有权限");
  });

  it("marks a failed notice with the cross and never with the success check", async () => {
    const { shell, container } = await page((s) => s.reject("select_images", "没有权限"));
    await click(byLabel(container, "选择本地图片"));
    await advance(0);
    const badge = container.querySelector(".floating-badge")!;
    expect([badge.getAttribute("data-tone"), badge.querySelector("svg")?.getAttribute("data-icon")]).toEqual(["error", "close"]);
    expect(shell.log.some((c) => c.name === "select_images")).toBe(true);
  });

  it("keeps a paused mark while clipboard watching is paused, after any notice has gone", async () => {
    const { shell, container } = await page((s) => s.answer("get_clipboard_monitor_paused", true));
    const mark = () => container.querySelector(".floating-paused-mark");
    expect(mark()?.getAttribute("aria-label")).toBe("剪贴板检测已暂停");
    await advance(5_000);
    expect(mark()).not.toBeNull();
    await deliver(() => shell.emit("clipboard:monitor-paused", false));
    expect(mark()).toBeNull();
    await deliver(() => shell.emit("clipboard:monitor-paused", true));
    expect(mark()).not.toBeNull();
  });
});

describe("list and card", () => {
  const drop = async (shell: FakeShell, paths: string[]) => {
    await deliver(() => shell.drag({ type: "drop", paths }));
    await advance(0);
  };

  it("shows the saving, the sizes and the dimensions, then loads the preview", async () => {
    const { shell, container } = await page((s) =>
      s.answer("quick_compress_paths", [
        outcome("/d/a.png", "/d/a-quorvex.webp", { originalBytes: 750000, outputBytes: 211000, width: 1536, height: 1024 }),
      ]),
    );
    await drop(shell, ["/d/a.png"]);
    const [card] = cards(container);
    expect(card.textContent).toContain("\u221272%");
    expect(card.textContent).toContain("732 KB → 206 KB");
    expect(card.textContent).toContain("1,536 × 1,024");
    expect(card.classList).toContain("done");
    expect(card.classList).toContain("active");
    expect(card.classList).toContain("compact");
    expect(args(shell, "read_images_from_paths")).toEqual([{ paths: ["/d/a-quorvex.webp"], byAddress: true }]);
  });

  it("puts the last finished result of a batch first and shows the failures", async () => {
    const { shell, container } = await page((s) =>
      s.answer("quick_compress_paths", [
        outcome("/d/a.png", "/d/a-q.png"),
        outcome("/d/b.png", null, { error: "boom" }),
        outcome("/d/c.png", "/d/c-q.png"),
      ]),
    );
    await drop(shell, ["/d/a.png", "/d/b.png", "/d/c.png"]);
    const list = cards(container);
    expect(list[0].dataset.resultId).toMatch(/^\/d\/c\.png-/);
    expect(list[0].classList).toContain("active");
    const b = list.find((c) => c.dataset.resultId!.startsWith("/d/b.png-"))!;
    expect(b.classList).toContain("error");
    expect(text(b.querySelector(".result-card-error"))).toBe("boom");
  });

  it.each([
    ["no output and no error", { answer: [outcome("/d/a.png", null)] }, "没有生成压缩结果"],
    ["a failed command", { reject: "批处理失败" }, "批处理失败"],
  ])("%s marks the result", async (_name, how, message) => {
    const { shell, container } = await page((s) =>
      "reject" in how ? s.reject("quick_compress_paths", how.reject) : s.answer("quick_compress_paths", how.answer),
    );
    await drop(shell, ["/d/a.png"]);
    expect(text(cards(container)[0].querySelector(".result-card-error"))).toBe(message);
  });

  it("shows the working state while the compression runs", async () => {
    let finish!: (v: unknown) => void;
    const { shell, container } = await page((s) => s.answerWith("quick_compress_paths", () => new Promise((r) => (finish = r))));
    await drop(shell, ["/d/a.png"]);
    expect(cards(container)[0].textContent).toContain("正在智能选择最优结果…");
    expect(cards(container)[0].querySelector('[role="progressbar"]')).not.toBeNull();
    await act(async () => finish([outcome("/d/a.png", "/d/a-q.png")]));
    expect(cards(container)[0].classList).toContain("done");
  });

  it.each([
    [1000, 1120, "+12%", true],
    [1000, 1000, "0%", false],
  ])("%s → %s shows %s", async (before, after, label, bad) => {
    const { shell, container } = await page((s) =>
      s.answer("quick_compress_paths", [outcome("/d/a.png", "/d/a-q.png", { originalBytes: before, outputBytes: after })]),
    );
    await drop(shell, ["/d/a.png"]);
    const saving = cards(container)[0].querySelector(".result-saving")!;
    expect(text(saving)).toBe(label);
    expect(saving.classList.contains("bad")).toBe(bad);
  });

  const watcherEvent = (n: number) => ({
    type: "success",
    file: `/w/${n}.png`,
    output: `/w/o/${n}-quorvex.webp`,
    originalBytes: 10,
    outputBytes: 5,
    time: 1700000000000 + n,
  });

  it("adds a watcher success without compressing", async () => {
    const { shell, container } = await page();
    await deliver(() => shell.emit("watcher:event", { ...watcherEvent(0), file: "/w/a.png", output: "/w/o/a-quorvex.webp" }));
    await deliver(() => shell.emit("watcher:event", { type: "failure", file: "/w/b.png", error: "x" }));
    await advance(0);
    const list = cards(container);
    expect(list.map((c) => c.dataset.resultId)).toEqual(["watch-1700000000000-/w/o/a-quorvex.webp"]);
    expect(list[0].classList).toContain("done");
    expect(list[0].textContent).toContain("−50%");
    expect(args(shell, "quick_compress_paths")).toEqual([]);
  });

  it("cuts the list to the limit and releases the previews that fell off", async () => {
    const created = vi.spyOn(URL, "createObjectURL");
    const revoked = vi.spyOn(URL, "revokeObjectURL");
    const { shell, container } = await page((s) => {
      s.answerWith("read_images_from_paths", async (a) =>
        (a as { paths: string[] }).paths.map((path) => ({ path, name: "x.png", type: "image/png", data: pngBase64, width: 1, height: 1 })),
      );
      s.answerWith("quick_compress_paths", async (a) =>
        (a as { paths: string[] }).paths.map((p) => outcome(p, p.replace(".png", "-q.png"))),
      );
    });
    for (let n = 1; n <= 4; n++) {
      await deliver(() => shell.emit("watcher:event", watcherEvent(n)));
      await advance(0);
    }
    expect(cards(container)).toHaveLength(4);
    const previews = created.mock.results.map((r) => r.value as string);
    expect(previews).toHaveLength(4);
    await drop(shell, ["/d/a.png", "/d/b.png", "/d/c.png"]);
    expect(cards(container)).toHaveLength(5);
    // The two oldest watcher results (the first two previews) left the list.
    expect(revoked.mock.calls.map((c) => c[0]).sort()).toEqual([previews[0], previews[1]].sort());
    expect(cards(container).map((c) => c.querySelector("img")?.getAttribute("src") ?? null).filter(Boolean)).toHaveLength(5);

    revoked.mockClear();
    await click(cards(container)[0].querySelector('button[aria-label="移除"]'));
    expect(cards(container)).toHaveLength(4);
    expect(revoked).toHaveBeenCalledTimes(1);
    await unmountAll();
    expect(revoked).toHaveBeenCalledTimes(5);
  });

  it("copies the last finished result once, and shows a failed copy", async () => {
    store({ autoCopyDropResults: true });
    const { shell, container } = await page((s) => {
      s.answer("quick_compress_paths", [outcome("/d/a.png", "/d/a-q.png"), outcome("/d/b.png", "/d/b-q.png")]);
      s.reject("copy_image_path", "x");
    });
    await drop(shell, ["/d/a.png", "/d/b.png"]);
    expect(args(shell, "copy_image_path")).toEqual([{ path: "/d/b-q.png", asFile: false }]);
    expect(text(container.querySelector(".floating-badge"))).toBe("压缩已完成，自动复制失败：x");
  });

  it("reads the copy switch again when the copy's turn comes", async () => {
    store({ autoCopyDropResults: true });
    let release!: () => void;
    const { shell } = await page((s) => {
      s.answer("quick_compress_paths", [outcome("/d/a.png", "/d/a-q.png")]);
      s.answerWith("copy_image_path", () => new Promise((r) => (release = () => r(null))));
    });
    await drop(shell, ["/d/a.png"]);
    await drop(shell, ["/d/a.png"]);
    expect(args(shell, "copy_image_path")).toHaveLength(1);
    store({ ...stored(), autoCopyDropResults: false });
    window.dispatchEvent(new StorageEvent("storage", { key: desktopSettingsKey, newValue: localStorage.getItem(desktopSettingsKey) }));
    await act(async () => release());
    await advance(0);
    expect(args(shell, "copy_image_path")).toHaveLength(1);
  });

  it("steps through the results with the page control, wrapping", async () => {
    const { shell, container } = await page((s) =>
      s.answer("quick_compress_paths", [outcome("/d/a.png", "/d/a-q.png"), outcome("/d/b.png", "/d/b-q.png")]),
    );
    await drop(shell, ["/d/a.png", "/d/b.png"]);
    const active = () => cards(container).findIndex((c) => c.classList.contains("active"));
    const pager = (i: number) => cards(container)[i].querySelector<HTMLButtonElement>('button[title="下一张结果"]')!;
    expect(text(pager(0))).toBe("1/2");
    expect(active()).toBe(0);
    await click(pager(0));
    expect(active()).toBe(1);
    await click(pager(1));
    expect(active()).toBe(0);
    await click(cards(container)[1].querySelector('button[aria-label="移除"]'));
    expect(pager(0).disabled).toBe(true);
  });
});

describe("timers", () => {
  const watcherSuccess = { type: "success", file: "/w/a.png", output: "/w/o/a.webp", originalBytes: 10, outputBytes: 5, time: 1 };

  it("hides the window 10 s after a result while the pointer is outside", async () => {
    const { shell } = await page();
    await deliver(() => shell.emit("watcher:event", watcherSuccess));
    await advance(0);
    await advance(9_999);
    expect(args(shell, "hide_current_window")).toEqual([]);
    await advance(1);
    expect(args(shell, "hide_current_window")).toHaveLength(1);
  });

  it("keeps the window while a poll finds the pointer on a card", async () => {
    document.elementFromPoint = () => document.querySelector(".result-card");
    const { shell, container } = await page((s) => s.answer("get_floating_pointer_position", { x: 10, y: 10, focused: true }));
    await deliver(() => shell.emit("watcher:event", watcherSuccess));
    await advance(0);
    await advance(10_000, 100);
    expect(args(shell, "hide_current_window")).toEqual([]);
    const page_ = container.querySelector(".floating-results")!;
    expect(page_.getAttribute("data-pointer-inside")).toBe("true");
    expect(cards(container)[0].getAttribute("data-pointer-inside")).toBe("true");
    expect(cards(container)[0].getAttribute("data-window-focused")).toBe("true");
  });

  it("hides after one second when the delay is 0", async () => {
    store({ autoHideSeconds: 0 });
    const { shell } = await page();
    await deliver(() => shell.emit("watcher:event", watcherSuccess));
    await advance(999);
    expect(args(shell, "hide_current_window")).toEqual([]);
    await advance(1);
    expect(args(shell, "hide_current_window")).toHaveLength(1);
  });

  const collapsedWindow = (s: FakeShell) => s.answer("get_floating_collapsed", true);
  const cleanup = { autoCleanupEnabled: true, filePlacement: "fixed-folder", outputFolder: "/o", autoCleanupAmount: 7, autoCleanupUnit: "days" };

  it.each([
    ["7 days", cleanup, 604_800, 1_800_000],
    ["1 hour", { ...cleanup, autoCleanupAmount: 1, autoCleanupUnit: "hours" }, 3_600, 900_000],
  ])("cleans up outputs older than %s", async (_name, settings, age, period) => {
    store(settings);
    // Collapsed: no pointer polls to run through hours of fake time.
    const { shell } = await page(collapsedWindow);
    const expected = { request: { folder: "/o", suffix: "-quorvex", olderThanSeconds: age } };
    expect(args(shell, "cleanup_optimised_files")).toEqual([expected]);
    await advance(period - 1);
    expect(args(shell, "cleanup_optimised_files")).toHaveLength(1);
    await advance(1);
    expect(args(shell, "cleanup_optimised_files")).toEqual([expected, expected]);
  });

  it("cleans nothing for outputs beside their sources", async () => {
    store({ ...cleanup, filePlacement: "same-folder" });
    const { shell } = await page(collapsedWindow);
    await advance(3_600_000);
    expect(args(shell, "cleanup_optimised_files")).toEqual([]);
  });

  it("remembers the window size once a resize has settled", async () => {
    const { shell } = await page();
    await act(async () => shell.resize(250, 200));
    await advance(219);
    expect(stored()).toBeNull();
    await advance(1);
    expect([stored().floatingWidth, stored().floatingHeight]).toEqual([280, 220]);

    await act(async () => shell.resize(200, 150));
    await advance(500);
    expect([stored().floatingWidth, stored().floatingHeight]).toEqual([280, 220]);

    await act(async () => shell.resize(300, 240));
    await advance(100);
    await act(async () => shell.resize(400, 300));
    await advance(219);
    expect(stored().floatingWidth).toBe(280);
    await advance(1);
    expect([stored().floatingWidth, stored().floatingHeight]).toEqual([400, 300]);
  });

  it("stores nothing for a size below the window's minimum", async () => {
    const { shell } = await page();
    await act(async () => shell.resize(200, 150));
    await advance(1_000);
    expect(stored()).toBeNull();
  });

  it("never has two pointer polls outstanding, and answers the requests made meanwhile with one", async () => {
    let outstanding = 0;
    let most = 0;
    const { shell, container } = await page((s) =>
      s.answerWith("get_floating_pointer_position", () => {
        outstanding++;
        most = Math.max(most, outstanding);
        return new Promise((r) =>
          setTimeout(() => {
            outstanding--;
            r(null);
          }, 250),
        );
      }),
    );
    const root = container.querySelector(".floating-results")!;
    // The mount's poll is still out: ten requests while it waits.
    for (let i = 0; i < 5; i++) {
      await fire(root, new Event("pointerenter"));
      await fire(window, new Event("focus"));
    }
    await advance(9_999, 50);
    expect(args(shell, "get_floating_pointer_position")).toHaveLength(2);
    expect(most).toBe(1);
  });

  it("asks nothing while the pointer rests, with click-through off or on", async () => {
    for (const floatingClickThrough of [false, true]) {
      store({ floatingClickThrough });
      const { shell } = await page();
      await deliver(() => shell.emit("watcher:event", watcherSuccess));
      await advance(0);
      const asked = args(shell, "get_floating_pointer_position").length;
      await advance(10_000, 500);
      expect(args(shell, "get_floating_pointer_position")).toHaveLength(asked);
      await unmountAll();
      removeBridge();
    }
  });

  it("asks where the pointer is each time the core tells of a move, and marks the card under it", async () => {
    let at: { x: number; y: number } | null = null;
    document.elementFromPoint = () => (at ? document.querySelector(".result-card") : document.body);
    const { shell, container } = await page((s) =>
      s.answerWith("get_floating_pointer_position", async () => (at ? { ...at, focused: false } : null)),
    );
    await deliver(() => shell.emit("watcher:event", watcherSuccess));
    await advance(0);
    const root = container.querySelector(".floating-results")!;
    const asked = () => args(shell, "get_floating_pointer_position").length;
    const before = asked();
    at = { x: 20, y: 20 };
    await deliver(() => shell.emit("floating:pointer", null));
    await advance(0);
    expect(asked()).toBe(before + 1);
    expect(cards(container)[0].getAttribute("data-pointer-inside")).toBe("true");
    expect(root.getAttribute("data-window-focused")).toBe("false");
    at = null;
    await deliver(() => shell.emit("floating:pointer", null));
    await advance(0);
    expect(asked()).toBe(before + 2);
    expect(cards(container)[0].getAttribute("data-pointer-inside")).toBe("false");
    await advance(1_000);
    expect(asked()).toBe(before + 2);
  });

  it.each([
    ["weekly, checked a day ago", "weekly", 1, false],
    ["weekly, checked 8 days ago", "weekly", 8, true],
    ["never", "never", 400, false],
  ])("update check: %s", async (_name, frequency, daysAgo, due) => {
    store({ updateCheckFrequency: frequency });
    const last = String(Date.now() - daysAgo * 86_400_000);
    localStorage.setItem(lastUpdateCheckKey, last);
    const { shell } = await page();
    await advance(0);
    expect(args(shell, "check_for_updates")).toHaveLength(due ? 1 : 0);
    expect(localStorage.getItem(lastUpdateCheckKey) !== last).toBe(due);
  });

  it("offers an available update on the badge, which opens the preferences", async () => {
    const { shell, container } = await page((s) =>
      s.answer("check_for_updates", { available: true, latestVersion: "2.3.0", currentVersion: "2.2.4" }),
    );
    await advance(0);
    const badge = container.querySelector<HTMLButtonElement>(".floating-badge")!;
    expect(text(badge)).toBe("发现 Quorvex 2.3.0");
    await click(badge);
    expect(args(shell, "show_preferences_window")).toEqual([{ section: "about" }]);
    expect(localStorage.getItem("quorvex.preferences.requested-section")).toBe("about");
    expect(args(shell, "check_for_updates")).toHaveLength(1);
  });
});

describe("collapse, icon and click-through", () => {
  const pointer = (type: string, x: number, y = 0, buttons = 1) =>
    new PointerEvent(type, { bubbles: true, cancelable: true, button: 0, buttons, isPrimary: true, screenX: x, screenY: y, pointerId: 1 });

  async function press(icon: Element, moves: [number, number][]) {
    await fire(icon, pointer("pointerdown", 100, 100));
    for (const [x, y] of moves) await fire(icon, pointer("pointermove", 100 + x, 100 + y));
    const [x, y] = moves[moves.length - 1];
    await fire(icon, pointer("pointerup", 100 + x, 100 + y, 0));
    await click(icon);
    await advance(0);
  }

  it("collapses and reports both controls gone", async () => {
    const { shell, container } = await page();
    await click(byLabel(container, "折叠为小图标"));
    await advance(0);
    expect(args(shell, "set_floating_collapsed")).toEqual([{ collapsed: true }]);
    const gone = args(shell, "set_floating_toggle_region").filter((a) => a.region === null);
    expect(gone.map((a) => a.control).sort()).toEqual(["click-through", "collapse"]);
    expect(byLabel(container, "展开悬浮窗")).toBeTruthy();
  });

  it("stays expanded and says so when collapsing fails", async () => {
    const { shell, container } = await page((s) => s.reject("set_floating_collapsed", "窗口不可用"));
    await click(byLabel(container, "折叠为小图标"));
    await advance(0);
    expect(container.querySelector(".floating-badge")?.textContent).toBe("窗口不可用");
    expect(container.querySelector('button[aria-label="展开悬浮窗"]')).toBeNull();
    expect(args(shell, "set_floating_toggle_region").filter((a) => a.region === null)).toEqual([]);
  });

  it("expands on a press that moved less than 5 px", async () => {
    const { shell, container } = await page((s) => s.answer("get_floating_collapsed", true));
    await press(byLabel(container, "展开悬浮窗"), [[4, 0]]);
    expect(args(shell, "set_floating_collapsed")).toEqual([{ collapsed: false }]);
    expect(args(shell, "move_floating_icon")).toEqual([]);
  });

  it("moves the icon by the whole drag and does not expand", async () => {
    const { shell, container } = await page((s) => s.answer("get_floating_collapsed", true));
    await press(byLabel(container, "展开悬浮窗"), [
      [3, 0],
      [6, 0],
    ]);
    const moves = args(shell, "move_floating_icon");
    expect(moves.reduce((sum, m) => [sum[0] + m.deltaX, sum[1] + m.deltaY], [0, 0])).toEqual([6, 0]);
    expect(args(shell, "set_floating_collapsed")).toEqual([]);
  });

  it("coalesces moves while one is on its way", async () => {
    let answer!: () => void;
    const { shell, container } = await page((s) => {
      s.answer("get_floating_collapsed", true);
      s.answerWith("move_floating_icon", () => new Promise((r) => (answer = () => r(null))));
    });
    const icon = byLabel(container, "展开悬浮窗");
    await fire(icon, pointer("pointerdown", 100, 100));
    for (const x of [10, 12, 15, 20]) await fire(icon, pointer("pointermove", 100 + x, 100));
    expect(args(shell, "move_floating_icon")).toEqual([{ deltaX: 10, deltaY: 0 }]);
    await act(async () => answer());
    expect(args(shell, "move_floating_icon")).toEqual([
      { deltaX: 10, deltaY: 0 },
      { deltaX: 10, deltaY: 0 },
    ]);
  });

  it("logs a failed icon move", async () => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    const { container } = await page((s) => {
      s.answer("get_floating_collapsed", true);
      s.reject("move_floating_icon", "gone");
    });
    await press(byLabel(container, "展开悬浮窗"), [[8, 0]]);
    expect(logged).toHaveBeenCalledWith("Could not move the floating icon", "gone");
  });

  it("tells the core before storing click-through", async () => {
    const seen: unknown[] = [];
    const { shell, container } = await page((s) =>
      s.answerWith("configure_floating_behavior", async () => {
        seen.push(stored()?.floatingClickThrough);
        return null;
      }),
    );
    await click(byLabel(container, "开启鼠标穿透"));
    await advance(0);
    const calls = args(shell, "configure_floating_behavior");
    const first = calls.findIndex((a) => a.clickThrough === true);
    expect(calls[first]).toEqual({ corner: "bottom-right", clickThrough: true });
    expect(seen[first]).toBeUndefined();
    expect(stored().floatingClickThrough).toBe(true);
    expect(byLabel(container, "选择本地图片").disabled).toBe(true);
    expect(byLabel(container, "关闭鼠标穿透").getAttribute("aria-pressed")).toBe("true");
    expect(container.querySelector(".floating-results")?.getAttribute("data-click-through")).toBe("true");
  });

  it("keeps click-through off when the core refuses it", async () => {
    const { container } = await page((s) => s.reject("configure_floating_behavior", "boom"));
    await click(byLabel(container, "开启鼠标穿透"));
    await advance(0);
    expect(stored()).toBeNull();
    expect(text(container.querySelector(".floating-badge"))).toBe("boom");
    expect(byLabel(container, "选择本地图片").disabled).toBe(false);
  });
});

describe("settings and appearance", () => {
  const watcherResult = (n: number) => ({ type: "success", file: `/w/${n}.png`, output: `/w/o/${n}.webp`, originalBytes: 10, outputBytes: 5, time: n });
  const fromAnotherWindow = async (settings: object) => {
    store({ ...(stored() ?? {}), ...settings });
    await act(async () => {
      window.dispatchEvent(new StorageEvent("storage", { key: desktopSettingsKey, newValue: localStorage.getItem(desktopSettingsKey) }));
    });
  };

  it("follows a change made in another window", async () => {
    const { shell, container } = await page();
    await fromAnotherWindow({ language: "en", floatingClickThrough: true });
    expect(container.textContent).toContain("Drop to optimise");
    expect(args(shell, "configure_floating_behavior").at(-1)).toEqual({ corner: "bottom-right", clickThrough: true });
  });

  it("cuts the list when the limit shrinks", async () => {
    const { shell, container } = await page();
    for (let n = 1; n <= 3; n++) await deliver(() => shell.emit("watcher:event", watcherResult(n)));
    await advance(0);
    expect(cards(container)).toHaveLength(3);
    await fromAnotherWindow({ floatingMaxResults: 1 });
    await advance(0);
    expect(cards(container).map((c) => c.dataset.resultId)).toEqual(["watch-3-/w/o/3.webp"]);
  });

  it("does not hide while a card is interacting", async () => {
    const { shell, container } = await page();
    await deliver(() => shell.emit("watcher:event", watcherResult(1)));
    await advance(0);
    const content = cards(container)[0].querySelector(".result-card-content")!;
    await act(async () => content.setAttribute("data-interacting", "true"));
    await advance(20_000, 1_000);
    expect(args(shell, "hide_current_window")).toEqual([]);
    await act(async () => content.removeAttribute("data-interacting"));
    await advance(10_000);
    expect(args(shell, "hide_current_window")).toHaveLength(1);
  });

  it("marks the theme and palette, following the system scheme live", async () => {
    const listeners = new Set<() => void>();
    let dark = false;
    window.matchMedia = ((query: string) => ({
      get matches() {
        return query.includes("dark") && dark;
      },
      addEventListener: (_: string, l: () => void) => listeners.add(l),
      removeEventListener: (_: string, l: () => void) => listeners.delete(l),
    })) as unknown as typeof window.matchMedia;
    try {
      store({ colorTheme: "violet" });
      await page();
      const root = document.documentElement;
      expect([root.dataset.theme, root.dataset.palette, root.style.colorScheme]).toEqual(["light", "violet", "light"]);
      dark = true;
      await act(async () => listeners.forEach((l) => l()));
      expect(root.dataset.theme).toBe("dark");
      await fromAnotherWindow({ appearance: "light" });
      expect([root.dataset.theme, root.style.colorScheme]).toEqual(["light", "light"]);
    } finally {
      delete (window as { matchMedia?: unknown }).matchMedia;
    }
  });
});
