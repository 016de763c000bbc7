import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  customTargetValue,
  exactSizeScale,
  halveScale,
  importedFontFamily,
  watermarkImageSize,
} from "../quorvex-app/settings/panel-logic";
import { localFontSource } from "../quorvex-app/settings/fonts";
import type { CompressionSettings } from "../quorvex-app/compression-settings";
import type { DecodedPicture } from "../quorvex-app/settings/watermark-image";
import { bytesToBase64 } from "../index/formats";
import type { FakeShell } from "./fake-shell";
import { buttonByText, click, fire, text, typeInto, unmountAll } from "./render";
import { dpKey, freshShellPage, mountShell } from "./shell-fixture";
import { entry } from "./workspace-fixture";

beforeEach(() => freshShellPage());
afterEach(async () => {
  await unmountAll();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

// Font faces that load unless their family is listed as failing; what was registered is kept.
function fontStubs(failing: (family: string) => boolean = () => false) {
  const made: { family: string; source: unknown }[] = [];
  const added: string[] = [];
  return {
    made,
    added,
    deps: {
      makeFace: (family: string, source: string | BufferSource) => {
        made.push({ family, source });
        return {
          load: () => (failing(family) ? Promise.reject(new Error("NetworkError")) : Promise.resolve()),
          family,
        };
      },
      fonts: {
        add: (face: { family?: string }) => void added.push(face.family ?? ""),
        load: async () => [],
        ready: Promise.resolve(),
      },
    },
  };
}

// Pictures whose size is in their name ("4000x2000.png"); the PNG URL names the size drawn.
const decodePicture = async (file: File): Promise<DecodedPicture> => {
  const [w, h] = file.name.split(".")[0].split("x").map(Number);
  if (!w) throw new Error("not an image");
  return { width: w, height: h, toPng: (width, height) => `data:image/png;base64,${width}x${height}`, release: () => {} };
};

async function panel(options: { script?: (s: FakeShell) => void; failing?: (family: string) => boolean } = {}) {
  const fonts = fontStubs(options.failing);
  const t = await mountShell({ script: options.script, props: { fontDeps: fonts.deps, decodePicture } });
  await t.settle(10);
  const q = <E extends Element = HTMLElement>(selector: string) => t.container.querySelector<E & HTMLElement>(selector)!;
  const labelled = <E extends HTMLElement = HTMLInputElement>(label: string) => q<E>(`[aria-label="${label}"]`);
  const settings = () => t.ws.getState().settings;
  const put = (patch: Partial<CompressionSettings>) => act(async () => t.ws.setSettings({ ...settings(), ...patch }));
  const putWm = (patch: Partial<CompressionSettings["watermark"]>) => put({ watermark: { ...settings().watermark, ...patch } });
  const presetSelect = () => labelled<HTMLSelectElement>("压缩预设");
  const choose = async (el: HTMLSelectElement, value: string) => {
    await act(async () => {
      Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value")!.set!.call(el, value);
      el.dispatchEvent(new Event("change", { bubbles: true }));
    });
  };
  const chooseFile = async (input: HTMLInputElement, file: File) => {
    Object.defineProperty(input, "files", { value: [file], configurable: true });
    await fire(input, new Event("change", { bubbles: true }));
    await t.settle(10);
  };
  const addItem = async (over: Partial<typeof entry>) => {
    await act(async () => void t.ws.importImageEntries([{ ...entry, ...over, thumbnailData: new Uint8Array([1, 2]) }]));
  };
  return { ...t, fonts, q, labelled, settings, put, putWm, presetSelect, choose, chooseFile, addItem };
}

describe("the settings panel", () => {
  it("applies a quick mode over the current settings, keeping the watermark", async () => {
    const p = await panel();
    await p.putWm({ text: "版权" });
    await click(buttonByText(p.q(".settings-quick"), "更小体积"));
    const s = p.settings();
    expect([s.quality, s.scale, s.mode, s.format, s.resize, s.watermark.text]).toEqual([45, 75, "small", "keep", false, "版权"]);
    expect(p.notices.at(-1)).toBe("已应用预设：更小体积");
    expect([p.presetSelect().value, text(p.presetSelect().selectedOptions[0])]).toEqual(["current", "当前参数"]);
    expect(p.q('.settings-quick button[aria-pressed="true"]').textContent).toBe("更小体积");
  });

  it.each([
    ["0", 1],
    ["", 0],
    ["200000", 102400],
    ["12.6", 13],
  ])("takes the custom target %j as %i", async (typed, kb) => {
    const p = await panel();
    await p.put({ targetSizeKb: 50 });
    await typeInto(p.labelled("自定义上限"), typed);
    expect(p.settings().targetSizeKb).toBe(kb);
    expect(p.labelled("不限").getAttribute("aria-pressed")).toBe(String(kb === 0));
  });

  it.each([
    [0.3, 0.2],
    [0.1, 0.1],
    [75, 37.5],
  ])("halves %f to %f", async (scale, halved) => {
    const p = await panel();
    await p.put({ scale });
    await click(buttonByText(p.container, "减半"));
    expect(p.settings().scale).toBe(halved);
  });

  it("turns a typed width into a scale and ignores what is no number", async () => {
    const p = await panel();
    expect(p.labelled("输出宽度").disabled).toBe(true);
    await p.addItem({ width: 4000, height: 3000 });
    await p.put({ resize: true });
    expect([p.labelled("输出宽度").value, p.labelled("输出宽度").max]).toEqual(["1440", "4000"]);
    await typeInto(p.labelled("输出宽度"), "2000");
    expect([p.settings().scale, p.settings().resize]).toEqual([50, false]);
    await typeInto(p.labelled("输出高度"), "abc");
    expect(p.settings().scale).toBe(50);
    expect(p.labelled("输出高度").max).toBe("3000");
  });

  it("disables what does not apply to an SVG kept as vector", async () => {
    const p = await panel();
    await p.addItem({ name: "v.svg", type: "image/svg+xml", path: "/p/v.svg" });
    const disabled = [
      p.labelled("画质").disabled,
      p.labelled("不限").disabled,
      p.presetSelect().disabled,
      ...[...p.q(".settings-quick").querySelectorAll("button")].map((b) => b.disabled),
    ];
    expect(disabled).toEqual([true, true, true, true, true, true]);
    const quality = p.labelled("画质").closest(".settings-row")!;
    expect(text(quality.querySelector(".settings-readout"))).toBe("不适用");
    expect(text(p.q<HTMLSelectElement>("#settings-format").options[0])).toBe("SVG · 保留矢量");
    await click(buttonByText(p.container, "转为 WebP"));
    expect([p.settings().format, p.labelled("画质").disabled]).toEqual(["image/webp", false]);
  });

  it("saves a named preset, makes it active and stores it; deleting it leaves the current settings", async () => {
    const p = await panel();
    await p.put({ quality: 50, mode: "manual" });
    await click(buttonByText(p.container, "＋ 保存"));
    const field = p.q<HTMLInputElement>(".preset-dialog input");
    const save = () => buttonByText(p.q(".preset-dialog"), "保存预设");
    expect([document.activeElement === field, field.maxLength, save().disabled]).toEqual([true, 24, true]);
    await typeInto(field, "   ");
    expect(save().disabled).toBe(true);
    await typeInto(field, "  报名照 200 KB  ");
    await click(save());
    expect(p.container.querySelector(".preset-dialog")).toBeNull();
    const preset = p.main.getState().presets.at(-1)!;
    expect([preset.custom, preset.name, preset.id.startsWith("custom-"), preset.settings.quality]).toEqual([true, "报名照 200 KB", true, 50]);
    expect(p.presetSelect().value).toBe(preset.id);
    expect(text(p.presetSelect().selectedOptions[0])).toBe("自定义 · 报名照 200 KB");
    expect(p.notices.at(-1)).toBe("已保存预设：报名照 200 KB");
    expect(JSON.parse(localStorage.getItem("quorvex.customPresets.v1")!).map((x: { id: string }) => x.id)).toEqual([preset.id]);
    expect(localStorage.getItem("quorvex.activePreset.v1")).toBe(preset.id);
    await p.settle(10);
    expect(p.saves().at(-1).customPresets.map((x: { name: string }) => x.name)).toEqual(["报名照 200 KB"]);

    await click(buttonByText(p.container, "删除"));
    expect([p.presetSelect().value, p.notices.at(-1)]).toEqual(["current", "已删除预设：报名照 200 KB"]);
    expect(JSON.parse(localStorage.getItem("quorvex.customPresets.v1")!)).toEqual([]);
    expect(p.container.querySelector('[title="删除当前预设"]')).toBeNull();
  });

  it("keeps the lossless preset active after deleting a custom one made of the lossless settings", async () => {
    const p = await panel();
    await click(buttonByText(p.container, "＋ 保存"));
    await typeInto(p.q<HTMLInputElement>(".preset-dialog input"), "same");
    await click(buttonByText(p.q(".preset-dialog"), "保存预设"));
    await click(buttonByText(p.container, "删除"));
    expect(p.presetSelect().value).toBe("lossless");
  });

  it("closes the dialog on its backdrop and on cancel without saving", async () => {
    const p = await panel();
    await click(buttonByText(p.container, "＋ 保存"));
    await click(p.q(".preset-dialog-backdrop"));
    expect(p.container.querySelector(".preset-dialog")).toBeNull();
    await click(buttonByText(p.container, "＋ 保存"));
    await click(p.q(".preset-dialog"));
    await click(buttonByText(p.q(".preset-dialog"), "取消"));
    expect([p.container.querySelector(".preset-dialog"), p.main.getState().presets.length]).toEqual([null, 3]);
  });
});

describe("watermark fonts and image", () => {
  const fontInput = (p: Awaited<ReturnType<typeof panel>>) => p.q<HTMLInputElement>('input[type=file][accept*=".woff2"]');

  it("imports a font file, saves it in the core and uses it", async () => {
    const p = await panel();
    await p.putWm({ enabled: true, kind: "text" });
    await p.chooseFile(fontInput(p), new File([new Uint8Array([0, 1, 0, 0])], "Brand.woff2"));
    const saved = p.calls("save_imported_font");
    expect(saved.map((c) => [c.payload.family, c.payload.data])).toEqual([["Quorvex Brand", [0, 1, 0, 0]]]);
    expect(p.main.getState().fontList).toContain("Quorvex Brand");
    expect(p.settings().watermark.fontFamily).toBe("Quorvex Brand");
    expect(p.fonts.added).toEqual(["Quorvex Brand"]);
    expect(p.notices.at(-1)).toBe("已载入并保存字体：Brand.woff2");
    expect(fontInput(p).value).toBe("");
    expect(p.labelled<HTMLSelectElement>("水印字体").value).toBe("Quorvex Brand");
  });

  it("tells of a font file the page cannot read and saves nothing", async () => {
    const p = await panel({ failing: () => true });
    await p.putWm({ enabled: true, kind: "text" });
    await p.chooseFile(fontInput(p), new File([new Uint8Array([9])], "Brand.woff2"));
    expect(p.notices.at(-1)).toBe("字体文件无法读取，请使用 TTF、OTF、WOFF 或 WOFF2");
    expect([p.calls("save_imported_font"), p.settings().watermark.fontFamily]).toEqual([[], "Microsoft YaHei"]);
  });

  it("registers the core's imported fonts at start, leaving out the interface fonts", async () => {
    const data = bytesToBase64(new Uint8Array([1, 2, 3]));
    const p = await panel({
      script: (s) =>
        s.answer("load_imported_fonts", [
          { family: `quorvex-ui-${"ab".repeat(32)}`, data },
          { family: "Quorvex Logo", data },
        ]),
    });
    expect(p.fonts.made.map((m) => m.family)).toEqual(["Quorvex Logo"]);
    expect(p.main.getState().fontList.filter((f) => f.startsWith("Quorvex") || f.startsWith("quorvex"))).toEqual(["Quorvex Logo"]);
  });

  it("loads a system font from its file and any other family from a local() reference", async () => {
    const p = await panel({
      script: (s) => {
        s.answer("list_system_fonts", [{ family: "DejaVu Sans", path: "/f/DejaVuSans.ttf", faceIndex: 0 }]);
        s.answer("read_system_font", { data: bytesToBase64(new Uint8Array([7, 7])) });
        s.answer("load_app_profile", { localFonts: ['A"B'] });
      },
      failing: (family) => family === 'A"B',
    });
    await p.putWm({ enabled: true, kind: "text" });
    await click(buttonByText(p.container, "系统字体"));
    await p.settle(10);
    expect(p.notices.at(-1)).toBe("已读取 1 个本地字体");
    await p.choose(p.labelled<HTMLSelectElement>("水印字体"), "DejaVu Sans");
    await p.settle(10);
    expect(p.calls("read_system_font")).toEqual([{ path: "/f/DejaVuSans.ttf", faceIndex: 0 }]);
    expect([p.settings().watermark.fontFamily, p.notices.at(-1)]).toEqual(["DejaVu Sans", "水印字体已切换为：DejaVu Sans"]);

    await p.choose(p.labelled<HTMLSelectElement>("水印字体"), 'A"B');
    await p.settle(10);
    expect(p.fonts.made.at(-1)).toEqual({ family: 'A"B', source: 'local("A\\"B")' });
    expect(p.settings().watermark.fontFamily).toBe('A"B');
    expect(p.notices.at(-1)).toBe('系统字体 A"B 无法载入，请尝试导入对应字体文件');
  });

  it.each([
    ["a failed listing", (s: FakeShell) => s.reject("list_system_fonts", "denied"), "没有获得本地字体读取权限"],
    ["an empty listing", (s: FakeShell) => s.answer("list_system_fonts", []), "没有在系统字体目录中找到可用字体"],
  ])("system fonts: %s", async (_, script, notice) => {
    const p = await panel({ script });
    await p.putWm({ enabled: true, kind: "text" });
    await click(buttonByText(p.container, "系统字体"));
    await p.settle(10);
    expect(p.notices.at(-1)).toBe(notice);
  });

  it.each([
    ["4000x2000.png", "data:image/png;base64,1024x512"],
    ["300x200.webp", "data:image/png;base64,300x200"],
  ])("keeps the watermark image %s as %s", async (name, url) => {
    const p = await panel();
    await p.putWm({ enabled: true, kind: "image" });
    await p.chooseFile(p.q<HTMLInputElement>('input[type=file][accept^="image/png"]'), new File([new Uint8Array([1])], name));
    const wm = p.settings().watermark;
    expect([wm.enabled, wm.kind, wm.imageDataUrl, wm.imageName]).toEqual([true, "image", url, name]);
    expect(p.notices.at(-1)).toBe(`已载入图片水印：${name}`);
    expect(text(p.q(".settings-picker"))).toContain("点击替换图片");
  });

  it("tells of a watermark image it cannot read", async () => {
    const p = await panel();
    await p.putWm({ enabled: true, kind: "image" });
    await p.chooseFile(p.q<HTMLInputElement>('input[type=file][accept^="image/png"]'), new File([new Uint8Array([1])], "bad.png"));
    expect(p.notices.at(-1)).toBe("图片水印无法读取，请使用 PNG、JPG 或 WebP");
    expect(p.settings().watermark.imageDataUrl).toBe("");
  });
});

describe("the export location", () => {
  it("writes the mode and suffix into the preferences and chooses the fixed folder through the core", async () => {
    const p = await panel({ script: (s) => s.answer("select_folder", "/home/u/out") });
    const mode = p.q<HTMLSelectElement>("#settings-export");
    await p.choose(mode, "fixed-folder");
    expect(p.storedDp().exportMode).toBe("fixed-folder");
    await click(buttonByText(p.container, "⌑选择固定文件夹选择"));
    await p.settle(10);
    expect(p.calls("select_folder")).toEqual([{ kind: "export" }]);
    expect(p.storedDp().exportFolder).toBe("/home/u/out");
    expect(p.ws.getState().exportSettings.exportFolder).toBe("/home/u/out");
    expect(text(p.q(".settings-folder-path"))).toBe("/home/u/out");
    await typeInto(p.q<HTMLInputElement>('input[placeholder="-quorvex"]'), "-small");
    expect([p.storedDp().exportSuffix, p.ws.getState().exportSettings.exportSuffix]).toEqual(["-small", "-small"]);
    await p.choose(mode, "overwrite");
    expect(p.container.querySelector('input[placeholder="-quorvex"]')).toBeNull();
    expect(text(p.q(".settings-warning"))).toBe("覆盖不可撤销。须保留原格式，并用「添加图片」导入。");
    await p.settle(10);
    expect(p.saves().at(-1).desktopPreferences.exportMode).toBe("overwrite");
  });
});

describe("panel rules", () => {
  it("computes the small rules", () => {
    expect([customTargetValue(" "), customTargetValue("-5"), customTargetValue("102401")]).toEqual([0, 1, 102400]);
    expect([halveScale(0.2), halveScale(100)]).toEqual([0.1, 50]);
    expect([exactSizeScale("0.5", 100), exactSizeScale("1", 100000), exactSizeScale("500", 100)]).toEqual([
      null,
      { scale: 0.1, resize: false },
      { scale: 100, resize: false },
    ]);
    expect([watermarkImageSize(1, 5000), watermarkImageSize(2048, 2048)]).toEqual([
      { width: 1, height: 1024 },
      { width: 1024, height: 1024 },
    ]);
    expect([importedFontFamily("Brand.woff2"), importedFontFamily("my.font.ttf"), importedFontFamily("plain")]).toEqual([
      "Quorvex Brand",
      "Quorvex my.font",
      "Quorvex plain",
    ]);
    expect(localFontSource("a\\b\"c")).toBe('local("a\\\\b\\"c")');
  });
});
