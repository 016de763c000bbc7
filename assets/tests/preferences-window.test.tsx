import { act, useEffect } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { requestedSectionKey } from "../index/bridge";
import { QuorvexDesktopApp } from "../tarvo-desktop-app/tarvo-desktop-app";
import { desktopPreferencesKey, desktopSettingsKey, settingsChangedEvent } from "../tarvo-store/tarvo-store";
import { FakeShell, settle } from "./fake-shell";
import { base64, dejaVu, installBridge, installFontStubs, removeBridge, resetDocument } from "./font-stubs";
import { click, fire, mount, text, typeInto, unmountAll } from "./render";

vi.setConfig({ testTimeout: 30_000 });

const flush = () =>
  act(async () => {
    for (let i = 0; i < 6; i++) await settle();
  });

const args = (shell: FakeShell, name: string) => shell.log.filter((c) => c.name === name).map((c) => JSON.parse(c.args));
const names = (shell: FakeShell) => shell.log.map((c) => c.name);
const stored = () => JSON.parse(localStorage.getItem(desktopSettingsKey) ?? "null");
const storeSettings = (settings: object) => localStorage.setItem(desktopSettingsKey, JSON.stringify(settings));

async function page(script: (shell: FakeShell) => void = () => {}) {
  const shell = new FakeShell("preferences");
  script(shell);
  Object.defineProperty(window, "__QUORVEX_SHELL__", { value: shell, configurable: true });
  installBridge(shell);
  const m = await mount(<QuorvexDesktopApp />);
  await flush();
  return { shell, container: m.container };
}

const current = (root: ParentNode) => text(root.querySelector('[aria-current="page"]'));
const navButton = (root: ParentNode, label: string) => {
  const found = [...root.querySelectorAll(".preferences-nav-entry")].find((b) => text(b) === label);
  if (!found) throw new Error(`no section "${label}"`);
  return found;
};
const open = (root: ParentNode, label: string) => click(navButton(root, label));
function row(root: ParentNode, title: string): HTMLElement {
  const found = [...root.querySelectorAll<HTMLElement>(".preferences-row")].find((r) => text(r.querySelector(".preferences-row-title")) === title);
  if (!found) throw new Error(`no row "${title}"`);
  return found;
}
const switchOf = (root: ParentNode, title: string) => row(root, title).querySelector<HTMLButtonElement>('[role="switch"]')!;
const field = <E extends Element = HTMLInputElement>(root: ParentNode, label: string) => {
  const found = root.querySelector<E & Element>(`[aria-label="${label}"]`);
  if (!found) throw new Error(`no field "${label}"`);
  return found as unknown as E;
};
async function choose(select: HTMLSelectElement, value: string) {
  await act(async () => {
    select.value = value;
    select.dispatchEvent(new Event("change", { bubbles: true }));
  });
  await flush();
}
const buttonByText = (root: ParentNode, label: string) => {
  const found = [...root.querySelectorAll("button")].find((b) => text(b) === label);
  if (!found) throw new Error(`no button "${label}"`);
  return found;
};

beforeEach(() => {
  resetDocument();
  installFontStubs();
});

afterEach(async () => {
  await unmountAll();
  removeBridge();
  Object.defineProperty(window, "__QUORVEX_SHELL__", { value: undefined, configurable: true });
  vi.restoreAllMocks();
});

