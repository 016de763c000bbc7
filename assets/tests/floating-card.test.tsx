import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { manualQualitySettings } from "../floating-editor-model/floating-editor-model";
import { menuFocusIndex, rowActions } from "../tarvo-desktop-app/card-actions";
import { coverFolder } from "../tarvo-desktop-app/cover-render";
import {
  isAnimatedInput,
  watermarkFont,
  watermarkFontSize,
  watermarkOverrides,
  watermarkPoints,
  watermarkStep,
} from "../tarvo-desktop-app/saved-watermark";
import { ResultCard } from "../tarvo-desktop-app/result-card";
import type { FloatingResultItem } from "../tarvo-desktop-app/result-list";
import { QuorvexDesktopApp } from "../tarvo-desktop-app/tarvo-desktop-app";
import { desktopSettingsKey, loadDesktopSettings } from "../tarvo-store/tarvo-store";
import { FakeShell } from "./fake-shell";
import { installBridge, removeBridge } from "./font-stubs";
import { click, fire, mount, unmountAll } from "./render";

// The cover's timeout runs 30 s of the fake clock with the page's pointer polls.
vi.setConfig({ testTimeout: 60_000 });

const first = {
  source: "/d/a.png",
  output: "/d/a-quorvex.webp",
  originalBytes: 750000,
  outputBytes: 211000,
  width: 1536,
  height: 1024,
  keptOriginal: false,
  error: null,
};

async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

const args = (shell: FakeShell, name: string) => shell.log.filter((c) => c.name === name).map((c) => JSON.parse(c.args));

type Reencode = (paths: string[], settings: Record<string, unknown>, n: number) => unknown;

// Re-encodings answer "/d/r{n}.{ext}" at the scaled size of the path they were given.
const reencoded: Reencode = (paths, settings, n) => {
  const format = String(settings.format);
  const ext = format === "keep" ? "webp" : format.replace("image/", "");
  return [{ source: paths[0], output: `/d/r${n}.${ext}`, originalBytes: 211000, outputBytes: 100000 - n, width: 0, height: 0, keptOriginal: false, error: null }];
};

// A page holding one done result of "/d/a.png"; `script` answers before the drop.
async function page(options: { script?: (shell: FakeShell) => void; firstOutcome?: object; reencode?: Reencode; settings?: object } = {}) {
  const shell = new FakeShell("dropzone");
  if (options.settings) localStorage.setItem(desktopSettingsKey, JSON.stringify(options.settings));
  let n = 0;
  const sizes = new Map<string, [number, number]>([["/d/a.png", [1536, 1024]]]);
  shell.answerWith("quick_compress_paths", async (a) => {
    const { paths, settings } = a as { paths: string[]; settings: Record<string, unknown> };
    if (n++ === 0) {
      const o = { ...first, ...options.firstOutcome };
      sizes.set(o.output, [o.width, o.height]);
      return [o];
    }
    const answer = (options.reencode ?? reencoded)(paths, settings, n - 1) as Record<string, unknown>[];
    const [w, h] = sizes.get(paths[0]) ?? [100, 100];
    const scale = Number(settings.scale) / 100;
    for (const o of answer) {
      if (o.output && o.width === 0) {
        o.width = Math.round(w * scale);
        o.height = Math.round(h * scale);
      }
      if (typeof o.output === "string") sizes.set(o.output, [o.width as number, o.height as number]);
    }
    return answer;
  });
  options.script?.(shell);
  installBridge(shell);
  const m = await mount(<QuorvexDesktopApp />);
  await advance(0);
  await act(async () => shell.drag({ type: "drop", paths: ["/d/a.png"] }));
  await advance(0);
  const container = m.container;
  return { shell, container, card: () => container.querySelector<HTMLElement>("article.result-card")! };
}

const button = (root: ParentNode, title: string) => {
  const found = [...root.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.title === title || b.getAttribute("aria-label") === title || b.textContent === title);
  if (!found) throw new Error(`no button "${title}"`);
  return found;
};
const rowTitles = (root: ParentNode) => [...root.querySelectorAll<HTMLButtonElement>(".result-card-actions button")].map((b) => b.title);
const menuItems = (root: ParentNode) => [...root.querySelectorAll<HTMLButtonElement>('[role="menu"] [role="menuitem"]')];
const menuItem = (root: ParentNode, label: string) => {
  const found = menuItems(root).find((b) => b.textContent === label);
  if (!found) throw new Error(`no menu item "${label}"`);
  return found;
};
async function openMenu(root: ParentNode) {
  if (!root.querySelector('[role="menu"]')) await click(button(root, "更多操作"));
  return root.querySelector<HTMLElement>('[role="menu"]')!;
}
async function menuClick(root: ParentNode, label: string) {
  await openMenu(root);
  await click(menuItem(root, label));
  await advance(0);
}
const qcp = (shell: FakeShell) => args(shell, "quick_compress_paths");
const lastQcp = (shell: FakeShell) => qcp(shell)[qcp(shell).length - 1];

