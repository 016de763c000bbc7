// The preset steps on the cover page's own markup (parsed into jsdom; its scripts do not run).
import { beforeEach, describe, expect, it, vi } from "vitest";
import markup from "../velmora-template/cover-page.html?raw";
import { assembleCoverPage, coverPageHtml } from "../velmora-template/cover-page-text";
import {
  applyUi,
  buildPresetFile,
  collectUi,
  freshCrop,
  importPresetFile,
  quickPresetKey,
  quickPresetNotice,
  renderCover,
  restoreQuickPreset,
  savePresetFile,
  saveQuickPreset,
  stateIds,
} from "../velmora-template/cover-presets.js";

type Img = { src: string };

class MemoryStorage {
  items = new Map<string, string>();
  setItem = vi.fn((k: string, v: string) => void this.items.set(k, v));
  getItem = (k: string) => this.items.get(k) ?? null;
}

function makePage(storage = new MemoryStorage()) {
  const alerts: string[] = [];
  const downloads: { blob: Blob; name: string }[] = [];
  const page = {
    doc: document,
    state: {
      origImg: null as Img | null,
      mainImg: null as unknown,
      bgImg: null as Img | null,
      crop: freshCrop(1),
      iconPos: { x: 150, y: 100 },
      textPos: { x: 150, y: 160 },
      memo: new WeakMap(),
      restoring: false,
      rendering: null,
    },
    draw: vi.fn(),
    exportCanvas: vi.fn(),
    generateInnerFromOrig: vi.fn(async () => {
      page.state.crop = { ...page.state.crop, centerX: 40, centerY: 30, baseScale: 0.5 };
      page.state.mainImg = { cutFrom: page.state.origImg };
    }),
    loadPresetImage: vi.fn(async (src: string) => {
      if (src.includes("broken")) throw new Error("无法读取封面预设图片");
      return { src } as Img;
    }),
    encodeImage: vi.fn((img: Img) => `data:image/png;base64,${btoa(img.src)}`),
    showBgRemove: vi.fn((on: boolean) => {
      document.getElementById("removeBgImgBtn")!.hidden = !on;
    }),
    showEditor: vi.fn((on: boolean) => {
      document.getElementById("editorWrap")!.hidden = !on;
    }),
    download: vi.fn((blob: Blob, name: string) => void downloads.push({ blob, name })),
    renderQuality: (q: string) => (Number(q) ? Math.min(100, Math.max(1, Number(q))) : 86),
    ready: Promise.resolve(true) as Promise<boolean>,
    alert: (t: string) => void alerts.push(t),
    fontsReady: vi.fn(async () => undefined),
    exportPng: vi.fn(async () => new Blob(["png"], { type: "image/png" }) as Blob | null),
    storage,
    renderer: false,
  };
  return { page, alerts, downloads, storage };
}

const byId = <T extends HTMLElement = HTMLInputElement>(id: string) => document.getElementById(id) as T;
const status = () => byId("quickPresetStatus").textContent;
const png = (name: string) => `data:image/png;base64,${name}`;

beforeEach(() => {
  document.body.innerHTML = new DOMParser().parseFromString(markup, "text/html").body.innerHTML;
});