describe("section choice", () => {
  it.each([
    ["workbench", "导出与文件"],
    ["bogus", "外观与通用"],
    [null, "外观与通用"],
  ])("a requested section %s starts at %s and is used up", async (requested, label) => {
    if (requested !== null) localStorage.setItem(requestedSectionKey, requested);
    const { container } = await page();
    expect(current(container)).toBe(label);
    expect(localStorage.getItem(requestedSectionKey)).toBeNull();
  });

  it("follows another window's request while open, but not an empty one", async () => {
    const { container } = await page();
    localStorage.setItem(requestedSectionKey, "zones");
    await fire(window, new StorageEvent("storage", { key: requestedSectionKey, newValue: "zones" }));
    expect(current(container)).toBe("悬浮按钮");
    expect(localStorage.getItem(requestedSectionKey)).toBeNull();

    localStorage.setItem(requestedSectionKey, "");
    await fire(window, new StorageEvent("storage", { key: requestedSectionKey, newValue: "" }));
    await fire(window, new StorageEvent("storage", { key: "other", newValue: "about" }));
    expect(current(container)).toBe("悬浮按钮");
  });

  it.each([
    ["image_host_settings", "图床上传"],
    ["preferences_section:about", "更新与关于"],
    ["preferences_section:zones", "悬浮按钮"],
    ["preferences_section:nope", "剪贴板"],
    ["preferences_section:", "剪贴板"],
    ["upload_current", "剪贴板"],
  ])("the menu action %s leaves %s current", async (action, label) => {
    const { shell, container } = await page();
    await open(container, "剪贴板");
    await act(async () => shell.emit("tray:action", action));
    expect(current(container)).toBe(label);
  });

  it("lists the sections under their headings and switches on a click", async () => {
    const { container } = await page();
    const sidebar = container.querySelector("nav.preferences-sidebar")!;
    expect(sidebar.querySelector("svg.brand-mark")).not.toBeNull();
    const items = [...sidebar.querySelectorAll(".preferences-nav-heading, .preferences-nav-entry")].map((el) =>
      el.classList.contains("preferences-nav-heading") ? `# ${text(el)}` : text(el),
    );
    expect(items).toEqual([
      "外观与通用",
      "# 工作台设置",
      "导出与文件",
      "# 悬浮窗设置",
      "压缩规则",
      "文件保存",
      "剪贴板",
      "拖放区",
      "悬浮按钮",
      "悬浮结果",
      "# 扩展功能",
      "图床上传",
      "插件",
      "# 快捷键与自动化",
      "键盘快捷键",
      "# 支持",
      "更新与关于",
    ]);
    await open(container, "压缩规则");
    expect(current(container)).toBe("压缩规则");
    expect(container.querySelectorAll('[aria-current="page"]')).toHaveLength(1);
    expect(container.querySelector(".preferences-section")?.getAttribute("data-section")).toBe("images");
    // "配置按钮" in the floating section leads to the action buttons.
    await open(container, "悬浮结果");
    await click(buttonByText(container, "配置按钮"));
    expect(current(container)).toBe("悬浮按钮");
  });

  it("reads in English when asked", async () => {
    storeSettings({ language: "en" });
    const { container } = await page();
    const labels = [...container.querySelectorAll(".preferences-nav-entry")].map(text);
    expect(labels[0]).toBe("Appearance & General");
    expect(labels).toContain("Floating Results");
    expect(text(container.querySelector(".preferences-block-title"))).toBe("Appearance & colours");
  });
});