beforeEach(() => {
  localStorage.clear();
  vi.useFakeTimers();
});

afterEach(async () => {
  await unmountAll();
  removeBridge();
  vi.useRealTimers();
  vi.restoreAllMocks();
  document.querySelectorAll("iframe").forEach((f) => f.remove());
});

describe("action row and menu", () => {
  it("splits a configured list: duplicates dropped before the first six are taken", () => {
    const ids = (list: string[]) => rowActions(list).map((a) => a.id);
    expect(ids(["upload", "upload", "copy", "reveal", "gallery", "preview", "cover", "watermark"])).toEqual([
      "upload", "copy", "reveal", "gallery", "preview", "cover",
    ]);
    expect(ids(["nonsense", "undo", "undo"])).toEqual(["undo"]);
    // The store cuts its list to six before any de-duplication.
    localStorage.setItem(desktopSettingsKey, JSON.stringify({ floatingActions: ["upload", "upload", "copy", "reveal", "gallery", "preview", "cover", "watermark"] }));
    expect(loadDesktopSettings().floatingActions).toEqual(["upload", "upload", "copy", "reveal", "gallery", "preview"]);
  });

  it.each([
    ["ArrowDown", 3, [true, false, true, true], 0],
    ["ArrowDown", 0, [true, false, true, true], 2],
    ["ArrowUp", 0, [true, false, true, true], 3],
    ["ArrowUp", 2, [true, false, true, true], 0],
    ["Home", 3, [false, true, true, false], 1],
    ["End", 1, [false, true, true, false], 2],
    ["ArrowDown", -1, [false, true, false], 1],
    ["Tab", 1, [true, true], -1],
    ["ArrowDown", 0, [false, false], -1],
  ])("menu key %s from %i over %j goes to %i", (key, from, enabled, to) => {
    expect(menuFocusIndex(key, from, enabled)).toBe(to);
  });

  it("shows the default row and puts the rest in the menu in table order", async () => {
    const { container } = await page();
    expect(rowTitles(container)).toEqual(["再缩小一半", "撤销上一次处理", "调整压缩质量", "复制压缩文件（保留格式和大小）", "上传图床并复制链接", "保存副本"]);
    const menu = await openMenu(container);
    expect(menu.getAttribute("aria-label")).toBe("结果操作");
    expect(menuItems(container).map((b) => b.textContent)).toEqual(["保存副本…", "剪贴板检测开关", "自动封面", "水印", "兼容复制", "预览", "定位", "图库"]);
    expect(button(container, "撤销上一次处理").disabled).toBe(true);
  });

  it("shows a raw list's six distinct actions, the others in the menu", async () => {
    const bridge = installBridge(new FakeShell("dropzone"));
    const raw = ["upload", "upload", "copy", "reveal", "gallery", "preview", "cover", "watermark"];
    const result: FloatingResultItem = {
      id: "r", source: "/d/a.png", originalSource: "/d/a.png", output: "/d/a-quorvex.webp", keptOriginal: false,
      smartCompression: true, formatChoice: "auto", status: "done", history: [],
    };
    const { container } = await mount(
      <ResultCard
        result={result}
        api={bridge}
        settings={{ ...loadDesktopSettings(), floatingActions: raw }}
        active
        mayDragWindow={false}
        notify={() => {}}
        onSelect={() => {}}
        onRemove={() => {}}
        onCover={() => {}}
        onProcess={() => {}}
      />,
    );
    expect(rowTitles(container)).toEqual([
      "上传图床并复制链接", "兼容复制（用于不支持 WebP 粘贴的软件）", "在文件夹中显示", "打开图库", "在新窗口预览", "按封面预设生成并压缩",
    ]);
    await openMenu(container);
    expect(menuItems(container).map((b) => b.textContent)).toEqual(["保存副本…", "剪贴板检测开关", "压缩质量", "保存副本", "减半", "水印", "撤销", "复制压缩文件"]);
  });

  it("offers nothing but the clipboard switch on an error result", async () => {
    const { container } = await page({ firstOutcome: { output: null, error: "broken" } });
    expect(container.textContent).toContain("broken");
    expect(container.querySelector(".result-card-actions")).toBeNull();
    await openMenu(container);
    const enabled = menuItems(container).filter((b) => !b.disabled).map((b) => b.textContent);
    expect(enabled).toEqual(["剪贴板检测开关"]);
    expect(button(container, "WEBP").disabled).toBe(true);
  });

  it("moves through the menu by keys, closes on Escape and opens on a right click", async () => {
    const { container, card } = await page();
    const menu = await openMenu(container);
    const items = menuItems(container).filter((b) => !b.disabled);
    expect(document.activeElement).toBe(items[0]);
    items[items.length - 1].focus();
    await fire(menu, new KeyboardEvent("keydown", { key: "ArrowDown", bubbles: true }));
    expect(document.activeElement).toBe(items[0]);
    await fire(menu, new KeyboardEvent("keydown", { key: "End", bubbles: true }));
    expect(document.activeElement).toBe(items[items.length - 1]);
    expect(card().querySelector(".result-card-content")!.getAttribute("data-interacting")).toBe("true");
    await fire(document.activeElement!, new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    expect(container.querySelector('[role="menu"]')).toBeNull();
    expect(document.activeElement).toBe(button(container, "更多操作"));
    await fire(card(), new MouseEvent("contextmenu", { bubbles: true, cancelable: true }));
    expect(container.querySelector('[role="menu"]')).not.toBeNull();
    // A press outside the card closes it.
    await fire(document.body, new Event("pointerdown", { bubbles: true }));
    expect(container.querySelector('[role="menu"]')).toBeNull();
  });
});

const manual = (over: object) => ({
  mode: "manual", quality: 86, scale: 100, format: "keep", stripMetadata: true, preventLarger: false,
  exportMode: "same-folder", exportSuffix: "-quorvex", renameTemplate: "{name}{suffix}", targetSizeKb: 0, ...over,
});
const summary = (root: ParentNode) => root.querySelector(".result-card-summary")?.textContent ?? "";

describe("re-encodings", () => {
  it("halves twice from the last output, and undoes back to the first compression", async () => {
    const { shell, container } = await page();
    await click(button(container, "再缩小一半"));
    await advance(0);
    await click(button(container, "再缩小一半"));
    await advance(0);
    const calls = qcp(shell);
    expect(calls[1].paths).toEqual(["/d/a-quorvex.webp"]);
    expect(calls[2].paths).toEqual(["/d/r1.webp"]);
    expect(calls[2].settings).toEqual(manual({ scale: 50 }));
    expect(summary(container)).toContain("384 × 256");
    await click(button(container, "撤销上一次处理"));
    expect(summary(container)).toContain("768 × 512");
    await click(button(container, "撤销上一次处理"));
    expect(summary(container)).toContain("732 KB → 206 KB");
    expect(summary(container)).toMatch(/1,?536 × 1,?024/);
    expect(button(container, "撤销上一次处理").disabled).toBe(true);
    expect(container.textContent).toContain("已撤销上一次处理");
  });

  it.each([
    ["WEBP", false, { mode: "manual", format: "image/webp", scale: 100, preventLarger: false, quality: 86 }, "/d/a.png"],
    ["JPEG", true, { mode: "manual", format: "image/jpeg", scale: 100, preventLarger: false }, "/d/r1.webp"],
    ["Auto", false, { mode: "auto", format: "keep", preventLarger: true, scale: 100 }, "/d/a.png"],
  ])("the format bar's %s (after a half size: %s) re-encodes at once", async (label, halved, settings, path) => {
    const { shell, container } = await page();
    if (halved) {
      await click(button(container, "再缩小一半"));
      await advance(0);
    }
    await click(button(container, label));
    await advance(0);
    expect(lastQcp(shell).paths).toEqual([path]);
    expect(lastQcp(shell).settings).toMatchObject(settings);
  });

  it("changes the format inside the quality editor only on apply, and keeps the chosen quality", async () => {
    const { shell, container } = await page();
    await click(button(container, "调整压缩质量"));
    expect(container.textContent).toContain("调整编码质量，体积以处理结果为准。");
    const slider = container.querySelector<HTMLInputElement>('input[aria-label="编码质量"]')!;
    expect(document.activeElement).toBe(slider);
    expect(container.querySelector(".content-editor-note, .result-card-title")?.textContent).toBe("压缩质量");
    await click(button(container, "WEBP"));
    await advance(0);
    expect(qcp(shell)).toHaveLength(1);
    expect(button(container, "WEBP").getAttribute("aria-pressed")).toBe("true");
    await act(async () => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(slider, "62");
      slider.dispatchEvent(new Event("input", { bubbles: true }));
    });
    expect(container.querySelector(".quality-editor output")?.textContent).toBe("62%");
    await click(button(container, "应用"));
    await advance(0);
    expect(lastQcp(shell).paths).toEqual(["/d/a-quorvex.webp"]);
    expect(lastQcp(shell).settings).toMatchObject({ mode: "manual", quality: 62, format: "image/webp", scale: 100, preventLarger: false });
    expect(container.querySelector(".quality-editor")).toBeNull();
    await click(button(container, "调整压缩质量"));
    expect(container.querySelector(".quality-editor output")?.textContent).toBe("62%");
    await click(button(container, "取消"));
    expect(container.querySelector(".quality-editor")).toBeNull();
    expect(document.activeElement).toBe(button(container, "更多操作"));
  });

  it("shows a failed re-encoding's text, and undo brings back the state before it", async () => {
    const { container } = await page({
      reencode: (paths, settings, n) => (n === 2 ? [{ source: paths[0], output: null, error: "bad" }] : reencoded(paths, settings, n)),
    });
    await click(button(container, "再缩小一半"));
    await advance(0);
    await click(button(container, "PNG"));
    await advance(0);
    expect(container.querySelector(".result-card-error")?.textContent).toBe("bad");
    await menuClick(container, "撤销");
    expect(container.querySelector(".result-card-error")).toBeNull();
    expect(summary(container)).toContain("732 KB → 206 KB");
  });
});