describe("the page's controls", () => {
  // id, kind, min, max, default
  const controls: [string, string, string, string, string][] = [
    ["canvasW", "number", "1", "", "300"],
    ["canvasH", "number", "1", "", "200"],
    ["bgColor", "color", "", "", "#f6f8fb"],
    ["bgPadding", "range", "0", "100", "0"],
    ["bgBorderWidth", "number", "1", "20", "2"],
    ["bgBorderColor", "color", "", "", "#cbd5e1"],
    ["bgRadius", "number", "0", "200", "0"],
    ["bgShadowColor", "color", "", "", "#000000"],
    ["bgShadowBlur", "number", "0", "150", "20"],
    ["innerSize", "range", "10", "800", "100"],
    ["zoom", "range", "10", "500", "100"],
    ["borderWidth", "number", "1", "20", "4"],
    ["borderColor", "color", "", "", "#ffffff"],
    ["borderRadius", "number", "0", "400", "24"],
    ["shadowColor", "color", "", "", "#5b21b6"],
    ["shadowBlur", "number", "0", "150", "20"],
    ["textColor", "color", "", "", "#0b1220"],
    ["textSize", "range", "10", "200", "24"],
    ["textAngle", "range", "-180", "180", "0"],
    ["textShadowColor", "color", "", "", "#ffffff"],
    ["textBgColor", "color", "", "", "#ffffff"],
    ["textBgAlpha", "number", "0", "100", "80"],
    ["textBorderWidth", "number", "1", "20", "2"],
    ["textBorderColor", "color", "", "", "#cbd5e1"],
    ["textRadius", "number", "0", "100", "8"],
    ["textShadowBoxColor", "color", "", "", "#000000"],
    ["textShadowBlur", "number", "0", "150", "15"],
    ["qualityNum", "number", "10", "100", "90"],
  ];
  it.each(controls)("%s is a %s input of %s..%s starting at %s", (id, kind, min, max, value) => {
    const el = byId(id);
    expect([el.type, el.getAttribute("min") ?? "", el.getAttribute("max") ?? "", el.value]).toEqual([kind, min, max, value]);
    if (kind === "range") expect(byId(`${id}Num`).value).toBe(value);
  });

  it("has every state control, the choices, the check boxes and the page's texts", () => {
    expect(stateIds).toHaveLength(40);
    expect(stateIds.filter((id: string) => !byId(id))).toEqual([]);
    const options = (id: string) => [...byId<HTMLSelectElement>(id).options].map((o) => [o.value, o.text]);
    const frames = [["none", "无框"], ["solid", "实线"], ["dashed", "虚线"]];
    expect([options("bgBorderType"), options("borderType"), options("textBorderType")]).toEqual([frames, frames, frames]);
    expect(options("format")).toEqual([["image/webp", "WebP"], ["image/png", "PNG"], ["image/jpeg", "JPEG"]]);
    expect(options("textFont").map(([v]) => v)).toEqual([
      "system-ui, sans-serif", "'Microsoft YaHei', sans-serif", "'PingFang SC', sans-serif", "SimHei, sans-serif",
    ]);
    const checks = ["transparent", "bgShadow", "enableShadow", "enableTextShadow", "enableTextBg", "textShadow"];
    expect(checks.map((id) => [byId(id).type, byId(id).checked])).toEqual(
      checks.map((id) => ["checkbox", id === "transparent" || id === "enableShadow"]),
    );
    expect(byId("bgColor").disabled).toBe(true);
    expect([byId("fileInput").accept, byId("bgFileInput").accept]).toEqual(["image/*", "image/*"]);
    expect(byId("textContent").placeholder).toBe("留空不显示 (可拖拽)");
    const text = document.body.textContent!;
    for (const t of ["图层设置", "实时预览", "背景与画布", "主体图片", "文字图层", "导入", "保存预设", "复制图片", "导出图片",
      "重置内部图", "移除图片", "读取本地", "还原", "拖拽图片或文字调整位置。预览比例不影响导出尺寸。"]) expect(text).toContain(t);
    expect(status()).toBe(quickPresetNotice);
    expect(document.querySelector(".theme-inline .theme-btn")?.getAttribute("aria-label")).toBe("切换主题");
    expect(document.querySelector(".theme-inline .theme-label")).not.toBeNull();
  });
});

