import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { builtinPlugins, legacyWorkspacePluginsKey, workspacePluginsKey } from "../quorvex-app/plugin-list";
import { lastUpdateCheckKey } from "../quorvex-app/shell/updates";
import { QuorvexDesktopApp } from "../tarvo-desktop-app/tarvo-desktop-app";
import { ExtraSection, type ExtraSectionId, usePreferencesExtras } from "../tarvo-desktop-app/preferences-extras";
import { useDesktopSettings } from "../tarvo-desktop-app/use-desktop-settings";
import { desktopSettingsKey } from "../tarvo-store/tarvo-store";
import { FakeShell } from "./fake-shell";
import { deferred, installBridge, installFontStubs, removeBridge, resetDocument } from "./font-stubs";
import { click, fire, mount, text, typeInto, unmountAll } from "./render";

vi.setConfig({ testTimeout: 60_000 });

// The page as the preferences window holds it: the extras hook at the top, one section shown.
function Page({ section }: { section: ExtraSectionId }) {
  const api = window.quorVex;
  const [settings, update] = useDesktopSettings();
  const page = { api, settings, update, language: settings.language };
  const extras = usePreferencesExtras(page);
  return <ExtraSection id={section} extras={extras} {...page} />;
}

async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

async function open(section: ExtraSectionId, script: (shell: FakeShell) => void = () => {}) {
  const shell = new FakeShell("preferences");
  script(shell);
  (window as { __QUORVEX_SHELL__?: unknown }).__QUORVEX_SHELL__ = shell;
  installBridge(shell);
  const m = await mount(<Page section={section} />);
  await advance(0);
  return { shell, root: m.container, show: (next: ExtraSectionId) => m.rerender(<Page section={next} />) };
}

const args = (shell: FakeShell, name: string) => shell.log.filter((c) => c.name === name).map((c) => JSON.parse(c.args));
const last = <T,>(list: T[]) => list[list.length - 1];
const stored = () => JSON.parse(localStorage.getItem(desktopSettingsKey) ?? "{}");
const storedPlugins = () => JSON.parse(localStorage.getItem(workspacePluginsKey) ?? "null");
const settingsWith = (change: object) => localStorage.setItem(desktopSettingsKey, JSON.stringify(change));

const rows = (root: ParentNode) => [...root.querySelectorAll<HTMLElement>(".preferences-row")];
const rowTitle = (row: Element) => {
  const title = row.querySelector(".preferences-row-title");
  const field = title?.querySelector("input");
  return field ? field.value : text(title);
};
const titles = (root: ParentNode) => rows(root).map(rowTitle);
function row(root: ParentNode, title: string) {
  const found = rows(root).find((r) => rowTitle(r) === title);
  if (!found) throw new Error(`no row "${title}" among ${JSON.stringify(titles(root))}`);
  return found;
}
const field = (root: ParentNode, title: string) => row(root, title).querySelector<HTMLInputElement>("input")!;
const button = (root: ParentNode, label: string) => {
  const found = [...root.querySelectorAll("button")].find((b) => text(b) === label);
  if (!found) throw new Error(`no button "${label}"`);
  return found;
};
const rowNote = (root: ParentNode, title: string) => text(row(root, title).querySelector(".preferences-row-note"));

async function choose(select: HTMLSelectElement, value: string) {
  await act(async () => {
    select.value = value;
    select.dispatchEvent(new Event("change", { bubbles: true }));
  });
}

async function pick(input: HTMLInputElement, name: string, content: string) {
  Object.defineProperty(input, "files", { configurable: true, value: [new File([content], name)] });
  await fire(input, new Event("change", { bubbles: true }));
  await advance(0);
}

// A key press on the page's body, travelling down from the window and bubbling back up.
async function press(init: KeyboardEventInit) {
  const event = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
  await fire(document.body, event);
  return event;
}

beforeEach(() => {
  localStorage.clear();
  vi.useFakeTimers();
});