describe("crop and save", () => {
  it("processes the crop window's file with the editor's settings; a cancel sends nothing", async () => {
    const { shell, container } = await page({ script: (s) => s.answer("open_crop_editor", "/d/a-quorvex-edited.png") });
    await click(button(container, "打开裁切编辑器"));
    await advance(0);
    expect(button(container, "打开裁切编辑器").title).toBe("裁切与尺寸（独立窗口）");
    expect(args(shell, "open_crop_editor")).toEqual([{ path: "/d/a-quorvex.webp" }]);
    expect(lastQcp(shell).paths).toEqual(["/d/a-quorvex-edited.png"]);
    const editor = manualQualitySettings(86, "keep");
    expect(lastQcp(shell).settings).toMatchObject({ ...editor, format: "keep" });
    shell.answer("open_crop_editor", null);
    await click(button(container, "打开裁切编辑器"));
    await advance(0);
    expect(qcp(shell)).toHaveLength(2);
  });

  it("saves a copy into the chosen folder; a cancelled pick leaves the menu open", async () => {
    const { shell, container } = await page({ script: (s) => s.answer("select_folder", null) });
    await menuClick(container, "保存副本…");
    expect(args(shell, "select_folder")).toEqual([{ kind: "export" }]);
    expect(args(shell, "save_floating_result")).toEqual([]);
    expect(container.querySelector('[role="menu"]')).not.toBeNull();
    shell.answer("select_folder", "/out");
    shell.answer("save_floating_result", "/out/a-quorvex.webp");
    await click(menuItem(container, "保存副本…"));
    await advance(0);
    expect(args(shell, "save_floating_result")).toEqual([{ path: "/d/a-quorvex.webp", folder: "/out" }]);
    expect(container.textContent).toContain("已保存副本：/out/a-quorvex.webp");
    expect(container.querySelector('[role="menu"]')).toBeNull();
  });
});