describe("keeping the core in step", () => {
  it("issues the start-up calls", async () => {
    const { shell } = await page((s) => s.answer("get_launch_at_login", true));
    const log = shell.log.map((c) => `${c.name} ${c.args}`);
    expect(names(shell)).toContain("get_launch_at_login");
    expect(stored().launchAtLogin).toBe(true);
    const at = (entry: string) => {
      const i = log.indexOf(entry);
      expect(i, entry).toBeGreaterThanOrEqual(0);
      return i;
    };
    const theme = at('set_theme {"theme":null}');
    const tray = at('set_tray_theme {"theme":"light"}');
    const prefs = at(
      'update_desktop_preferences {"preferences":{"minimizeToTray":true,"showInTaskbarDock":true,"clipboardWatcherEnabled":true,"clipboardExcludeOffice":true,"clipboardExcludedApps":[]}}',
    );
    const behaviour = at('configure_floating_behavior {"corner":"bottom-right","clickThrough":false}');
    const material = at('set_window_material {"enabled":false,"radius":18}');
    expect(theme).toBeLessThan(tray);
    expect(tray).toBeLessThan(prefs);
    expect(behaviour).toBeLessThan(material);
    // The font list is read in the next turn, after the page's start-up calls.
    const systemFonts = at("list_system_fonts {}");
    expect(systemFonts).toBeGreaterThan(material);
    expect(names(shell).slice(systemFonts)).toContain("load_imported_fonts");
  });

  it("sends each change of the core's settings once more", async () => {
    const { shell, container } = await page();
    await open(container, "剪贴板");
    const before = args(shell, "update_desktop_preferences").length;
    await click(switchOf(container, "启用剪贴板优化器"));
    await flush();
    const sent = args(shell, "update_desktop_preferences");
    expect(sent).toHaveLength(before + 1);
    expect(sent.at(-1).preferences.clipboardWatcherEnabled).toBe(false);
    expect(stored().clipboardOptimiser).toBe(false);

    await open(container, "悬浮结果");
    await choose(field<HTMLSelectElement>(container, "屏幕位置"), "top-left");
    expect(args(shell, "configure_floating_behavior").at(-1)).toEqual({ corner: "top-left", clickThrough: false });
    expect(stored().floatingCorner).toBe("top-left");
    await click(switchOf(container, "鼠标穿透"));
    await flush();
    expect(args(shell, "configure_floating_behavior").at(-1)).toEqual({ corner: "top-left", clickThrough: true });
  });

  it("does not miss a change another window made before the page subscribed", async () => {
    // Its effect runs after the page's first read, before the page's own effects.
    function OtherWindow() {
      useEffect(() => storeSettings({ floatingCorner: "top-left" }), []);
      return null;
    }
    const shell = new FakeShell("preferences");
    Object.defineProperty(window, "__QUORVEX_SHELL__", { value: shell, configurable: true });
    installBridge(shell);
    const m = await mount(
      <>
        <OtherWindow />
        <QuorvexDesktopApp />
      </>,
    );
    await flush();
    await open(m.container, "悬浮结果");
    expect(field<HTMLSelectElement>(m.container, "屏幕位置").value).toBe("top-left");
    expect(args(shell, "configure_floating_behavior").at(-1)).toEqual({ corner: "top-left", clickThrough: false });
  });

  it("sets the dark theme on the window and the page", async () => {
    const { shell, container } = await page();
    await choose(field<HTMLSelectElement>(container, "外观"), "dark");
    expect(args(shell, "set_theme").at(-1)).toEqual({ theme: "dark" });
    expect(document.documentElement.dataset.theme).toBe("dark");
    expect(stored().appearance).toBe("dark");
    await click(buttonByText(container, "English"));
    expect(stored().language).toBe("en");
    expect(current(container)).toBe("Appearance & General");
  });

  it("switches launch at login and the clipboard pause, their failures in the launch note", async () => {
    const launchNote = (root: ParentNode) => text(row(root, "登录时启动").querySelector(".preferences-row-note"));
    const { shell, container } = await page((s) => {
      s.answer("get_clipboard_monitor_paused", false);
      s.answerWith("set_launch_at_login", async (a) => (a as { enabled: boolean }).enabled);
      s.answerWith("set_clipboard_monitor_paused", async (a) => (a as { paused: boolean }).paused);
    });
    const launch = switchOf(container, "登录时启动");
    expect(launch.getAttribute("aria-checked")).toBe("false");
    await click(launch);
    await flush();
    expect(args(shell, "set_launch_at_login")).toEqual([{ enabled: true }]);
    expect(launch.getAttribute("aria-checked")).toBe("true");
    expect(launchNote(container)).toBe("已启用，登录后静默进入菜单栏");
    await click(launch);
    await flush();
    expect(launchNote(container)).toBe("已关闭登录时启动");

    const pause = switchOf(container, "临时关闭剪贴板检测");
    await click(pause);
    await flush();
    expect(args(shell, "set_clipboard_monitor_paused")).toEqual([{ paused: true }]);
    expect(pause.getAttribute("aria-checked")).toBe("true");
    await act(async () => shell.emit("clipboard:monitor-paused", false));
    expect(pause.getAttribute("aria-checked")).toBe("false");

    shell.reject("set_clipboard_monitor_paused", "剪贴板待处理状态不可用");
    await click(pause);
    await flush();
    expect(launchNote(container)).toBe("剪贴板待处理状态不可用");
    shell.reject("set_launch_at_login", "登录项不可用");
    await click(launch);
    await flush();
    expect(launchNote(container)).toBe("登录项不可用");
  });

  it("shows a failed start read of launch at login, and a pause event that came before the read", async () => {
    let answerPause!: (v: unknown) => void;
    const { shell, container } = await page((s) => {
      s.reject("get_launch_at_login", "登录项不可用");
      s.answerWith("get_clipboard_monitor_paused", () => new Promise((r) => (answerPause = r)));
    });
    expect(text(row(container, "登录时启动").querySelector(".preferences-row-note"))).toBe("登录项不可用");
    await act(async () => shell.emit("clipboard:monitor-paused", true));
    await act(async () => answerPause(false));
    await flush();
    expect(switchOf(container, "临时关闭剪贴板检测").getAttribute("aria-checked")).toBe("true");
  });
});

