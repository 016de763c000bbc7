import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { QuorVexBridge } from "../index/bridge";
import { importInterfaceFont } from "../liquid-glass-theme/interface-fonts";
import { useInterfaceTypography } from "../liquid-glass-theme/interface-typography";
import { InterfaceTypographyControls } from "../liquid-glass-theme/typography-controls";
import {
  desktopPreferencesKey,
  desktopSettingsKey,
  type InterfaceTypography,
  loadInterfaceTypography,
  saveInterfaceTypography,
} from "../tarvo-store/tarvo-store";
import { FakeShell, settle } from "./fake-shell";
import {
  base64,
  dejaVu,
  dejaVuId,
  deferred,
  documentFaces,
  installBridge,
  installFontStubs,
  removeBridge,
  resetDocument,
} from "./font-stubs";

// A real font file (760 KB) travels as a JSON number array and through IndexedDB: slow
// on a loaded machine.
vi.setConfig({ testTimeout: 30_000 });

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const fallback = 'system-ui, -apple-system, BlinkMacSystemFont, "Segoe UI", "Microsoft YaHei", sans-serif';
const offered = ["Arial", "Helvetica", "Segoe UI", "Microsoft YaHei", "PingFang SC", "Noto Sans CJK SC", "Georgia"];

let root: Root | undefined;
let host: HTMLElement;

async function render(element: React.ReactElement) {
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
  await act(async () => root!.render(element));
  await act(settle);
}

async function unmount() {
  if (!root) return;
  const r = root;
  root = undefined;
  await act(async () => r.unmount());
  host.remove();
}

const flush = () => act(async () => {
  for (let i = 0; i < 5; i++) await settle();
});

// Reading and storing a real font file takes a varying number of turns on a loaded machine.
async function until(ready: () => boolean, what: string) {
  const end = Date.now() + 20_000;
  while (!ready()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await act(settle);
  }
}

beforeEach(() => {
  resetDocument();
  installFontStubs();
});
afterEach(async () => {
  await unmount();
  removeBridge();
  vi.restoreAllMocks();
});

const root_ = () => document.documentElement;
const fontMark = () => [root_().dataset.interfaceFont, root_().style.getPropertyValue("--interface-font-family")];