describe("other actions", () => {
  it.each([
    ["复制压缩文件", "copy_image_path", { path: "/d/a-quorvex.webp", asFile: true }, "已复制压缩文件"],
    ["兼容复制", "copy_image_path", { path: "/d/a-quorvex.webp", asFile: false }, "复制成功"],
    ["预览", "open_image", { path: "/d/a-quorvex.webp" }, "已打开预览"],
    ["定位", "reveal_path", { path: "/d/a-quorvex.webp" }, "已在文件夹中定位"],
    ["图库", "show_gallery_window", {}, "已打开图库"],
  ])("%s sends %s and says so", async (label, command, sent, notice) => {
    const raw = ["downscale", "undo", "quality", "upload", "save"];
    const { shell, container } = await page({ settings: { floatingActions: raw } });
    await menuClick(container, label);
    expect(args(shell, command)).toEqual([sent]);
    expect(container.textContent).toContain(notice);
  });

  it.each([
    ["兼容复制", "copy_image_path", "复制失败：x"],
    ["预览", "open_image", "x"],
  ])("a failing %s shows its text", async (label, command, notice) => {
    const { container } = await page({ script: (s) => s.reject(command, "x") });
    await menuClick(container, label);
    expect(container.querySelector(".floating-badge.error")?.textContent).toContain(notice);
  });

  it("pauses and resumes the clipboard monitor with the core's answer", async () => {
    const { shell, container } = await page({
      script: (s) => s.answerWith("set_clipboard_monitor_paused", async (a) => (a as { paused: boolean }).paused),
    });
    await menuClick(container, "剪贴板检测开关");
    expect(args(shell, "set_clipboard_monitor_paused")).toEqual([{ paused: true }]);
    expect(container.textContent).toContain("已临时关闭剪贴板检测");
    await openMenu(container);
    expect(menuItem(container, "剪贴板检测开关").getAttribute("aria-pressed")).toBe("true");
    await click(menuItem(container, "剪贴板检测开关"));
    await advance(0);
    expect(args(shell, "set_clipboard_monitor_paused")).toEqual([{ paused: true }, { paused: false }]);
    expect(container.textContent).toContain("已恢复剪贴板检测");
  });

  it("titles the switch by the pause flag in the row", async () => {
    const { container } = await page({
      settings: { floatingActions: ["clipboard-monitor"] },
      script: (s) => s.answerWith("set_clipboard_monitor_paused", async (a) => (a as { paused: boolean }).paused),
    });
    await click(button(container, "临时关闭剪贴板检测"));
    await advance(0);
    const toggle = button(container, "恢复剪贴板检测");
    expect(toggle.getAttribute("aria-pressed")).toBe("true");
  });

  it("runs one action per card at a time", async () => {
    const { shell, container } = await page({ script: (s) => s.answerWith("copy_image_path", () => new Promise(() => {})) });
    await click(button(container, "复制压缩文件（保留格式和大小）"));
    await advance(0);
    const before = shell.log.length;
    await click(button(container, "保存副本"));
    await click(button(container, "再缩小一半"));
    await menuClick(container, "预览");
    await advance(0);
    expect(shell.log.slice(before).filter((c) => c.name !== "get_floating_pointer_position" && c.name !== "set_floating_toggle_region")).toEqual([]);
    expect(container.querySelector(".result-card-content")!.getAttribute("data-interacting")).toBe("true");
  });
});