afterEach(async () => {
  await unmountAll();
  removeBridge();
  delete (window as { __QUORVEX_SHELL__?: unknown }).__QUORVEX_SHELL__;
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("image hosting", () => {
  const saved = {
    provider: "sftp",
    endpoint: "sftp.example.org",
    bucket: "",
    region: "auto",
    accessKey: "",
    username: "u",
    port: 2222,
    remotePath: "up",
    publicBaseUrl: "",
    keyPath: "/k/id_ed25519",
    pathStyle: true,
    secret: "pw",
  };

  it("starts with the WebDAV defaults and loads the saved profile in the turn after start", async () => {
    const shell = new FakeShell("preferences");
    installBridge(shell);
    const m = await mount(<Page section="hosting" />);
    expect(args(shell, "load_upload_profile")).toEqual([]);
    await advance(0);
    expect(args(shell, "load_upload_profile")).toEqual([{}]);

    const root = m.container;
    const provider = row(root, "服务类型").querySelector("select")!;
    expect(provider.value).toBe("webdav");
    expect(text(provider.selectedOptions[0])).toBe("WebDAV");
    expect(titles(root)).toEqual(["服务类型", "Endpoint", "用户名", "密码 / Secret", "远端目录", "公开访问地址"]);
    expect(field(root, "远端目录").value).toBe("quorvex");

    await choose(provider, "s3");
    expect(titles(root)).toEqual(["服务类型", "Endpoint", "Bucket", "Access Key", "Region", "密码 / Secret", "Path-style 地址", "远端目录", "公开访问地址"]);
    expect(field(root, "Region").value).toBe("auto");
    expect(row(root, "Path-style 地址").querySelector('[role="switch"]')!.getAttribute("aria-checked")).toBe("true");
    await choose(provider, "r2");
    expect(field(root, "Region").placeholder).toBe("auto");
    expect(titles(root)).not.toContain("Path-style 地址");
    await choose(provider, "oss");
    expect(titles(root)).toEqual(["服务类型", "Endpoint", "Bucket", "Access Key", "密码 / Secret", "远端目录", "公开访问地址"]);

    await click(button(root, "保存"));
    expect(last(args(shell, "save_upload_profile")).profile).toEqual({
      provider: "oss",
      endpoint: "",
      bucket: "",
      region: "auto",
      accessKey: "",
      username: "",
      port: 22,
      remotePath: "quorvex",
      publicBaseUrl: "",
      keyPath: "",
      pathStyle: true,
      secret: "",
    });
  });

  it("shows a saved SFTP profile and saves hidden fields after a switch to S3", async () => {
    // A field the form does not know is not sent back.
    const { shell, root } = await open("hosting", (s) => s.answer("load_upload_profile", { ...saved, comment: "x" }));
    expect(titles(root)).toEqual(["服务类型", "Endpoint", "用户名", "端口", "SSH 私钥路径（可选）", "密码 / Secret", "远端目录", "公开访问地址"]);
    expect(field(root, "端口").value).toBe("2222");
    expect(field(root, "SSH 私钥路径（可选）").value).toBe("/k/id_ed25519");
    const secret = field(root, "密码 / Secret");
    expect(secret.type).toBe("password");
    expect(secret.value).toBe("pw");

    await choose(row(root, "服务类型").querySelector("select")!, "s3");
    expect(field(root, "Region").placeholder).toBe("us-east-1");
    expect(titles(root)).toEqual(["服务类型", "Endpoint", "Bucket", "Access Key", "Region", "密码 / Secret", "Path-style 地址", "远端目录", "公开访问地址"]);
    await typeInto(field(root, "Bucket"), "b1");
    expect(rowNote(root, "公开访问地址")).toBe("");
    await click(button(root, "保存"));
    expect(args(shell, "save_upload_profile")).toEqual([{ profile: { ...saved, provider: "s3", bucket: "b1" } }]);
    expect(rowNote(root, "公开访问地址")).toBe("已保存到本机");
  });

  it("keeps the note on a refused save, sends a cleared port as 0 and never stores or logs the secret", async () => {
    const logged = (["log", "info", "warn", "error", "debug"] as const).map((name) => vi.spyOn(console, name));
    const { shell, root } = await open("hosting", (s) => s.answer("load_upload_profile", saved));
    await click(button(root, "保存"));
    expect(rowNote(root, "公开访问地址")).toBe("已保存到本机");

    shell.reject("save_upload_profile", "无法保存上传配置：secret pw refused");
    await choose(row(root, "服务类型").querySelector("select")!, "ftp");
    await typeInto(field(root, "端口"), "");
    await click(button(root, "保存"));
    expect(last(args(shell, "save_upload_profile")).profile).toMatchObject({ provider: "ftp", port: 0, secret: "pw" });
    expect(rowNote(root, "公开访问地址")).toBe("已保存到本机");
    expect(root.textContent).not.toContain("pw");

    await typeInto(field(root, "端口"), "21");
    await click(button(root, "保存"));
    expect(last(args(shell, "save_upload_profile")).profile.port).toBe(21);

    for (let i = 0; i < localStorage.length; i++) {
      const key = localStorage.key(i)!;
      expect(`${key}=${localStorage.getItem(key)}`).not.toContain("pw");
    }
    for (const spy of logged) expect(JSON.stringify(spy.mock.calls)).not.toContain("pw");
  });

  it("keeps the defaults when the load fails", async () => {
    const { root } = await open("hosting", (s) => s.reject("load_upload_profile", "上传配置已损坏：x"));
    expect(row(root, "服务类型").querySelector("select")!.value).toBe("webdav");
    expect(root.textContent).not.toContain("上传配置已损坏");
  });

  it("keeps the form through a section switch", async () => {
    const { root, show } = await open("hosting");
    await typeInto(field(root, "Endpoint"), "https://dav.example.org");
    await show("about");
    await show("hosting");
    expect(field(root, "Endpoint").value).toBe("https://dav.example.org");
  });
});

describe("plugin list", () => {
  const page = { id: "custom-1", kind: "html", nameZh: "P", nameEn: "P", enabled: false, source: "<p>x</p>" };
  const switchOf = (root: ParentNode, title: string) => row(root, title).querySelector<HTMLElement>('[role="switch"]')!;
  const builtinTitles = ["文件夹监测", "图片批量重命名", "格式转换", "尺寸调整与扩图", "图库"];
  // The rows of the list itself, without the import and workbench rows under it.
  const listTitles = (root: ParentNode) => titles(root).slice(0, -3);

  it("moves an older list to the newer key with the built-in flags it held", async () => {
    localStorage.setItem(legacyWorkspacePluginsKey, JSON.stringify([{ id: "gallery", kind: "builtin", enabled: true }, page]));
    const { root } = await open("plugins");
    expect(listTitles(root)).toEqual([...builtinTitles, "P"]);
    expect(titles(root).slice(-3)).toEqual(["本地插件", "网页工具", "打开工作台"]);
    expect(rows(root).slice(0, 6).map((r) => r.querySelector('[role="switch"]')!.getAttribute("aria-checked"))).toEqual([
      "false",
      "false",
      "false",
      "false",
      "true",
      "false",
    ]);
    expect(rowNote(root, "图库")).toBe("内置插件");
    expect(rowNote(root, "P")).toBe("本地沙箱插件");
    expect(storedPlugins()).toEqual([...builtinPlugins().map((p) => ({ ...p, enabled: p.id === "gallery" })), page]);
  });

  it("writes the built-ins, all off, back over an unreadable newer list", async () => {
    localStorage.setItem(workspacePluginsKey, "[");
    const { root } = await open("plugins");
    expect(listTitles(root)).toEqual(builtinTitles);
    expect(storedPlugins()).toEqual(builtinPlugins());
  });

  it("renames, switches and removes entries, storing every change", async () => {
    localStorage.setItem(workspacePluginsKey, JSON.stringify([page]));
    const { root } = await open("plugins");
    await typeInto(field(root, "P"), "Q");
    expect(storedPlugins().find((p: { id: string }) => p.id === "custom-1")).toMatchObject({ nameZh: "Q", nameEn: "Q" });
    await click(switchOf(root, "Q"));
    await click(switchOf(root, "格式转换"));
    expect(storedPlugins().filter((p: { enabled: boolean }) => p.enabled).map((p: { id: string }) => p.id)).toEqual(["custom-1", "convert"]);
    expect(() => button(row(root, "图库"), "移除")).toThrow();
    await click(button(row(root, "Q"), "移除"));
    expect(listTitles(root)).toEqual(builtinTitles);
    expect(storedPlugins().map((p: { id: string }) => p.id)).toEqual(["watcher", "rename", "convert", "resize", "gallery"]);
  });

  it("shows the names of the current language", async () => {
    settingsWith({ language: "en" });
    localStorage.setItem(workspacePluginsKey, JSON.stringify([{ ...page, nameZh: "中文", nameEn: "English" }]));
    const { root } = await open("plugins");
    expect(listTitles(root)).toEqual(["English", "Folder watch", "Batch image rename", "Format converter", "Resize & enlarge", "Library"]);
    expect(rowNote(root, "Library")).toBe("Built-in plugin");
  });
});

describe("plugin import and web tools", () => {
  const fileInput = (root: ParentNode) => row(root, "本地插件").querySelector<HTMLInputElement>('input[type="file"]')!;
  const note = (root: ParentNode) => text(root.querySelector(".preferences-block-note"));
  const own = () => storedPlugins().filter((p: { kind: string }) => p.kind !== "builtin");

  it("adds a script, a page and a manifest from the chosen files", async () => {
    const { root } = await open("plugins");
    const input = fileInput(root);
    expect(input.accept).toBe(".html,.htm,.js,.json,text/html,text/javascript,application/json");

    await pick(input, "tool.js", "a</SCRIPT>b");
    expect(note(root)).toBe("插件已添加到工作台");
    const [tool] = own();
    expect(tool.id).toMatch(/^custom-\d{13}$/);
    expect(tool).toMatchObject({ nameZh: "tool", nameEn: "tool", kind: "html", enabled: true });
    expect(tool.source).toContain("<\\/SCRIPT>");
    expect(tool.source).toContain('id="quorvex-plugin-root"');
    expect(input.value).toBe("");

    await advance(5);
    await pick(input, "page.HTM", "<h1>x</h1>");
    expect(own()[1]).toMatchObject({ nameZh: "page", nameEn: "page", kind: "html", source: "<h1>x</h1>" });

    await advance(5);
    await pick(input, "m.json", JSON.stringify({ nameZh: "工具", url: "https://t.example.org/x" }));
    expect(own()[2]).toMatchObject({ nameZh: "工具", nameEn: "工具", kind: "url", url: "https://t.example.org/x", source: "" });
    expect(rowNote(root, "工具")).toBe("https://t.example.org/x");
    expect(listTitlesOf(root)).toContain("tool");
  });

  const listTitlesOf = (root: ParentNode) => titles(root);

  it.each([
    ["bad.json", "{", (() => {
      try {
        JSON.parse("{");
      } catch (error) {
        return `插件清单 bad.json 不是有效的 JSON（${(error as Error).message}）`;
      }
    })()],
    ["m2.json", JSON.stringify({ url: "javascript:alert(1)" }), "只支持 HTTP(S) 地址"],
  ])("refuses %s and adds nothing", async (name, content, message) => {
    const { root } = await open("plugins");
    const before = titles(root);
    await pick(fileInput(root), name, content);
    expect(note(root)).toBe(message);
    expect(titles(root)).toEqual(before);
    expect(own()).toEqual([]);
  });

  it("adds a web tool by its host name and refuses other schemes", async () => {
    const { shell, root } = await open("plugins");
    const address = field(root, "网页工具");
    expect(address.value).toBe("https://example.com/tool");
    expect(rowNote(root, "网页工具")).toBe("例如 https://example.com/tool");

    await typeInto(address, "ftp://x");
    await click(button(root, "添加"));
    expect(note(root)).toBe("只支持 HTTP(S) 地址");
    expect(own()).toEqual([]);

    await typeInto(address, "https://Tools.Example.org/a?b");
    await click(button(root, "添加"));
    expect(note(root)).toBe("网页插件已添加到工作台");
    const [tool] = own();
    expect(tool.id).toMatch(/^url-\d{13}$/);
    expect(tool).toMatchObject({ nameZh: "tools.example.org", nameEn: "tools.example.org", kind: "url", enabled: true, url: "https://tools.example.org/a?b" });
    expect(rowNote(root, "tools.example.org")).toBe("https://tools.example.org/a?b");

    await click(button(root, "查看插件"));
    expect(args(shell, "show_main_window")).toEqual([{}]);
  });

  it("keeps the import status through a section switch and shows a failed window request", async () => {
    const { shell, root, show } = await open("plugins");
    shell.reject("show_main_window", "窗口不可用");
    await click(button(root, "查看插件"));
    expect(note(root)).toBe("窗口不可用");
    await show("shortcuts");
    await show("plugins");
    expect(note(root)).toBe("窗口不可用");
  });
});

describe("shortcuts", () => {
  const defaults = {
    enabled: true,
    toggleDropzone: "CommandOrControl+Alt+D",
    optimiseClipboard: "CommandOrControl+Alt+V",
    showMain: "CommandOrControl+Alt+P",
    showGallery: "CommandOrControl+Alt+L",
    uploadCurrent: "CommandOrControl+Alt+U",
  };
  const recorder = (root: ParentNode, title: string) => row(root, title).querySelector<HTMLButtonElement>("button.preferences-shortcut")!;
  const lastBindings = (shell: FakeShell) => last(args(shell, "configure_global_shortcuts")).bindings;

  it("registers the stored bindings at start and shows them the Linux way", async () => {
    const { shell, root } = await open("shortcuts");
    expect(args(shell, "configure_global_shortcuts")).toEqual([{ bindings: defaults }]);
    expect(rows(root).slice(1).map((r) => [rowTitle(r), text(r.querySelector("button"))])).toEqual([
      ["打开 / 关闭悬浮窗", "Ctrl + Alt + D"],
      ["压缩当前剪贴板图片", "Ctrl + Alt + V"],
      ["显示主窗口", "Ctrl + Alt + P"],
      ["打开图库", "Ctrl + Alt + L"],
      ["上传当前悬浮结果", "Ctrl + Alt + U"],
    ]);
  });

  it("records a combination with every shortcut off meanwhile, taking the presses first", async () => {
    const { shell, root } = await open("shortcuts");
    const seen: string[] = [];
    const onDocument = (e: KeyboardEvent) => seen.push(e.code);
    document.addEventListener("keydown", onDocument);
    try {
      await click(recorder(root, "打开 / 关闭悬浮窗"));
      expect(text(recorder(root, "打开 / 关闭悬浮窗"))).toBe("请按快捷键…");
      expect(lastBindings(shell)).toEqual({ ...defaults, enabled: false });

      for (const init of [
        { key: "Meta", code: "MetaLeft", metaKey: true },
        { key: "k", code: "KeyK" },
        { key: "§", code: "IntlBackslash", altKey: true },
      ]) {
        const event = await press(init);
        expect(event.defaultPrevented).toBe(true);
        expect(text(recorder(root, "打开 / 关闭悬浮窗"))).toBe("请按快捷键…");
      }
      expect(stored().shortcutToggleDropzone).toBeUndefined();

      await press({ key: "K", code: "KeyK", altKey: true, shiftKey: true });
      expect(stored().shortcutToggleDropzone).toBe("Alt+Shift+K");
      expect(text(recorder(root, "打开 / 关闭悬浮窗"))).toBe("Alt + Shift + K");
      expect(lastBindings(shell)).toEqual({ ...defaults, toggleDropzone: "Alt+Shift+K" });
      expect(seen).toEqual([]);

      // Not recording: presses reach the page again.
      await press({ key: "J", code: "KeyJ", altKey: true });
      expect(seen).toEqual(["KeyJ"]);
      expect(stored().shortcutToggleDropzone).toBe("Alt+Shift+K");
    } finally {
      document.removeEventListener("keydown", onDocument);
    }
  });

  it("cancels with Escape and clears with Delete or Backspace", async () => {
    const { shell, root } = await open("shortcuts");
    const main = () => recorder(root, "显示主窗口");
    await click(main());
    await press({ key: "Escape", code: "Escape" });
    expect(text(main())).toBe("Ctrl + Alt + P");
    expect(stored().shortcutShowMain).toBeUndefined();
    expect(lastBindings(shell)).toEqual(defaults);

    await click(main());
    await press({ key: "Delete", code: "Delete" });
    expect(stored().shortcutShowMain).toBe("");
    expect(text(main())).toBe("—");
    expect(lastBindings(shell)).toEqual({ ...defaults, showMain: "" });

    await click(recorder(root, "打开图库"));
    await press({ key: "Backspace", code: "Backspace" });
    expect(stored().shortcutShowGallery).toBe("");
    expect(lastBindings(shell)).toEqual({ ...defaults, showMain: "", showGallery: "" });
  });

  it("records one field at a time; a second click stops", async () => {
    const { shell, root } = await open("shortcuts");
    await click(recorder(root, "打开 / 关闭悬浮窗"));
    await click(recorder(root, "打开图库"));
    expect(rows(root).slice(1).map((r) => text(r.querySelector("button")))).toEqual([
      "Ctrl + Alt + D",
      "Ctrl + Alt + V",
      "Ctrl + Alt + P",
      "请按快捷键…",
      "Ctrl + Alt + U",
    ]);
    await click(recorder(root, "打开图库"));
    expect(text(recorder(root, "打开图库"))).toBe("Ctrl + Alt + L");
    expect(args(shell, "configure_global_shortcuts").map((a) => a.bindings.enabled)).toEqual([true, false, true]);
  });

  it("ends a recording when the section is left", async () => {
    const { shell, root, show } = await open("shortcuts");
    await click(recorder(root, "打开 / 关闭悬浮窗"));
    await show("about");
    expect(lastBindings(shell)).toEqual(defaults);
    const event = await press({ key: "K", code: "KeyK", altKey: true, shiftKey: true });
    expect(event.defaultPrevented).toBe(false);
    expect(stored().shortcutToggleDropzone).toBeUndefined();
  });

  it("turns every shortcut off with the switch", async () => {
    const { shell, root } = await open("shortcuts");
    await click(row(root, "启用全局快捷键").querySelector('[role="switch"]'));
    expect(stored().shortcutsEnabled).toBe(false);
    expect(lastBindings(shell)).toEqual({ ...defaults, enabled: false });
    // Recording and stopping leaves them off.
    await click(recorder(root, "打开图库"));
    await click(recorder(root, "打开图库"));
    expect(lastBindings(shell)).toEqual({ ...defaults, enabled: false });
  });

  it("shows a refused registration under the rows until one succeeds", async () => {
    const refusal = "快捷键 Alt+Shift+K 注册失败：the combination is taken by another application";
    const { shell, root } = await open("shortcuts", (s) => s.reject("configure_global_shortcuts", refusal));
    expect(text(root.querySelector(".preferences-error"))).toBe(refusal);
    expect(rows(root).map((r) => r.compareDocumentPosition(root.querySelector(".preferences-error")!) & Node.DOCUMENT_POSITION_FOLLOWING)).not.toContain(0);
    shell.answer("configure_global_shortcuts", null);
    await click(recorder(root, "显示主窗口"));
    expect(root.querySelector(".preferences-error")).toBeNull();
  });

  it("lets only the latest registration's outcome show", async () => {
    const first = deferred();
    const { shell, root } = await open("shortcuts", (s) => s.answerWith("configure_global_shortcuts", () => first.promise));
    shell.reject("configure_global_shortcuts", "later failure");
    await click(recorder(root, "显示主窗口"));
    expect(text(root.querySelector(".preferences-error"))).toBe("later failure");
    await act(async () => first.resolve(null));
    expect(text(root.querySelector(".preferences-error"))).toBe("later failure");
  });
});

describe("about", () => {
  const offer = {
    currentVersion: "2.2.4",
    latestVersion: "2.3.0",
    available: true,
    releaseUrl: "https://code-host.placeholder.invalid/owner/repo/releases/latest",
    inApp: false,
  };
  const status = (root: ParentNode) => rowNote(root, "软件更新");
  const checks = (shell: FakeShell) => args(shell, "check_for_updates").length;

  it("checks 80 ms after it shows, offers the update and checks nothing on coming back", async () => {
    const { shell, root, show } = await open("about", (s) => s.answer("check_for_updates", offer));
    expect(text(root)).toContain("Quorvex v2.2.4");
    expect(text(root)).toContain("更新时间 2026-11-25");
    expect(text(root)).toContain("当前版本");
    await advance(79);
    expect(checks(shell)).toBe(0);
    await advance(1);
    expect(checks(shell)).toBe(1);
    expect(status(root)).toBe("发现新版本 2.3.0");
    expect(localStorage.getItem(lastUpdateCheckKey)).toMatch(/^\d{13}$/);

    await click(button(root, "下载更新包"));
    expect(args(shell, "open_external_url")).toEqual([{ url: offer.releaseUrl }]);

    await show("plugins");
    await show("about");
    await advance(500);
    expect(checks(shell)).toBe(1);
    expect(status(root)).toBe("发现新版本 2.3.0");
  });

  it("counts the 80 ms from the switch to the section, and a quick leave cancels the check", async () => {
    const { shell, show } = await open("hosting");
    await advance(1000);
    await show("about");
    await advance(50);
    await show("hosting");
    await advance(500);
    expect(checks(shell)).toBe(0);
    await show("about");
    await advance(79);
    expect(checks(shell)).toBe(0);
    await advance(1);
    expect(checks(shell)).toBe(1);
  });

  it.each([
    [{ value: { ...offer, available: false, latestVersion: "2.2.4" } }, "已经是最新版 2.2.4"],
    [{ reject: "boom" }, "检查更新失败：boom"],
  ])("reports %j", async (answer, want) => {
    const { shell, root } = await open("about", (s) => ("value" in answer ? s.answer("check_for_updates", answer.value) : s.reject("check_for_updates", answer.reject)));
    await advance(80);
    expect(status(root)).toBe(want);
    expect(button(root, "立即检查").disabled).toBe(false);
    expect(checks(shell)).toBe(1);
    if ("reject" in answer) expect(localStorage.getItem(lastUpdateCheckKey)).toBeNull();
  });

  it("disables the check while one runs and clears an earlier offer", async () => {
    const pending = deferred();
    const { shell, root } = await open("about", (s) => s.answer("check_for_updates", { ...offer, available: false }));
    await advance(80);
    shell.answerWith("check_for_updates", () => pending.promise);
    await click(button(root, "立即检查"));
    expect(status(root)).toBe("正在检查…");
    expect(button(root, "立即检查").disabled).toBe(true);
    await click(button(root, "立即检查"));
    expect(checks(shell)).toBe(2);
    await act(async () => pending.resolve(offer));
    expect(status(root)).toBe("发现新版本 2.3.0");
    expect(() => button(root, "立即检查")).toThrow();
    expect(text(button(root, "下载更新包"))).toBe("下载更新包");
  });

  it("shows an install failure as the status", async () => {
    const { shell, root } = await open("about", (s) => {
      s.answer("check_for_updates", { ...offer, inApp: true });
      s.reject("install_update", "签名无效");
    });
    await advance(80);
    await click(button(root, "更新并重启"));
    expect(status(root)).toBe("更新失败：签名无效");
    expect(args(shell, "install_update")).toHaveLength(1);
  });

  it("opens the home page and saves the check frequency", async () => {
    const { shell, root } = await open("about");
    await click(button(root, "打开 GitHub"));
    expect(args(shell, "open_external_url")).toEqual([{ url: "https://maker.placeholder.invalid/" }]);
    const frequency = row(root, "自动检查更新").querySelector("select")!;
    expect([...frequency.options].map((o) => [o.value, text(o)])).toEqual([
      ["startup", "打开软件时"],
      ["daily", "每天"],
      ["weekly", "每周"],
      ["never", "不自动检查"],
    ]);
    await choose(frequency, "weekly");
    expect(stored().updateCheckFrequency).toBe("weekly");

    shell.reject("open_external_url", "不允许打开该地址");
    await click(button(root, "打开 GitHub"));
    expect(text(root)).toContain("不允许打开该地址");
  });
});

describe("English", () => {
  it.each([
    ["hosting", "Image hosting"],
    ["plugins", "Only HTTP(S) URLs are supported"],
    ["shortcuts", "Press shortcut…"],
    ["about", "Updated 2026-11-25"],
  ] as [ExtraSectionId, string][])("%s shows %j", async (section, want) => {
    settingsWith({ language: "en" });
    const { root } = await open(section);
    if (section === "plugins") {
      await typeInto(field(root, "Web tool"), "ftp://x");
      await click(button(root, "Add"));
    }
    if (section === "shortcuts") await click(row(root, "Toggle floating window").querySelector("button")!);
    expect(text(root)).toContain(want);
  });
});

describe("in the preferences page", () => {
  const nav = (root: ParentNode, label: string) => {
    const found = [...root.querySelectorAll(".preferences-nav-entry")].find((b) => text(b) === label);
    if (!found) throw new Error(`no section "${label}"`);
    return found;
  };

  async function openPage(script: (shell: FakeShell) => void = () => {}) {
    installFontStubs();
    const shell = new FakeShell("preferences");
    script(shell);
    (window as { __QUORVEX_SHELL__?: unknown }).__QUORVEX_SHELL__ = shell;
    installBridge(shell);
    const m = await mount(<QuorvexDesktopApp />);
    await advance(0);
    return { shell, root: m.container };
  }

  afterEach(() => resetDocument());

  it("registers the shortcuts and loads the upload profile at start", async () => {
    const { shell } = await openPage();
    expect(args(shell, "configure_global_shortcuts")).toHaveLength(1);
    expect(args(shell, "load_upload_profile")).toEqual([{}]);
  });

  it("checks 80 ms after a tray action shows the about section, and not again on coming back", async () => {
    const { shell, root } = await openPage((s) => s.answer("check_for_updates", { currentVersion: "2.2.4", latestVersion: "2.2.4", available: false, releaseUrl: "", inApp: false }));
    await advance(1000);
    expect(args(shell, "check_for_updates")).toEqual([]);
    await act(async () => shell.emit("tray:action", "preferences_section:about"));
    expect(text(root.querySelector('[aria-current="page"]'))).toBe("更新与关于");
    expect(text(root)).toContain("Quorvex v2.2.4");
    await advance(79);
    expect(args(shell, "check_for_updates")).toEqual([]);
    await advance(1);
    expect(args(shell, "check_for_updates")).toEqual([{}]);
    expect(text(root)).toContain("已经是最新版 2.2.4");

    await click(nav(root, "插件"));
    await click(nav(root, "更新与关于"));
    await advance(1000);
    expect(args(shell, "check_for_updates")).toHaveLength(1);
    expect(text(root)).toContain("已经是最新版 2.2.4");
  });

  it("keeps a recording's shortcuts off only while its section shows", async () => {
    const { shell, root } = await openPage();
    await click(nav(root, "键盘快捷键"));
    await click(row(root, "打开 / 关闭悬浮窗").querySelector("button")!);
    expect(last(args(shell, "configure_global_shortcuts")).bindings.enabled).toBe(false);
    await click(nav(root, "外观与通用"));
    expect(last(args(shell, "configure_global_shortcuts")).bindings.enabled).toBe(true);
  });

  it("speaks English in the sidebar and the sections", async () => {
    settingsWith({ language: "en" });
    const { root } = await openPage();
    await click(nav(root, "Image Hosting"));
    expect(text(root.querySelector(".preferences-block-title"))).toBe("Image hosting");
    expect(titles(root)).toContain("Password / Secret");
  });
});