describe("typed values", () => {
  type Case = [section: string, label: string, value: string, read: (s: ReturnType<typeof stored>) => unknown, want: unknown];
  const cases: Case[] = [
    ["压缩规则", "目标文件大小", "200000", (s) => s.preset.targetSizeKb, 102400],
    ["压缩规则", "目标文件大小", "", (s) => s.preset.targetSizeKb, 0],
    ["压缩规则", "目标文件大小", "512", (s) => s.preset.targetSizeKb, 512],
    ["文件保存", "保留时长", "0", (s) => s.autoCleanupAmount, 1],
    ["文件保存", "保留时长", "12", (s) => s.autoCleanupAmount, 12],
    ["悬浮结果", "最多保留结果", "0", (s) => s.floatingMaxResults, 1],
    ["悬浮结果", "最多保留结果", "25", (s) => s.floatingMaxResults, 20],
    ["悬浮结果", "结果保留时间", "0", (s) => s.autoHideSeconds, 1],
    ["拖放区", "批量模式阈值", "1", (s) => s.batchThreshold, 2],
    ["拖放区", "批量模式阈值", "80", (s) => s.batchThreshold, 80],
  ];
  it.each(cases)("%s %s typed as %j is saved in range", async (section, label, value, read, want) => {
    storeSettings({ autoCleanupEnabled: true });
    const { container } = await page();
    await open(container, section);
    await typeInto(field(container, label), value);
    expect(read(stored())).toBe(want);
  });

  it("keeps quality and scale when smart compression goes off, and the sliders work only in manual", async () => {
    const { container } = await page();
    await open(container, "压缩规则");
    const quality = field(container, "压缩质量");
    expect(quality.disabled).toBe(true);
    expect(field(container, "缩放").disabled).toBe(true);
    expect(field<HTMLSelectElement>(container, "输出格式").disabled).toBe(true);
    expect(text(row(container, "压缩质量").querySelector(".preferences-row-note"))).toBe("自动");
    await click(switchOf(container, "智能压缩"));
    expect(stored().preset).toMatchObject({ mode: "manual", quality: 86, scale: 100 });
    expect(quality.disabled).toBe(false);
    await typeInto(quality, "70");
    expect(stored().preset).toMatchObject({ mode: "manual", quality: 70, scale: 100 });
    expect(text(row(container, "压缩质量").querySelector(".preferences-row-note"))).toBe("70%");
    await choose(field<HTMLSelectElement>(container, "输出格式"), "webp");
    expect(stored().preset.format).toBe("webp");
  });
});