const webdav = {
  provider: "webdav", endpoint: "https://dav.example", bucket: "", region: "auto", accessKey: "", username: "me",
  port: 22, remotePath: "quorvex", publicBaseUrl: "https://x", keyPath: "", pathStyle: true, secret: "s3cr3t",
};

describe("upload", () => {
  it("asks for a profile first and opens the preferences", async () => {
    const { shell, container } = await page({ script: (s) => s.answer("load_upload_profile", null) });
    await click(button(container, "上传图床并复制链接"));
    await advance(0);
    expect(container.textContent).toContain("请先在设置中保存图床配置");
    expect(args(shell, "show_preferences_window")).toEqual([{}]);
    expect(args(shell, "upload_image")).toEqual([]);
  });

  it("uploads the output with the saved profile and copies the link", async () => {
    const spies = (["log", "info", "warn", "error", "debug"] as const).map((k) => vi.spyOn(console, k));
    const { shell, container } = await page({
      script: (s) => {
        s.answer("load_upload_profile", webdav);
        s.answer("read_images_from_paths", [{ path: "/d/a-quorvex.webp", name: "a-quorvex.webp", type: "image/webp", data: "AQID" }]);
        s.answer("upload_image", { url: "https://x/y.webp" });
      },
    });
    await click(button(container, "上传图床并复制链接"));
    await advance(0);
    expect(args(shell, "upload_image")).toEqual([{ payload: { ...webdav, fileName: "a-quorvex.webp", mimeType: "image/webp", data: [1, 2, 3] } }]);
    expect(args(shell, "copy_text")).toEqual([{ text: "https://x/y.webp" }]);
    expect(container.textContent).toContain("图床链接已复制");
    shell.reject("upload_image", "HTTP 403 Forbidden");
    await advance(5_000);
    await click(button(container, "上传图床并复制链接"));
    await advance(0);
    expect(container.textContent).toContain("HTTP 403 Forbidden");
    expect(container.textContent).not.toContain("s3cr3t");
    for (const spy of spies) expect(JSON.stringify(spy.mock.calls)).not.toContain("s3cr3t");
  });

  it("uploads the selected result from the tray", async () => {
    const { shell } = await page({
      script: (s) => {
        s.answer("load_upload_profile", webdav);
        s.answer("read_images_from_paths", [{ path: "/d/a-quorvex.webp", name: "a-quorvex.webp", type: "image/webp", data: "AQID" }]);
        s.answer("upload_image", { url: "https://x/y.webp" });
      },
    });
    await act(async () => shell.emit("tray:action", "upload_current"));
    await advance(0);
    expect(args(shell, "upload_image")).toHaveLength(1);
    expect(args(shell, "copy_text")).toEqual([{ text: "https://x/y.webp" }]);
  });
});