describe("the page text", () => {
  it("is one document with the style inline and one module of the three parts in order", () => {
    const doc = new DOMParser().parseFromString(coverPageHtml, "text/html");
    expect(doc.title).toBe("Quorvex 封面制作");
    const scripts = doc.querySelectorAll("script");
    expect([...scripts].map((s) => s.type)).toEqual(["module"]);
    const code = scripts[0].textContent!;
    const at = ["export function coverRenderScale", "export const stateIds", "const pageState"].map((t) => code.indexOf(t));
    expect(at.every((i) => i >= 0)).toBe(true);
    expect([...at].sort((a, b) => a - b)).toEqual(at);
    expect(doc.querySelector("head style")?.textContent).toContain(".theme-inline");
    expect(coverPageHtml).not.toContain("<!--cover-");
  });

  it("refuses a part that imports and keeps a closing script tag from ending the module", () => {
    const html = "<head><!--cover-style--></head><body><!--cover-script--></body>";
    expect(() => assembleCoverPage(html, "", { "a.js": "export const a = 1;\nimport { b } from './b.js';" })).toThrow(/a\.js/);
    const text = assembleCoverPage(html, "a{}", { "a.js": 'const s = "</SCRIPT><b>";\nconst m = "$&$1";' });
    expect(text).toContain('"<\\/script><b>"');
    expect(text).toContain('"$&$1"');
    expect(new DOMParser().parseFromString(text, "text/html").querySelectorAll("b")).toHaveLength(0);
  });
});