describe("workbench", () => {
  const rowTitles = (root: ParentNode) => [...root.querySelectorAll(".preferences-row-title")].map(text);

  it("reads a broken record as the defaults and shows only what the mode uses", async () => {
    localStorage.setItem(desktopPreferencesKey, "{");
    const { container } = await page();
    await open(container, "导出与文件");
    expect(field<HTMLSelectElement>(container, "导出位置").value).toBe("same-folder");
    expect(field(container, "文件名后缀").value).toBe("-quorvex");
    expect(field(container, "重命名模板").value).toBe("{name}{suffix}");
    expect(rowTitles(container)).toEqual(["导出位置", "文件名后缀", "重命名模板"]);
    await choose(field<HTMLSelectElement>(container, "导出位置"), "overwrite");
    expect(rowTitles(container)).toEqual(["导出位置", "覆盖前再次确认"]);
    expect(switchOf(container, "覆盖前再次确认").getAttribute("aria-checked")).toBe("true");
    // The broken text is replaced by the first change.
    expect(JSON.parse(localStorage.getItem(desktopPreferencesKey)!)).toMatchObject({ exportMode: "overwrite", confirmOverwrite: true });
  });

  it("stores a chosen folder with its mode, keeps the main window's fields and announces nothing", async () => {
    localStorage.setItem(desktopPreferencesKey, JSON.stringify({ theme: "dark", exportMode: "same-folder" }));
    const { shell, container } = await page((s) => s.answer("select_folder", "/out"));
    const announced = vi.fn();
    window.addEventListener(settingsChangedEvent, announced);
    try {
      await open(container, "导出与文件");
      await choose(field<HTMLSelectElement>(container, "导出位置"), "fixed-folder");
      // The main window changes its own field meanwhile; the page's write keeps it.
      const mainWindow = JSON.parse(localStorage.getItem(desktopPreferencesKey)!);
      localStorage.setItem(desktopPreferencesKey, JSON.stringify({ ...mainWindow, density: "compact" }));
      await click(buttonByText(container, "选择文件夹…"));
      await flush();
      expect(args(shell, "select_folder")).toEqual([{ kind: "export" }]);
      expect(JSON.parse(localStorage.getItem(desktopPreferencesKey)!)).toMatchObject({
        theme: "dark",
        density: "compact",
        exportMode: "fixed-folder",
        exportFolder: "/out",
      });
      expect(buttonByText(container, "/out")).toBeTruthy();
      expect(announced).not.toHaveBeenCalled();
    } finally {
      window.removeEventListener(settingsChangedEvent, announced);
    }
  });

  it("leaves the folder as it was on a cancelled choice and shows a failed one", async () => {
    localStorage.setItem(desktopPreferencesKey, JSON.stringify({ exportMode: "fixed-folder", exportFolder: "/keep" }));
    const { shell, container } = await page((s) => s.answer("select_folder", null));
    await open(container, "导出与文件");
    await click(buttonByText(container, "/keep"));
    await flush();
    expect(JSON.parse(localStorage.getItem(desktopPreferencesKey)!).exportFolder).toBe("/keep");
    shell.reject("select_folder", "无法打开文件夹选择器");
    await click(buttonByText(container, "/keep"));
    await flush();
    expect(text(container.querySelector('[role="alert"]'))).toBe("无法打开文件夹选择器");
  });
});

describe("action buttons", () => {
  const slots = (root: ParentNode) => [...root.querySelectorAll(".preferences-slot")];
  const slotLabels = (root: ParentNode) => slots(root).map((s) => text(s.querySelector(".preferences-slot-label")));
  const available = (root: ParentNode) => [...root.querySelectorAll<HTMLButtonElement>(".preferences-available-action")];
  const inSlot = (root: ParentNode, index: number, label: string) =>
    slots(root)[index].querySelector<HTMLButtonElement>(`button[aria-label="${label}"]`)!;

  it("with six configured offers nothing more, and moves an action earlier", async () => {
    const { container } = await page();
    await open(container, "悬浮按钮");
    expect(slotLabels(container)).toEqual(["减半", "撤销", "压缩质量", "复制压缩文件", "图床", "保存副本"]);
    expect(available(container).map((b) => text(b).replace("已添加", ""))).toEqual([
      "减半",
      "撤销",
      "压缩质量",
      "复制压缩文件",
      "兼容复制",
      "图床",
      "保存副本",
      "自动封面",
      "水印",
      "预览",
      "定位",
      "图库",
      "剪贴板检测开关",
    ]);
    expect(available(container).every((b) => b.disabled)).toBe(true);
    expect(inSlot(container, 0, "向前移动").disabled).toBe(true);
    expect(inSlot(container, 5, "向后移动").disabled).toBe(true);
    await click(inSlot(container, 1, "向前移动"));
    expect(stored().floatingActions).toEqual(["undo", "downscale", "quality", "copy-file", "upload", "save"]);
    await click(inSlot(container, 3, "向后移动"));
    expect(stored().floatingActions).toEqual(["undo", "downscale", "quality", "upload", "copy-file", "save"]);
  });

  it("removes every entry of an id and appends up to six", async () => {
    storeSettings({ floatingActions: ["undo", "downscale", "undo"] });
    const { container } = await page();
    await open(container, "悬浮按钮");
    expect(inSlot(container, 2, "向后移动").disabled).toBe(true);
    await click(inSlot(container, 0, "移除"));
    expect(stored().floatingActions).toEqual(["downscale"]);
    expect(slotLabels(container)).toEqual(["减半", "添加功能", "添加功能", "添加功能", "添加功能", "添加功能"]);
    const offered = (label: string) => available(container).find((b) => text(b).startsWith(label))!;
    expect(offered("减半").disabled).toBe(true);
    expect(text(offered("减半"))).toContain("已添加");
    for (const label of ["撤销", "水印", "预览", "定位"]) await click(offered(label));
    expect(stored().floatingActions).toEqual(["downscale", "undo", "watermark", "preview", "reveal"]);
    await click(offered("图库"));
    expect(stored().floatingActions).toEqual(["downscale", "undo", "watermark", "preview", "reveal", "gallery"]);
    expect(available(container).every((b) => b.disabled)).toBe(true);
  });
});