describe("watermark grid", () => {
  it.each([
    // width, height, fontScale, expected size
    [1000, 500, 4.5, 23],
    [100, 100, 4.5, 8],
    [2000, 3000, 10, 200],
  ])("a %i × %i image at scale %d draws %ipx text", (w, h, scale, size) => {
    expect(watermarkFontSize(w, h, scale)).toBe(size);
  });

  it.each([
    // size, text width, density, step
    [20, 100, 55, 100 * (0.7 + 45 / 25)],
    [20, 10, 100, 32], // the cell is at least 2s (40 × 0.7 = 28), the step at least 1.6s
    [20, 10, 0, 40 * 4.7],
  ])("size %i with text %i at density %i steps by %d", (size, width, density, step) => {
    expect(watermarkStep(size, width, density)).toBeCloseTo(step);
  });

  it("covers ±1.5 times the image around the centre", () => {
    const points = watermarkPoints(100, 40, 50);
    const xs = [...new Set(points.map((p) => p.x))];
    const ys = [...new Set(points.map((p) => p.y))];
    expect(xs).toEqual([-150, -100, -50, 0, 50, 100, 150]);
    expect(ys).toEqual([-60, -10, 40]);
    expect(points).toHaveLength(21);
  });

  it("quotes the family, escaped", () => {
    expect(watermarkFont(12, 'My "Font"')).toBe('700 12px "My \\"Font\\"", sans-serif');
  });

  const anim = new Uint8Array(20);
  anim.set([0x41, 0x4e, 0x49, 0x4d], 12);
  const early = new Uint8Array(20);
  early.set([0x41, 0x4e, 0x49, 0x4d], 8);
  it.each([
    ["image/gif", "/d/x.png", new Uint8Array(4), true],
    ["image/png", "/d/X.GIF", new Uint8Array(4), true],
    ["image/webp", "/d/x.webp", anim, true],
    ["image/webp", "/d/x.webp", early, false],
    ["image/png", "/d/x.png", anim, false],
  ])("%s %s is animated: %s", (type, path, bytes, animated) => {
    expect(isAnimatedInput(type, path, bytes)).toBe(animated);
  });

  it.each([
    ["/d/a.JPG", { mode: "manual", quality: 70 }, { mode: "manual", format: "jpeg", quality: 70 }],
    ["/d/a.png", { mode: "manual", quality: 95 }, { mode: "manual", format: "png", quality: 90 }],
    ["/d/a.webp", { mode: "auto", quality: 40 }, { mode: "manual", format: "webp", quality: 86 }],
    ["/d/a.gif", { mode: "manual", quality: 70 }, { mode: "auto", format: "keep", quality: 70 }],
  ] as const)("re-encodes a watermarked %s as %j", (output, preset, expected) => {
    expect(watermarkOverrides(output, preset)).toEqual({ ...expected, scale: 100, preventLarger: false });
  });
});

// A recording 2D context and a PNG encoder answering fixed bytes.
function stubCanvas() {
  const drawn: string[] = [];
  const ctx = {
    font: "",
    fillStyle: "",
    textAlign: "",
    textBaseline: "",
    shadowColor: "",
    shadowBlur: 0,
    globalAlpha: 1,
    measureText: (t: string) => ({ width: t.length * 10 }),
    fillText: (t: string) => drawn.push(`text ${t}`),
    rotate: (a: number) => drawn.push(`rotate ${a.toFixed(3)}`),
    translate: (x: number, y: number) => drawn.push(`translate ${x} ${y}`),
    drawImage: () => drawn.push(`image ${ctx.globalAlpha}`),
  };
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation((() => ctx) as never);
  vi.spyOn(HTMLCanvasElement.prototype, "toBlob").mockImplementation(function (cb: BlobCallback) {
    cb(new Blob([new Uint8Array([9, 8, 7])], { type: "image/png" }));
  });
  (globalThis as { createImageBitmap?: unknown }).createImageBitmap = async () => ({ width: 200, height: 100, close() {} });
  return drawn;
}

