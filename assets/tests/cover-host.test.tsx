import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createBridge } from "../index/bridge";
import { CoverMakerFrame } from "../quorvex-app/banner/CoverMakerFrame";
import { copyHostTheme, installCoverHost, materialStyleId, withOverrideSheet } from "../quorvex-app/banner/cover-host";
import { coverPageHtml } from "../velmora-template/velmora-template";
import { renderView } from "../quorvex-app/shell/view-table";
import { FakeShell } from "./fake-shell";
import { mount, unmountAll } from "./render";

const settle = () => new Promise((r) => setTimeout(r, 0));

describe("the override sheet", () => {
  it("goes once into the head, before its end, with the rule that hides the theme toggle", () => {
    const once = withOverrideSheet(coverPageHtml);
    expect(withOverrideSheet(once)).toBe(once);
    const head = once.slice(0, once.indexOf("</head>"));
    expect(once.split("<style").length - coverPageHtml.split("<style").length).toBe(1);
    const doc = new DOMParser().parseFromString(once, "text/html");
    const last = [...doc.head.querySelectorAll("style")].pop()!;
    expect(last.textContent).toContain(".theme-inline .theme-btn,.theme-inline .theme-label{display:none!important}");
    expect(last.textContent).toContain("grid-template-columns");
    expect(head).toContain(last.textContent!.trim().slice(0, 40));
    expect(withOverrideSheet("<p>no head</p>")).toBe("<p>no head</p>");
  });
});

describe("copyHostTheme", () => {
  let frameDoc: Document;
  const frame = () => ({ contentDocument: frameDoc });
  const root = document.documentElement;
  const frameRoot = () => frameDoc.documentElement;
  const undos: (() => void)[] = [];

  beforeEach(() => {
    frameDoc = document.implementation.createHTMLDocument("cover");
    root.setAttribute("data-theme", "light");
    root.setAttribute("data-palette", "coast");
    root.setAttribute("data-platform", "linux");
    root.setAttribute("style", "--ink:#111111;--paper:#fafafa;--deep:#224466;--surface:#ffffff;--line:#dddddd;--muted:#777777");
  });
  afterEach(() => {
    for (const u of undos.splice(0)) u();
    for (const a of ["data-theme", "data-palette", "data-platform", "style"]) root.removeAttribute(a);
  });
  const install = () => {
    const undo = copyHostTheme(frame(), root);
    undos.push(undo);
    return undo;
  };

  it("installs one material element however often it runs, and copies attributes and colours", () => {
    install();
    install();
    expect(frameDoc.querySelectorAll(`#${materialStyleId}`)).toHaveLength(1);
    const material = frameDoc.getElementById(materialStyleId)!;
    expect(material.parentElement).toBe(frameDoc.head);
    expect(material.textContent).toContain("--bg:var(--paper)");
    expect(material.textContent).toContain(".theme-inline .theme-btn");
    const r = frameRoot();
    expect(["data-theme", "data-palette", "data-platform"].map((a) => r.getAttribute(a))).toEqual(["light", "coast", "linux"]);
    const vars = ["--ink", "--paper", "--deep", "--surface", "--line", "--host-muted"].map((v) => r.style.getPropertyValue(v));
    expect(vars).toEqual(["#111111", "#fafafa", "#224466", "#ffffff", "#dddddd", "#777777"]);
    expect(r.style.colorScheme).toBe("light");
  });

  it("follows the host: theme, palette removal and colours, without a new element", async () => {
    install();
    const material = frameDoc.getElementById(materialStyleId);
    root.setAttribute("data-theme", "dark");
    await settle();
    expect([frameRoot().getAttribute("data-theme"), frameRoot().style.colorScheme]).toEqual(["dark", "dark"]);
    root.removeAttribute("data-palette");
    await settle();
    expect(frameRoot().hasAttribute("data-palette")).toBe(false);
    root.style.setProperty("--paper", "#000010");
    await settle();
    expect(frameRoot().style.getPropertyValue("--paper")).toBe("#000010");
    expect(frameDoc.getElementById(materialStyleId)).toBe(material);
  });

  it("stops following and removes its element once undone", async () => {
    const undo = install();
    undo();
    expect(frameDoc.getElementById(materialStyleId)).toBeNull();
    root.setAttribute("data-theme", "dark");
    root.removeAttribute("data-palette");
    await settle();
    expect([frameRoot().getAttribute("data-theme"), frameRoot().getAttribute("data-palette")]).toEqual(["light", "coast"]);
  });

  it("does nothing without a frame document", () => {
    const undo = copyHostTheme({ contentDocument: null }, root);
    expect(() => undo()).not.toThrow();
  });
});