describe("watermark fonts", () => {
  const fontCalls = (shell: FakeShell) => {
    shell.answer("list_system_fonts", [
      { family: "DejaVu Sans", path: "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", faceIndex: 0 },
      { family: "DejaVu Sans", path: "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", faceIndex: 0 },
    ]);
    shell.answer("load_imported_fonts", [
      { family: `quorvex-ui-${"ab".repeat(32)}`, data: base64(dejaVu()) },
      { family: "Brand", data: base64(dejaVu()) },
    ]);
    shell.answer("read_system_font", { data: base64(dejaVu()) });
  };
  const status = (root: ParentNode) => text(row(root, "水印文字与字体").querySelector('[role="status"]'));

  it("lists the families, counts them and applies a chosen system font", async () => {
    const { shell, container } = await page(fontCalls);
    await open(container, "悬浮结果");
    const select = field<HTMLSelectElement>(container, "水印字体");
    expect([...select.options].map((o) => o.value)).toEqual(["Microsoft YaHei", "Brand", "DejaVu Sans"]);
    expect(status(container)).toBe("已读取 3 个字体");
    const saved: string[] = [];
    const before = shell.log.length;
    const onSaved = () => saved.push(`${stored().floatingWatermark.fontFamily}@${shell.log.length}`);
    window.addEventListener(settingsChangedEvent, onSaved);
    try {
      await choose(select, "DejaVu Sans");
    } finally {
      window.removeEventListener(settingsChangedEvent, onSaved);
    }
    // Saved before the font is read.
    expect(saved[0]).toBe(`DejaVu Sans@${before}`);
    const reads = args(shell, "read_system_font");
    expect(reads).toEqual([{ path: "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", faceIndex: 0 }]);
    expect(status(container)).toBe("已应用 DejaVu Sans");
  });

  it("shows a failed scan's text", async () => {
    const { container } = await page((s) => s.reject("list_system_fonts", "无法读取系统字体"));
    await open(container, "悬浮结果");
    expect(status(container)).toBe("无法读取系统字体");
  });

  it("imports a picked file under its name, chooses it and clears the picker", async () => {
    const { shell, container } = await page(fontCalls);
    await open(container, "悬浮结果");
    const picker = container.querySelector<HTMLInputElement>('input[type="file"]')!;
    expect(picker.accept).toBe(".ttf,.otf,.ttc,.woff,.woff2,font/ttf,font/otf");
    const file = new File([dejaVu()], "My Font.WOFF2", { type: "font/woff2" });
    const lists = args(shell, "list_system_fonts").length;
    await act(async () => {
      Object.defineProperty(picker, "files", { configurable: true, value: [file] });
      picker.dispatchEvent(new Event("change", { bubbles: true }));
    });
    await flush();
    await flush();
    const saved = args(shell, "save_imported_font");
    expect(saved).toHaveLength(1);
    expect(saved[0].payload.family).toBe("My Font");
    expect(stored().floatingWatermark.fontFamily).toBe("My Font");
    expect(args(shell, "list_system_fonts").length).toBe(lists + 1);
    expect(picker.value).toBe("");
  });
});