describe("saved watermark", () => {
  afterEach(() => {
    delete (globalThis as { createImageBitmap?: unknown }).createImageBitmap;
  });

  it("sends an animated output through the core and re-encodes the cached file", async () => {
    stubCanvas();
    const { shell, container } = await page({
      firstOutcome: { output: "/d/a-quorvex.gif" },
      settings: { floatingActions: ["watermark"] },
      script: (s) => {
        s.answer("read_images_from_paths", [{ path: "/d/a-quorvex.gif", name: "a-quorvex.gif", type: "image/gif", data: "R0lG" }]);
        s.answer("compress_animation_with_watermark_base64", { data: "AQID", mimeType: "image/gif", extension: "gif", width: 200, height: 100 });
        s.answerWith("cache_image_data", async (a) => `/cache/${(a as { fileName: string }).fileName}`);
      },
    });
    await click(button(container, "按已保存参数添加水印"));
    await advance(0);
    const [sent] = args(shell, "compress_animation_with_watermark_base64");
    expect(sent.fileName).toBe("a-quorvex.gif");
    expect(sent.data).toBe("R0lG");
    expect(sent.settings).toEqual({ mode: "manual", quality: 100, scale: 100, format: "keep", stripMetadata: false, preventLarger: false, exportMode: "same-folder", exportSuffix: "-quorvex" });
    expect(sent.watermark).toEqual({ kind: "visible", data: "CQgH", opacity: 28, text: "", blindStrength: 1 });
    const [cached] = args(shell, "cache_image_data");
    expect(cached.fileName).toMatch(/^watermark-\d{13}\.gif$/);
    expect(cached.data).toEqual([1, 2, 3]);
    expect(lastQcp(shell).paths).toEqual([`/cache/${cached.fileName}`]);
    expect(lastQcp(shell).settings).toMatchObject({ mode: "auto", format: "keep" });
  });

  it("draws a still's layer over it at the clamped opacity and stores a PNG", async () => {
    const drawn = stubCanvas();
    const { shell, container } = await page({
      settings: { floatingActions: ["watermark"], floatingWatermark: { opacity: 0, rotation: 90, text: "Q" } },
      script: (s) => {
        s.answer("read_images_from_paths", [{ path: "/d/a-quorvex.webp", name: "a-quorvex.webp", type: "image/webp", data: "AQID" }]);
        s.answerWith("cache_image_data", async (a) => `/cache/${(a as { fileName: string }).fileName}`);
      },
    });
    await click(button(container, "按已保存参数添加水印"));
    await advance(0);
    expect(args(shell, "compress_animation_with_watermark_base64")).toEqual([]);
    expect(drawn).toContain("translate 100 50");
    expect(drawn).toContain("rotate 1.571");
    expect(drawn).toContain("image 0.01");
    const [cached] = args(shell, "cache_image_data");
    expect(cached.fileName).toMatch(/^watermark-\d{13}\.png$/);
    expect(lastQcp(shell).settings).toMatchObject({ mode: "manual", format: "image/webp", quality: 86 });
  });

  it("names a missing image on the status line and leaves the result", async () => {
    stubCanvas();
    const { shell, container } = await page({ settings: { floatingActions: ["watermark"] }, script: (s) => s.answer("read_images_from_paths", []) });
    await click(button(container, "按已保存参数添加水印"));
    await advance(0);
    expect(container.textContent).toContain("Image data is unavailable");
    expect(qcp(shell)).toHaveLength(1);
  });
});