describe("useInterfaceTypography", () => {
  let current: [InterfaceTypography, (p: Partial<InterfaceTypography>) => InterfaceTypography];
  function Probe({ bridge }: { bridge?: QuorVexBridge }) {
    current = useInterfaceTypography(bridge);
    return null;
  }

  it.each([
    [130, "1.3"],
    [89, "1.1"],
    [150, "1.5"],
    [95, "0.95"],
  ])("sets the scale %s as %s", async (scale, factor) => {
    localStorage.setItem(desktopPreferencesKey, JSON.stringify({ interfaceFontScale: scale }));
    await render(<Probe />);
    expect(root_().style.getPropertyValue("--interface-font-scale")).toBe(factor);
  });

  it("leaves a family to the system without a bridge and marks it ready", async () => {
    localStorage.setItem(desktopSettingsKey, JSON.stringify({ interfaceFontFamily: "Arial" }));
    await render(<Probe />);
    expect(fontMark()).toEqual(["ready", `"Arial", ${fallback}`]);
  });

  it("removes both marks when the font cannot be had", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const shell = new FakeShell("preferences");
    shell.answer("list_system_fonts", []);
    localStorage.setItem(desktopPreferencesKey, JSON.stringify({ interfaceFontFamily: "Nope" }));
    await render(<Probe bridge={installBridge(shell)} />);
    await flush();
    expect(fontMark()).toEqual([undefined, ""]);
  });

  it("ignores the first family's result after a change, whether it loads or fails", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const shell = new FakeShell("preferences");
    shell.answer("list_system_fonts", [
      { family: "First", path: "/f/1.ttf", faceIndex: 0 },
      { family: "Second", path: "/f/2.ttf", faceIndex: 0 },
      { family: "Third", path: "/f/3.ttf", faceIndex: 0 },
    ]);
    const reads = new Map<string, ReturnType<typeof deferred>>();
    shell.answerWith("read_system_font", (args) => {
      const d = deferred();
      reads.set((args as { path: string }).path, d);
      return d.promise;
    });
    localStorage.setItem(desktopPreferencesKey, JSON.stringify({ interfaceFontFamily: "First" }));
    await render(<Probe bridge={installBridge(shell)} />);
    await flush();
    expect(fontMark()).toEqual(["loading", `"First", ${fallback}`]);
    await act(async () => void saveInterfaceTypography({ ...loadInterfaceTypography(), interfaceFontFamily: "Second" }));
    await flush();
    reads.get("/f/1.ttf")!.resolve({ data: base64(dejaVu()) });
    await flush();
    expect(fontMark()).toEqual(["loading", `"Second", ${fallback}`]);
    reads.get("/f/2.ttf")!.resolve({ data: base64(dejaVu()) });
    await flush();
    expect(fontMark()).toEqual(["ready", `"Second", ${fallback}`]);
    await act(async () => void current[1]({ interfaceFontFamily: "Third" }));
    await flush();
    await act(async () => void current[1]({ interfaceFontFamily: "Second" }));
    reads.get("/f/3.ttf")!.reject("无法读取字体文件：gone");
    await flush();
    expect(fontMark()).toEqual(["ready", `"Second", ${fallback}`]);
  });

  it("ignores a result that arrives after unmount", async () => {
    const shell = new FakeShell("preferences");
    shell.answer("list_system_fonts", [{ family: "Late", path: "/f/l.ttf", faceIndex: 0 }]);
    const read = deferred();
    shell.answerWith("read_system_font", () => read.promise);
    localStorage.setItem(desktopPreferencesKey, JSON.stringify({ interfaceFontFamily: "Late" }));
    await render(<Probe bridge={installBridge(shell)} />);
    await flush();
    await unmount();
    read.resolve({ data: base64(dejaVu()) });
    await settle();
    await settle();
    expect(root_().dataset.interfaceFont).toBe("loading");
  });

  it("reloads on a storage event with a record key or none, and on the typography event", async () => {
    await render(<Probe />);
    const cases: [() => void, number][] = [
      [() => window.dispatchEvent(new StorageEvent("storage", { key: null })), 120],
      [() => window.dispatchEvent(new StorageEvent("storage", { key: desktopSettingsKey })), 125],
      [() => window.dispatchEvent(new StorageEvent("storage", { key: "unrelated" })), 125],
      [() => window.dispatchEvent(new CustomEvent("quorvex:interface-typography")), 135],
      [() => window.dispatchEvent(new CustomEvent("quorvex:settings-changed")), 140],
    ];
    let scale = 115;
    for (const [fire, expected] of cases) {
      scale += 5;
      // Another window's write: storage changes without an event in this one.
      localStorage.setItem(desktopPreferencesKey, JSON.stringify({ interfaceFontScale: scale }));
      await act(async () => fire());
      expect(current[0].interfaceFontScale).toBe(expected);
    }
    expect(root_().style.getPropertyValue("--interface-font-scale")).toBe("1.4");
  });

  it("saves an update laid over what is stored now", async () => {
    await render(<Probe />);
    localStorage.setItem(desktopSettingsKey, JSON.stringify({ interfaceFontFamily: "Georgia", keep: 1 }));
    let saved: InterfaceTypography | undefined;
    await act(async () => void (saved = current[1]({ interfaceFontScale: 145 })));
    const expected = { interfaceFontScale: 145, interfaceFontFamily: "Georgia", interfaceFontId: "" };
    expect(saved).toEqual(expected);
    expect(current[0]).toEqual(expected);
    expect(JSON.parse(localStorage.getItem(desktopSettingsKey)!)).toEqual({ ...expected, keep: 1 });
    expect(JSON.parse(localStorage.getItem(desktopPreferencesKey)!)).toEqual(expected);
  });
});

// Controls

const q = <T extends Element = HTMLElement>(selector: string) => host.querySelector<T>(selector)!;
const buttons = () => [...host.querySelectorAll("button")];
const button = (text: string) => buttons().find((b) => b.textContent === text)!;
const select = () => q<HTMLSelectElement>("select");
const optionTexts = () => [...select().options].map((o) => o.textContent);
const statusText = () => q('[role="status"]').textContent;

