import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resolveDensity } from "../quorvex-app/shell/presentation";
import { tabItems } from "../quorvex-app/shell/views";
import { builtinPlugins, type WorkspacePlugin } from "../quorvex-app/plugin-list";
import { buttonByText, click, fire, storageEvent, text, unmountAll } from "./render";
import { dpKey, freshShellPage, mountShell } from "./shell-fixture";

beforeEach(() => freshShellPage());
afterEach(async () => {
  await unmountAll();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const pluginsKey = "quorvex.workspacePlugins.v2";
const v2 = [
  { id: "gallery", kind: "builtin", enabled: true, nameZh: "图库", nameEn: "Library" },
  { id: "rename", kind: "builtin", enabled: true, nameZh: "图片批量重命名", nameEn: "Batch image rename" },
  { id: "custom-9", kind: "html", enabled: true, nameZh: "工具", nameEn: "Tool", source: "<p>x</p>" },
];

const tabs = (root: HTMLElement) => [...root.querySelectorAll<HTMLElement>("[data-tab-id]")].map((t) => text(t));
const viewOf = (root: HTMLElement) => root.querySelector<HTMLElement>("[data-view]")?.dataset.view;

describe("tabs and views", () => {
  it("labels the tabs in both languages, selects a plugin's view and writes the list back", async () => {
    localStorage.setItem(pluginsKey, JSON.stringify(v2));
    const changed = vi.fn();
    window.addEventListener("quorvex:plugins-changed", changed);
    const t = await mountShell();
    window.removeEventListener("quorvex:plugins-changed", changed);
    expect(tabs(t.container)).toEqual(["工作台", "封面制作", "图库", "批量命名", "工具"]);
    expect(changed).toHaveBeenCalled();
    const written = JSON.parse(localStorage.getItem(pluginsKey)!);
    expect(written.filter((p: WorkspacePlugin) => p.enabled).map((p: WorkspacePlugin) => p.id)).toEqual(["gallery", "rename", "custom-9"]);

    await click(t.container.querySelector('[data-tab-id="custom-9"]'));
    expect(viewOf(t.container)).toBe("plugin:custom-9");
    expect(t.container.querySelector('[data-tab-id="custom-9"]')?.classList.contains("is-active")).toBe(true);
    const workbench = (label: string) => t.container.querySelector(`[data-view] section[aria-label="${label}"]`);
    expect(text(workbench("插件工作台")?.querySelector("h2"))).toBe("工具");

    await click(buttonByText(t.container, "EN"));
    expect(tabs(t.container)).toEqual(["Workspace", "Cover maker", "Library", "Batch image rename", "Tool"]);
    expect(text(workbench("Plugin workbench")?.querySelector("h2"))).toBe("Tool");
    // The brand button goes back to the workspace.
    await click(t.container.querySelector(".shell-brand"));
    expect(viewOf(t.container)).toBe("workspace");
  });

  it.each([
    ["the tray's gallery", true, "gallery"],
    ["the tray's gallery with the library disabled", false, "workspace"],
  ])("%s", async (_, enabled, view) => {
    localStorage.setItem(pluginsKey, JSON.stringify([{ ...v2[0], enabled }]));
    const t = await mountShell();
    await act(async () => t.shell.emit("tray:action", "gallery"));
    await act(async () => t.shell.emit("tray:action", "something-else"));
    expect(viewOf(t.container)).toBe(view);
  });

  it("falls back to the workspace when another window disables the open tool, or the view names no plugin", async () => {
    localStorage.setItem(pluginsKey, JSON.stringify(v2));
    const t = await mountShell();
    await click(t.container.querySelector('[data-tab-id="rename"]'));
    expect(viewOf(t.container)).toBe("rename");
    localStorage.setItem(pluginsKey, JSON.stringify(v2.map((p) => (p.id === "rename" ? { ...p, enabled: false } : p))));
    await fire(window, storageEvent(pluginsKey));
    expect([viewOf(t.container), tabs(t.container)]).toEqual(["workspace", ["工作台", "封面制作", "图库", "工具"]]);
    await act(async () => t.main.setView("plugin:nope"));
    expect([viewOf(t.container), t.main.getState().view]).toEqual(["workspace", "workspace"]);
  });

  it("marks the watcher tab live only while the watcher runs", () => {
    const plugins = builtinPlugins().map((p) => ({ ...p, enabled: true }));
    const live = (running: boolean) => tabItems(plugins, "workspace", "zh", running, () => {}).filter((i) => i.live).map((i) => i.id);
    expect([live(false), live(true)]).toEqual([[], ["watcher"]]);
  });
});

describe("presentation", () => {
  it("resolves the system theme from the page's scheme, follows its changes and asks the core for the system theme", async () => {
    localStorage.setItem(dpKey, JSON.stringify({ updateCheckFrequency: "never", theme: "system" }));
    const t = await mountShell({ prefersDark: true });
    await t.settle(10);
    const root = document.documentElement;
    expect([root.dataset.theme, root.dataset.palette, root.style.colorScheme]).toEqual(["dark", "graphite", "dark"]);
    expect(t.shell.ops.filter((o) => o.name === "set_theme").map((o) => o.args)).toEqual(['{"theme":null}']);
    await t.setSystemDark(false);
    expect(root.dataset.theme).toBe("light");
    expect(root.classList.contains("desktop-root")).toBe(true);
  });

  it("a shown plugin page follows the resolved theme, rebuilt as a new page", async () => {
    localStorage.setItem(dpKey, JSON.stringify({ updateCheckFrequency: "never", theme: "system" }));
    localStorage.setItem(pluginsKey, JSON.stringify(v2));
    const t = await mountShell();
    await click(t.container.querySelector('[data-tab-id="custom-9"]'));
    await t.settle(10);
    const shown = () => t.shell.ops.filter((o) => o.name === "show_plugin_page").map((o) => JSON.parse(o.args).document as string);
    expect(shown()).toHaveLength(1);
    expect(shown()[0]).toContain('<html data-theme="light">');
    await t.setSystemDark(true);
    await t.settle(10);
    expect(shown()).toHaveLength(2);
    expect(shown()[1]).toContain('<html data-theme="dark">');
  });

  it("keeps the in-app theme when the window theme cannot be set", async () => {
    const t = await mountShell({
      script: (s) => {
        s.setThemeAnswer = () => Promise.reject(new Error("no"));
      },
    });
    await t.settle(10);
    expect(t.notices).toEqual(["系统主题同步失败，已保留应用内主题"]);
    // Choosing dark in the appearance menu still darkens the page.
    await click(t.container.querySelector(".appearance-trigger"));
    await click(buttonByText(t.container, "深色"));
    await t.settle(10);
    expect(document.documentElement.dataset.theme).toBe("dark");
    expect(t.storedDp().theme).toBe("dark");
  });

  it.each([
    [860, 700, "compact"],
    [861, 541, "comfortable"],
    [1000, 540, "compact"],
  ])("auto density at %i × %i is %s", async (w, h, density) => {
    expect(resolveDensity("auto", w, h)).toBe(density);
    const t = await mountShell({ size: [1400, 900] });
    expect(document.documentElement.dataset.density).toBe("comfortable");
    window.innerWidth = w;
    window.innerHeight = h;
    await fire(window, new Event("resize"));
    expect(document.documentElement.dataset.density).toBe(density);
    await t.unmount();
  });

  it("keeps a fixed density whatever the size", () => {
    expect([resolveDensity("comfortable", 500, 300), resolveDensity("compact", 2000, 1500)]).toEqual(["comfortable", "compact"]);
  });
});

describe("the top bar", () => {
  it("opens the general settings and the floating window, whose failure text shows", async () => {
    const t = await mountShell({
      script: (s) => s.reject("show_dropzone_window", "command show_dropzone_window is not available yet"),
    });
    await click(t.container.querySelector('[aria-label="打开设置"]'));
    await click(t.container.querySelector('[aria-label="打开悬浮压缩窗"]'));
    await t.settle(10);
    expect(t.calls("show_preferences_window")).toEqual([{ section: "general" }]);
    expect(t.notices).toEqual(["command show_dropzone_window is not available yet"]);
  });

  it("switches between the classic and the studio layout", async () => {
    const t = await mountShell();
    const main = () => t.container.querySelector("main")!;
    expect([...main().classList]).toEqual(["app-shell", "classic-shell", "desktop-app"]);
    await click(t.container.querySelector(".appearance-trigger"));
    await click(buttonByText(t.container, "工作室"));
    expect(main().classList.contains("studio-shell")).toBe(true);
    expect(main().textContent).toContain("选择图片");
    expect(text(main().querySelector(".studio-status-saving"))).toBe("等待图片");
    await click(buttonByText(t.container, "经典"));
    expect(main().classList.contains("classic-shell")).toBe(true);
    expect(main().querySelector(".studio-status")).toBeNull();
  });
});