describe("files", () => {
  it("cleans the fixed folder now and reports the count", async () => {
    storeSettings({ filePlacement: "fixed-folder", outputFolder: "/o", autoCleanupEnabled: true, autoCleanupAmount: 2, autoCleanupUnit: "hours" });
    const { shell, container } = await page((s) => s.answer("cleanup_optimised_files", { deleted: 3 }));
    await open(container, "文件保存");
    await click(buttonByText(container, "立即清理"));
    await flush();
    expect(args(shell, "cleanup_optimised_files")).toEqual([{ request: { folder: "/o", suffix: "-quorvex", olderThanSeconds: 7200 } }]);
    expect(text(row(container, "保留时长").querySelector(".preferences-row-note"))).toBe("已删除 3 张到期结果图");
    shell.answer("cleanup_optimised_files", { deleted: 0, skipped: ["已跳过 /o/shared：清理记录不可信"] });
    await click(buttonByText(container, "立即清理"));
    await flush();
    expect(text(row(container, "保留时长").querySelector(".preferences-row-note"))).toBe(
      "已删除 0 张到期结果图；已跳过 /o/shared：清理记录不可信",
    );
    shell.reject("cleanup_optimised_files", "无法读取输出目录");
    await click(buttonByText(container, "立即清理"));
    await flush();
    expect(text(row(container, "保留时长").querySelector(".preferences-row-note"))).toBe("无法读取输出目录");
  });

  it.each([
    [{ filePlacement: "same-folder", outputFolder: "/o" }, true],
    [{ filePlacement: "fixed-folder", outputFolder: "" }, true],
    [{ filePlacement: "fixed-folder", outputFolder: "/o" }, false],
  ])("offers cleaning now only with a fixed output folder (%j)", async (settings, disabled) => {
    storeSettings({ ...settings, autoCleanupEnabled: true });
    const { container } = await page();
    await open(container, "文件保存");
    expect(buttonByText(container, "立即清理").disabled).toBe(disabled);
    expect(container.querySelector('[aria-label="输出目录"], .preferences-folder') !== null).toBe(settings.filePlacement === "fixed-folder");
  });
});

describe("live preview", () => {
  it("draws one sample card that takes no input", async () => {
    const { shell, container } = await page();
    await open(container, "悬浮结果");
    const preview = container.querySelector<HTMLElement>(".preferences-preview")!;
    expect(preview.hasAttribute("inert")).toBe(true);
    expect(preview.getAttribute("aria-hidden")).toBe("true");
    const cards = preview.querySelectorAll("article.result-card");
    expect(cards).toHaveLength(1);
    const card = text(cards[0]);
    for (const part of ["−72%", "732 KB → 206 KB", "1,536 × 1,024", "1/3"]) expect(card).toContain(part);
    expect(preview.querySelector("img")?.getAttribute("src")).toMatch(/studio-coast\.webp$/);
    const footer = [...preview.querySelectorAll(".floating-footer svg")].length;
    expect(footer).toBe(6);
    const before = shell.log.length;
    for (const button of preview.querySelectorAll("button")) await click(button);
    await flush();
    expect(shell.log.slice(before)).toEqual([]);
  });

  it("follows the settings it draws", async () => {
    storeSettings({ floatingActions: ["reveal"], floatingCornerRadius: 9 });
    const { container } = await page();
    await open(container, "悬浮结果");
    const preview = container.querySelector<HTMLElement>(".preferences-preview-window")!;
    expect(preview.style.getPropertyValue("--floating-radius")).toBe("9px");
    expect(preview.querySelector('.result-card-actions button[aria-label="在文件夹中显示"]')).not.toBeNull();
    await typeInto(field(container, "悬浮窗圆角"), "20");
    expect(stored().floatingCornerRadius).toBe(20);
    expect(preview.style.getPropertyValue("--floating-radius")).toBe("20px");
    expect(text(row(container, "圆角弧度").querySelector(".preferences-value"))).toBe("20 px");
  });
});