function setValue(el: HTMLInputElement | HTMLSelectElement, value: string, event: string) {
  const proto = el instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(proto, "value")!.set!.call(el, value);
  el.dispatchEvent(new Event(event, { bubbles: true }));
}

const choose = async (value: string) => {
  await act(async () => setValue(select(), value, "change"));
  await flush();
};

async function pickFile(file: File) {
  const input = q<HTMLInputElement>('input[type="file"]');
  Object.defineProperty(input, "files", { configurable: true, value: [file] });
  await act(async () => input.dispatchEvent(new Event("change", { bubbles: true })));
}

const stored = () => loadInterfaceTypography();

describe("InterfaceTypographyControls", () => {
  it("lists the system default, the offered, imported and scanned fonts", async () => {
    await importInterfaceFont(new File([dejaVu()], "DejaVuSans.ttf"));
    const shell = new FakeShell("preferences");
    shell.answer("list_system_fonts", [
      { family: "b", path: "/f/b.ttf", faceIndex: 0 },
      { family: "a", path: "/f/a.ttf", faceIndex: 0 },
      { family: "b", path: "/f/b2.ttf", faceIndex: 1 },
    ]);
    await render(<InterfaceTypographyControls language="zh" bridge={installBridge(shell)} />);
    await until(() => optionTexts().length > offered.length + 1, "the imported font");
    expect(optionTexts()).toEqual(["跟随系统（默认）", ...offered, "DejaVuSans（已导入）"]);
    expect(q("h2").textContent).toBe("界面文字");
    expect(q(".interface-typography-preview").textContent).toBe("Quorvex · 界面文字预览，清晰舒适 123456");
    expect(q(".interface-typography-note").textContent).toBe(
      "只调整界面文字，不影响图片、水印或导出。导入字体仅保存在本机。",
    );
    expect(q("input[type=file]").getAttribute("accept")).toBe(".ttf,.otf,.woff,.woff2");
    await act(async () => button("读取系统字体").click());
    await until(() => statusText() !== "", "the scan's status");
    expect(optionTexts()).toEqual(["跟随系统（默认）", ...offered, "DejaVuSans（已导入）", "a", "b"]);
    expect(statusText()).toBe("系统字体已载入");
  });

  it("keys entries by id or family: a scanned offered family keeps its place, the choice is listed", async () => {
    const shell = new FakeShell("preferences");
    shell.answer("list_system_fonts", [{ family: "Georgia", path: "/f/g.ttf", faceIndex: 0 }]);
    localStorage.setItem(desktopPreferencesKey, JSON.stringify({ interfaceFontFamily: "Own Family" }));
    await render(<InterfaceTypographyControls language="zh" bridge={installBridge(shell)} />);
    await act(async () => button("读取系统字体").click());
    await until(() => statusText() !== "", "the scan's status");
    expect(optionTexts()).toEqual(["跟随系统（默认）", ...offered, "Own Family"]);
    expect(select().value).toBe("Own Family");
  });

  it("has no scan without a bridge and speaks English when asked", async () => {
    await render(<InterfaceTypographyControls language="en" />);
    expect(buttons().map((b) => b.textContent)).toEqual(["Import interface font", "Reset"]);
    expect(q("h2").textContent).toBe("Interface text");
    expect(host.textContent).toContain("Text size");
    expect(host.textContent).toContain("110%");
    expect(optionTexts()[0]).toBe("System default");
    expect(q(".interface-typography-preview").textContent).toBe("Quorvex · Interface text preview 123456");
    await importInterfaceFont(new File([dejaVu()], "DejaVuSans.ttf"));
    await unmount();
    await render(<InterfaceTypographyControls language="en" />);
    // The imported fonts are read back after the first paint.
    await until(() => optionTexts().includes("DejaVuSans (Imported)"), "the imported font in the list");
    expect(optionTexts().at(-1)).toBe("DejaVuSans (Imported)");
  });

  it("saves the scale of the range", async () => {
    await render(<InterfaceTypographyControls language="zh" />);
    const range = q<HTMLInputElement>("input[type=range]");
    expect([range.min, range.max, range.step]).toEqual(["90", "150", "5"]);
    await act(async () => setValue(range, "135", "input"));
    expect(stored().interfaceFontScale).toBe(135);
    expect(host.textContent).toContain("135%");
  });

  it("saves a chosen font once it is usable; a failure keeps the previous choice", async () => {
    const shell = new FakeShell("preferences");
    shell.answer("list_system_fonts", [{ family: "Georgia", path: "/f/g.ttf", faceIndex: 0 }]);
    shell.answer("read_system_font", { data: base64(dejaVu()) });
    await render(<InterfaceTypographyControls language="zh" bridge={installBridge(shell)} />);
    await choose("Georgia");
    expect(stored()).toMatchObject({ interfaceFontFamily: "Georgia", interfaceFontId: "" });
    expect(documentFaces.map((f) => f.family)).toEqual(["Georgia"]);
    await choose("Arial");
    expect(statusText()).toBe("System font unavailable / 系统字体不可用");
    expect(stored().interfaceFontFamily).toBe("Georgia");
    expect(select().value).toBe("Georgia");
    await choose("");
    expect(stored()).toMatchObject({ interfaceFontFamily: "", interfaceFontId: "" });
  });

  it("resets to 110 % and the system font and clears the status", async () => {
    const shell = new FakeShell("preferences");
    shell.reject("list_system_fonts", "无法读取字体信息：broken");
    localStorage.setItem(desktopPreferencesKey, JSON.stringify({ interfaceFontScale: 140, interfaceFontFamily: "Georgia" }));
    await render(<InterfaceTypographyControls language="zh" bridge={installBridge(shell)} />);
    await act(async () => button("读取系统字体").click());
    await until(() => statusText() !== "", "the scan's status");
    expect(statusText()).toBe("无法读取字体信息：broken");
    await act(async () => button("恢复默认").click());
    expect(stored()).toEqual({ interfaceFontScale: 110, interfaceFontFamily: "", interfaceFontId: "" });
    expect(JSON.parse(localStorage.getItem(desktopSettingsKey)!)).toMatchObject({
      interfaceFontScale: 110,
      interfaceFontFamily: "",
      interfaceFontId: "",
    });
    expect(statusText()).toBe("");
  });

  it("imports a font, disabling everything meanwhile, and selects it", async () => {
    const shell = new FakeShell("preferences");
    const saving = deferred();
    shell.answerWith("save_imported_font", () => saving.promise);
    await render(<InterfaceTypographyControls language="zh" bridge={installBridge(shell)} />);
    await pickFile(new File([dejaVu()], "DejaVuSans.ttf"));
    await until(() => shell.calls.some((c) => c.name === "save_imported_font"), "save_imported_font");
    expect(buttons().map((b) => b.disabled)).toEqual([true, true, true]);
    expect(select().disabled).toBe(true);
    saving.resolve(null);
    await until(() => statusText() !== "", "the import status");
    const id = dejaVuId();
    expect(stored()).toMatchObject({ interfaceFontFamily: "DejaVuSans", interfaceFontId: id });
    expect(statusText()).toBe("界面字体已导入并保存");
    expect(optionTexts().at(-1)).toBe("DejaVuSans（已导入）");
    expect(optionTexts().filter((t) => t === "DejaVuSans（已导入）")).toHaveLength(1);
    expect(select().value).toBe(id);
    expect(buttons().every((b) => !b.disabled) && !select().disabled).toBe(true);
    expect(q<HTMLInputElement>('input[type="file"]').value).toBe("");
  });

  it("shows an import failure and keeps the choice", async () => {
    localStorage.setItem(desktopPreferencesKey, JSON.stringify({ interfaceFontFamily: "Georgia" }));
    await render(<InterfaceTypographyControls language="zh" />);
    await pickFile(new File([dejaVu()], "b.otc"));
    await until(() => statusText() !== "", "the import failure");
    expect(statusText()).toBe("Use TTF, OTF, WOFF or WOFF2 / 请使用 TTF、OTF、WOFF 或 WOFF2 字体");
    expect(stored().interfaceFontFamily).toBe("Georgia");
  });
});