describe("cover presets", () => {
  it("collects the defaults: 40 keys in order, check boxes as booleans, the rest as text", () => {
    const ui = collectUi(document);
    expect(Object.keys(ui)).toEqual(stateIds);
    expect([ui.transparent, ui.canvasW, ui.format, ui.qualityNum, ui.textFont]).toEqual([
      true, "300", "image/webp", "90", "system-ui, sans-serif",
    ]);
  });

  it.each([
    ["import", "150", "150"],
    ["restore", "150", "100"],
  ])("%s of bgPadding %s: slider clamps, the number field reads %s", (how, given, field) => {
    applyUi(document, { bgPadding: given }, how);
    expect([byId("bgPadding").value, byId("bgPaddingNum").value]).toEqual(["100", field]);
  });

  it("never builds markup from a value: an unknown font leaves the choice empty", async () => {
    const { page } = makePage();
    const evil = "<img src=x onerror=alert(1)>";
    await importPresetFile(page, JSON.stringify({ ui: { textFont: evil, textContent: evil }, images: {} }));
    expect(byId<HTMLSelectElement>("textFont").value).toBe("");
    expect(byId("textContent").value).toBe(evil);
    expect(document.querySelectorAll("img")).toHaveLength(0);
    expect(byId<HTMLSelectElement>("textFont").options).toHaveLength(4);
  });

  describe("import", () => {
    it.each([
      ["pos without textPos", { pos: { iconPos: { x: 10, y: 20 } } }, { x: 10, y: 20 }, { x: 150, y: 160 }],
      ["no pos", {}, { x: 1, y: 2 }, { x: 3, y: 4 }],
      ["pos with both", { pos: { iconPos: { x: 5, y: 6 }, textPos: { x: 7, y: 8 } } }, { x: 5, y: 6 }, { x: 7, y: 8 }],
    ])("%s", async (_name, extra, icon, text) => {
      const { page, alerts } = makePage();
      page.state.iconPos = { x: 1, y: 2 };
      page.state.textPos = { x: 3, y: 4 };
      await importPresetFile(page, JSON.stringify({ version: 1, ui: {}, images: {}, ...extra }));
      expect([page.state.iconPos, page.state.textPos, alerts]).toEqual([icon, text, ["预设导入成功！"]]);
    });

    it.each([
      ["not JSON", "{"],
      ["no images", '{"ui":{}}'],
      ["no ui", '{"images":{}}'],
      ["an array", "[]"],
      ["an undecodable image", JSON.stringify({ ui: {}, images: { bg: png("broken") } })],
      ["a remote image", JSON.stringify({ ui: {}, images: { bg: "http://127.0.0.1:9/x.png" } })],
    ])("refuses %s", async (_name, text) => {
      const { page, alerts, storage } = makePage();
      expect(await importPresetFile(page, text)).toBe(false);
      expect(alerts).toEqual(["读取失败：这不是有效的预设文件！"]);
      expect(storage.setItem).not.toHaveBeenCalled();
      expect(page.loadPresetImage.mock.calls.flat().some((s: string) => s.startsWith("http"))).toBe(false);
    });

    it("takes a version 2 file, both images, the crop, and enables the fill colour", async () => {
      const { page, alerts, storage } = makePage();
      const file = {
        version: 2,
        ui: { transparent: false, canvasW: "640", zoomNum: "7" },
        crop: { centerX: 12, centerY: 34, baseScale: 0.25, zoom: 2 },
        images: { bg: png("bg"), main: png("main") },
      };
      expect(await importPresetFile(page, JSON.stringify(file))).toBe(true);
      expect(alerts).toEqual(["预设导入成功！"]);
      expect([page.state.bgImg, page.state.origImg]).toEqual([{ src: png("bg") }, { src: png("main") }]);
      expect(page.generateInnerFromOrig).toHaveBeenCalledTimes(1);
      expect([byId("removeBgImgBtn").hidden, byId("editorWrap").hidden, byId("bgColor").disabled]).toEqual([false, false, false]);
      expect([byId("canvasW").value, byId("zoomNum").value]).toEqual(["640", "100"]);
      // The quick preset written afterwards holds the background only.
      const quick = JSON.parse(storage.items.get(quickPresetKey)!);
      expect([Object.keys(quick), Object.keys(quick.images), quick.images.bg]).toEqual([
        ["version", "ui", "pos", "images"], ["bg"], `data:image/png;base64,${btoa(png("bg"))}`,
      ]);
    });

    it("without a main image clears the inner image and hides the editor", async () => {
      const { page } = makePage();
      page.state.origImg = { src: "old" };
      page.state.mainImg = {};
      byId("editorWrap").hidden = false;
      await importPresetFile(page, JSON.stringify({ ui: {}, images: { bg: null, main: null } }));
      expect([page.state.origImg, page.state.mainImg, byId("editorWrap").hidden]).toEqual([null, null, true]);
      expect(page.draw).toHaveBeenCalled();
    });
  });

  describe("quick preset", () => {
    it("is not written by a renderer frame or during a restore", () => {
      const { page, storage } = makePage();
      page.renderer = true;
      expect(saveQuickPreset(page)).toBe(false);
      page.renderer = false;
      page.state.restoring = true;
      expect(saveQuickPreset(page)).toBe(false);
      expect(storage.setItem).not.toHaveBeenCalled();
    });

    it("tells a full storage on the status line, and clears it once a save works", () => {
      const { page, storage } = makePage();
      storage.setItem.mockImplementationOnce(() => {
        throw new DOMException("full", "QuotaExceededError");
      });
      expect(saveQuickPreset(page)).toBe(false);
      expect(status()).toBe("封面预设保存失败，请减少背景图片大小");
      expect(saveQuickPreset(page)).toBe(true);
      expect(status()).toBe(quickPresetNotice);
    });

    it("encodes an unchanged background once", () => {
      const { page } = makePage();
      page.state.bgImg = { src: "bg" };
      saveQuickPreset(page);
      saveQuickPreset(page);
      buildPresetFile(page);
      expect(page.encodeImage).toHaveBeenCalledTimes(1);
      page.state.bgImg = { src: "bg2" };
      saveQuickPreset(page);
      expect(page.encodeImage).toHaveBeenCalledTimes(2);
    });

    it("after saving a preset file: the template without crop or main image, and the file downloaded", async () => {
      const { page, storage, downloads } = makePage();
      page.state.origImg = { src: "main" };
      page.state.bgImg = { src: "bg" };
      savePresetFile(page);
      const quick = JSON.parse(storage.items.get(quickPresetKey)!);
      expect(Object.keys(quick)).toEqual(["version", "ui", "pos", "images"]);
      expect(Object.keys(quick.images)).toEqual(["bg"]);
      expect(downloads).toHaveLength(1);
      expect(downloads[0].name).toMatch(/^cover_preset_\d{13}\.json$/);
      expect(downloads[0].blob.type).toBe("application/json");
      const file = JSON.parse(await downloads[0].blob.text());
      expect(Object.keys(file.images)).toEqual(["bg", "main"]);
      expect(file.images.main).toBe(`data:image/png;base64,${btoa("main")}`);
    });
  });

  it("writes the preset file compactly, with the empty crop when no main image was loaded", () => {
    const { page } = makePage();
    const text = buildPresetFile(page);
    expect(text).not.toMatch(/\n|": /);
    const file = JSON.parse(text);
    expect(Object.keys(file)).toEqual(["version", "ui", "pos", "crop", "images"]);
    expect(file.version).toBe(1);
    expect(Object.keys(file.ui)).toEqual(stateIds);
    expect(file.crop).toEqual({ centerX: 0, centerY: 0, baseScale: 1, zoom: 1 });
    expect(file.images).toEqual({ bg: null, main: null });
    expect(file.pos).toEqual({ iconPos: { x: 150, y: 100 }, textPos: { x: 150, y: 160 } });
  });

  it("round-trips a preset file: settings, positions, crop and both images", async () => {
    const first = makePage();
    first.page.state.origImg = { src: "main" };
    first.page.state.bgImg = { src: "bg" };
    first.page.state.crop = { centerX: 11, centerY: 22, baseScale: 0.5, zoom: 1.5 };
    first.page.state.iconPos = { x: 60, y: 70 };
    byId("textContent").value = "你好";
    byId<HTMLSelectElement>("bgBorderType").value = "dashed";
    byId("enableTextBg").checked = true;
    const text = buildPresetFile(first.page);
    document.body.innerHTML = new DOMParser().parseFromString(markup, "text/html").body.innerHTML;
    const second = makePage();
    second.page.generateInnerFromOrig = vi.fn(async () => undefined);
    await importPresetFile(second.page, text);
    expect([byId("textContent").value, byId<HTMLSelectElement>("bgBorderType").value, byId("enableTextBg").checked]).toEqual([
      "你好", "dashed", true,
    ]);
    expect(second.page.state.crop).toEqual({ centerX: 11, centerY: 22, baseScale: 0.5, zoom: 1.5 });
    expect(second.page.state.iconPos).toEqual({ x: 60, y: 70 });
    expect(second.page.loadPresetImage.mock.calls.map(([s]) => s)).toEqual([
      `data:image/png;base64,${btoa("bg")}`, `data:image/png;base64,${btoa("main")}`,
    ]);
  });

  describe("restore", () => {
    const stored = (value: unknown) => {
      const storage = new MemoryStorage();
      storage.items.set(quickPresetKey, typeof value === "string" ? value : JSON.stringify(value));
      return makePage(storage);
    };

    it("answers false with nothing stored", async () => {
      await expect(restoreQuickPreset(makePage().page)).resolves.toBe(false);
    });

    it.each([
      ["version 2", { version: 2, ui: {} }, "封面预设无效，请在封面制作中重新保存"],
      ["no ui", { version: 1 }, "封面预设无效，请在封面制作中重新保存"],
      ["a width of 9000", { version: 1, ui: { canvasW: "9000" } }, "封面尺寸须在 1–8192 px 内"],
      ["an empty height", { version: 1, ui: { canvasH: "" } }, "封面尺寸须在 1–8192 px 内"],
      ["an undecodable background", { version: 1, ui: {}, images: { bg: png("broken") } }, "无法读取封面预设图片"],
      ["a remote background", { version: 1, ui: {}, images: { bg: "https://127.0.0.1:9/b.png" } }, "无法读取封面预设图片"],
    ])("rejects %s and shows why", async (_name, value, message) => {
      const { page } = stored(value);
      await expect(restoreQuickPreset(page)).rejects.toThrow(message);
      expect(status()).toBe(message);
      expect(page.state.restoring).toBe(false);
    });

    it("keeps the refused size in the field", async () => {
      const { page } = stored({ version: 1, ui: { canvasW: "9000" } });
      await restoreQuickPreset(page).catch(() => undefined);
      expect(byId("canvasW").value).toBe("9000");
    });

    it("rejects unreadable text with the parser's error", async () => {
      await expect(restoreQuickPreset(stored("{").page)).rejects.toThrow(SyntaxError);
    });

    it("applies the settings without saving, takes the positions present and the background", async () => {
      const { page, storage } = stored({
        version: 1,
        ui: { canvasW: "640", canvasH: "360", transparent: false, innerSize: "900" },
        pos: { textPos: { x: 9, y: 8 } },
        images: { bg: png("bg") },
      });
      page.state.iconPos = { x: 1, y: 2 };
      page.generateInnerFromOrig.mockImplementation(async () => void saveQuickPreset(page));
      page.draw.mockImplementation(() => void saveQuickPreset(page));
      await expect(restoreQuickPreset(page)).resolves.toBe(true);
      expect([byId("canvasW").value, byId("innerSize").value, byId("innerSizeNum").value, byId("bgColor").disabled]).toEqual([
        "640", "800", "800", false,
      ]);
      expect([page.state.iconPos, page.state.textPos, page.state.bgImg]).toEqual([{ x: 1, y: 2 }, { x: 9, y: 8 }, { src: png("bg") }]);
      expect(byId("removeBgImgBtn").hidden).toBe(false);
      expect(storage.setItem).not.toHaveBeenCalled();
      expect(saveQuickPreset(page)).toBe(true);
    });
  });

  describe("render", () => {
    it("cuts the source with a fresh crop and answers the PNG with the format and quality", async () => {
      const { page, storage } = makePage();
      page.renderer = true;
      byId("zoom").value = "150";
      byId("qualityNum").value = "";
      byId<HTMLSelectElement>("format").value = "image/jpeg";
      page.state.iconPos = { x: 33, y: 44 };
      page.state.crop = { centerX: 5, centerY: 5, baseScale: 2, zoom: 3 };
      page.generateInnerFromOrig.mockImplementation(async () => {
        expect(page.state.crop).toEqual({ centerX: null, centerY: null, baseScale: 1, zoom: 1.5 });
        expect(page.state.origImg).toEqual({ src: "blob:x" });
      });
      const answer = await renderCover(page, "blob:x");
      expect([answer.format, answer.quality, answer.blob.type]).toEqual(["jpeg", 86, "image/png"]);
      expect(page.state.iconPos).toEqual({ x: 33, y: 44 });
      expect(page.fontsReady).toHaveBeenCalled();
      expect(storage.setItem).not.toHaveBeenCalled();
    });

    it.each([
      ["no stored preset", () => Promise.resolve(false), "请先在“封面制作”中设置封面预设，参数会自动保存"],
      ["an unusable preset", () => Promise.reject(new Error("封面预设无效，请在封面制作中重新保存")), "封面预设无效，请在封面制作中重新保存"],
    ])("rejects with %s", async (_name, ready, message) => {
      const { page } = makePage();
      page.ready = ready();
      page.ready.catch(() => undefined);
      await expect(renderCover(page, "blob:x")).rejects.toThrow(message);
      expect(page.loadPresetImage).not.toHaveBeenCalled();
    });

    it("rejects a source it cannot decode, and a cover it cannot encode", async () => {
      const { page } = makePage();
      await expect(renderCover(page, "blob:broken")).rejects.toThrow("无法读取封面预设图片");
      page.exportPng.mockResolvedValueOnce(null);
      await expect(renderCover(page, "blob:x")).rejects.toThrow("封面生成失败");
    });

    it("renders one cover at a time", async () => {
      const { page } = makePage();
      const order: string[] = [];
      let release: () => void = () => undefined;
      page.generateInnerFromOrig.mockImplementationOnce(
        () => new Promise<void>((r) => {
          order.push("first cut");
          release = r;
        }),
      );
      page.loadPresetImage.mockImplementation(async (src: string) => {
        order.push(src);
        return { src };
      });
      const a = renderCover(page, "blob:a");
      const b = renderCover(page, "blob:b");
      await vi.waitFor(() => expect(order).toEqual(["blob:a", "first cut"]));
      release();
      await Promise.all([a, b]);
      expect(order).toEqual(["blob:a", "first cut", "blob:b"]);
    });
  });
});