describe("cover", () => {
  const payload = [{ path: "/d/a-quorvex.webp", name: "a-quorvex.webp", type: "image/webp", data: "AQID" }];
  const frame = () => document.querySelector<HTMLIFrameElement>("iframe[data-cover-renderer]");
  // Gives every cover frame its global as soon as it is added, before it reports its load.
  function coverGlobal(cover: object) {
    const seen: HTMLIFrameElement[] = [];
    const observer = new MutationObserver(() => {
      const f = frame();
      if (!f || seen.includes(f)) return;
      seen.push(f);
      (f.contentWindow as unknown as { quorVexCover: unknown }).quorVexCover = cover;
    });
    observer.observe(document.body, { childList: true });
    observers.push(observer);
    return seen;
  }
  const observers: MutationObserver[] = [];
  afterEach(() => {
    for (const o of observers.splice(0)) o.disconnect();
  });

  it.each([
    ["same-folder", "", "/d/a.png", "/d/"],
    ["fixed-folder", "/out", "/d/a.png", "/out"],
    ["same-folder", "", "C:\\pics\\a.png", "C:\\pics\\"],
    ["same-folder", "", "a.png", ""],
  ])("a cover with placement %s (%s) of %s goes to %j", (filePlacement, outputFolder, source, folder) => {
    expect(coverFolder({ filePlacement, outputFolder } as never, source)).toBe(folder);
  });

  it("asks for a preset first and leaves the result unchanged", async () => {
    const { shell, container } = await page({ script: (s) => s.answer("read_images_from_paths", payload) });
    const before = summary(container);
    await click(button(container, "按预设生成封面并压缩"));
    await advance(0);
    expect(container.querySelector(".floating-badge.error")?.textContent).toContain("请先在“封面制作”中设置封面预设，参数会自动保存");
    expect(frame()).toBeNull();
    expect(qcp(shell)).toHaveLength(1);
    expect(summary(container)).toBe(before);
  });

  it("renders in the marked hidden frame and re-encodes beside the original", async () => {
    localStorage.setItem("quorvex.cover-preset.v1", "{}");
    const { shell, container } = await page({
      script: (s) => {
        s.answer("read_images_from_paths", payload);
        s.answerWith("cache_image_data", async (a) => `/cache/${(a as { fileName: string }).fileName}`);
      },
    });
    const rendered: string[] = [];
    const frames = coverGlobal({
      ready: Promise.resolve(),
      render: async (url: string) => {
        rendered.push(url);
        return { blob: new Blob([new Uint8Array([4, 5])], { type: "image/png" }), format: "webp", quality: 80 };
      },
    });
    await click(button(container, "按预设生成封面并压缩"));
    await advance(0);
    const [f] = frames;
    expect(f.getAttribute("sandbox")).toBe("allow-scripts allow-same-origin");
    expect(f.getAttribute("style")).toBe("position:fixed;left:-10000px;top:0;width:1024px;height:768px;visibility:hidden;pointer-events:none");
    expect(f.hasAttribute("data-cover-renderer")).toBe(true);
    expect(f.srcdoc).toContain("quorVexCover");
    await fire(f, new Event("load"));
    await advance(0);
    expect(rendered[0]).toMatch(/^blob:/);
    const [cached] = args(shell, "cache_image_data");
    expect(cached.fileName).toMatch(/^cover-\d{13}\.png$/);
    expect(cached.data).toEqual([4, 5]);
    expect(lastQcp(shell).paths).toEqual([`/cache/${cached.fileName}`]);
    expect(lastQcp(shell).settings).toMatchObject({
      mode: "manual", format: "image/webp", quality: 80, scale: 100, targetSizeKb: 0, preventLarger: false, exportMode: "fixed-folder", fixedFolder: "/d/",
    });
    expect(container.textContent).toContain("封面已生成并压缩，可撤销");
    expect(frame()).toBeNull();
  });

  it("gives up after 30 s and removes the frame; a second cover meanwhile is refused", async () => {
    localStorage.setItem("quorvex.cover-preset.v1", "{}");
    const { shell, container } = await page({ script: (s) => s.answer("read_images_from_paths", payload) });
    const frames = coverGlobal({ ready: Promise.resolve(), render: () => new Promise(() => {}) });
    await click(button(container, "按预设生成封面并压缩"));
    await advance(0);
    expect(container.textContent).toContain("正在生成封面…");
    await fire(frames[0], new Event("load"));
    await menuClick(container, "自动封面");
    expect(document.querySelectorAll("iframe[data-cover-renderer]")).toHaveLength(1);
    await advance(29_000);
    expect(frame()).not.toBeNull();
    await advance(1_000);
    expect(container.textContent).toContain("封面生成超时，请检查预设背景图片");
    expect(frame()).toBeNull();
    expect(qcp(shell)).toHaveLength(1);
  });

  it("says so when the frame has no cover global", async () => {
    localStorage.setItem("quorvex.cover-preset.v1", "{}");
    const { container } = await page({ script: (s) => s.answer("read_images_from_paths", payload) });
    const observer = new MutationObserver(() => frame()?.dispatchEvent(new Event("load")));
    observer.observe(document.body, { childList: true });
    await click(button(container, "按预设生成封面并压缩"));
    await advance(0);
    observer.disconnect();
    expect(container.textContent).toContain("封面编辑器加载失败");
    expect(frame()).toBeNull();
  });
});