describe("the page's host services", () => {
  function host() {
    const shell = new FakeShell("main");
    const bridge = createBridge(shell, { userAgent: "X11", storage: localStorage, matchMedia: () => ({ matches: false }) });
    const win = {} as Window;
    installCoverHost(win, bridge);
    return { shell, cover: win.quorVexCoverHost! };
  }

  it("encodes WebP through the core with the cover's settings", async () => {
    const { shell, cover } = host();
    shell.answer("compress_image_base64", { data: btoa("RIFF"), mimeType: "image/webp", outputSize: 4 });
    const answer = await cover.encodeWebp(new Uint8Array([137, 80, 78, 71]), 86);
    expect(answer).toEqual({ data: new Uint8Array([82, 73, 70, 70]), mimeType: "image/webp" });
    expect(shell.calls.map((c) => c.name)).toEqual(["compress_image_base64"]);
    expect(JSON.parse(shell.calls[0].args)).toEqual({
      data: btoa(String.fromCharCode(137, 80, 78, 71)),
      fileName: "cover.png",
      settings: {
        mode: "manual",
        quality: 86,
        scale: 100,
        format: "image/webp",
        stripMetadata: true,
        preventLarger: false,
        exportMode: "same-folder",
        exportSuffix: "-quorvex",
      },
    });
    expect(Object.isFrozen(cover)).toBe(true);
  });

  it("passes the core's refusal on, and lists the system's families", async () => {
    const { shell, cover } = host();
    shell.reject("compress_image_base64", "图片数据无法解码：坏");
    await expect(cover.encodeWebp(new Uint8Array([1]), 50)).rejects.toBe("图片数据无法解码：坏");
    shell.answer("list_system_fonts", [
      { family: "Noto Sans", path: "/a.ttf", faceIndex: 0 },
      { family: "DejaVu Serif", path: "/b.ttf", faceIndex: 0 },
    ]);
    await expect(cover.listFonts()).resolves.toEqual(["Noto Sans", "DejaVu Serif"]);
  });
});

describe("CoverMakerFrame", () => {
  afterEach(unmountAll);

  it.each([
    ["zh", "Quorvex 封面制作"],
    ["en", "Quorvex cover editor"],
  ])("shows the page in its frame, labelled for %s, and restyles it on load until it goes away", async (language, label) => {
    const bridge = { compressImageData: vi.fn(), listSystemFonts: vi.fn() };
    const m = await mount(<CoverMakerFrame language={language} bridge={bridge as never} />);
    const section = m.container.querySelector("section.banner-page")!;
    expect(section.getAttribute("aria-label")).toBe(label);
    const frame = section.querySelector("iframe")!;
    expect([frame.getAttribute("sandbox"), frame.title, frame.getAttribute("srcdoc")]).toEqual([
      "allow-scripts allow-downloads allow-same-origin",
      "velmora 封面制作",
      withOverrideSheet(coverPageHtml),
    ]);
    expect([frame.style.width, frame.style.height, frame.style.display, frame.style.borderRadius]).toEqual([
      "100%", "100%", "block", "20px",
    ]);
    // jsdom leaves a srcdoc frame empty: each load restyles whatever document the frame holds.
    const doc = frame.contentDocument!;
    frame.dispatchEvent(new Event("load"));
    frame.dispatchEvent(new Event("load"));
    expect(doc.querySelectorAll(`#${materialStyleId}`)).toHaveLength(1);
    expect((frame.contentWindow as Window).quorVexCoverHost).toBeDefined();
    await m.unmount();
    expect(doc.querySelectorAll(`#${materialStyleId}`)).toHaveLength(0);
  });
});

describe("the banner view", () => {
  afterEach(unmountAll);

  it("is the cover maker in the main window's language", async () => {
    const context = { bridge: undefined, language: "en" as const, pickText: <T,>(_zh: T, en: T) => en, showNotice: vi.fn(), plugins: [] };
    const m = await mount(<>{renderView("banner", context)}</>);
    expect(m.container.querySelector("section.banner-page")?.getAttribute("aria-label")).toBe("Quorvex cover editor");
    expect(m.container.querySelector("iframe")?.title).toBe("velmora 封面制作");
  });
});
