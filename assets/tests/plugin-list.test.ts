import { afterEach, describe, expect, it, vi } from "vitest";
import {
  builtinPlugins,
  legacyWorkspacePluginsKey,
  loadWorkspacePlugins,
  pluginsChangedEvent,
  pluginViewId,
  saveWorkspacePlugins,
  workspacePluginsKey,
  type WorkspacePlugin,
} from "../quorvex-app/plugin-list";

afterEach(() => {
  localStorage.clear();
  vi.restoreAllMocks();
});

const gallery = { id: "gallery", enabled: true, kind: "builtin" };
const page = { id: "custom-1", kind: "html", enabled: true, nameZh: "P", nameEn: "P", source: "<p>x</p>" };
const tool = { id: "url-9", kind: "url", enabled: true, nameZh: "h", nameEn: "h", url: "https://h/" };
const allBuiltIns = ["watcher", "rename", "convert", "resize", "gallery"];

describe("workspace plugin list", () => {
  it("has the five built-ins in order, all off", () => {
    expect(builtinPlugins().map((p) => [p.id, p.nameZh, p.nameEn, p.kind, p.enabled])).toEqual([
      ["watcher", "文件夹监测", "Folder watch", "builtin", false],
      ["rename", "图片批量重命名", "Batch image rename", "builtin", false],
      ["convert", "格式转换", "Format converter", "builtin", false],
      ["resize", "尺寸调整与扩图", "Resize & enlarge", "builtin", false],
      ["gallery", "图库", "Library", "builtin", false],
    ]);
  });

  // [name, v2 text or null, v1 text or null, expected ids, expected enabled ids]
  const cases: [string, string | null, string | null, string[], string[]][] = [
    ["nothing stored", null, null, allBuiltIns, []],
    ["an older list only", null, JSON.stringify([gallery, page]), [...allBuiltIns, "custom-1"], ["gallery", "custom-1"]],
    ["the newer list in its order", JSON.stringify([gallery, tool]), null, ["gallery", "url-9", "watcher", "rename", "convert", "resize"], ["gallery", "url-9"]],
    ["the newer list hides the older one", JSON.stringify([tool]), JSON.stringify([gallery, page]), ["url-9", ...allBuiltIns], ["url-9"]],
    ["an empty newer list hides the older one", "[]", JSON.stringify([gallery, page]), allBuiltIns, []],
    ["an unreadable newer list", "{", JSON.stringify([page]), allBuiltIns, []],
    ["an unreadable older list", null, "{", allBuiltIns, []],
    ["a newer value that is not a list", `{"id":"gallery"}`, null, allBuiltIns, []],
    [
      "malformed, unknown built-in and repeated entries",
      JSON.stringify([7, null, { id: 3, kind: "html" }, page, { ...page, nameZh: "again" }, { id: "ghost", kind: "builtin", enabled: true }]),
      null,
      ["custom-1", "watcher", "rename", "convert", "resize", "gallery"],
      ["custom-1"],
    ],
    [
      "a built-in id under another kind keeps the built-in's flag and place, and makes no page",
      JSON.stringify([tool, { id: "gallery", kind: "html", enabled: true, source: "<p>x</p>" }, { id: "rename", kind: "url", enabled: false }, page]),
      null,
      ["url-9", "gallery", "rename", "custom-1", "watcher", "convert", "resize"],
      ["url-9", "gallery", "custom-1"],
    ],
    ["a flag that is not true", JSON.stringify([{ id: "watcher", kind: "builtin", enabled: "yes" }]), null, allBuiltIns, []],
  ];
  it.each(cases)("%s", (_name, v2, v1, wantIds, wantEnabled) => {
    if (v2 !== null) localStorage.setItem(workspacePluginsKey, v2);
    if (v1 !== null) localStorage.setItem(legacyWorkspacePluginsKey, v1);
    const list = loadWorkspacePlugins();
    expect(list.map((p) => p.id)).toEqual(wantIds);
    expect(list.filter((p) => p.enabled).map((p) => p.id)).toEqual(wantEnabled);
  });

  it("keeps a user plugin's fields and names built-ins by their own names", () => {
    localStorage.setItem(workspacePluginsKey, JSON.stringify([{ ...gallery, nameZh: "改名" }, page]));
    const list = loadWorkspacePlugins();
    expect(list[0]).toEqual({ ...builtinPlugins()[4], enabled: true });
    expect(list[1]).toEqual(page);
  });

  it("reads a built-in stored under another kind as the built-in itself", () => {
    localStorage.setItem(workspacePluginsKey, JSON.stringify([{ id: "gallery", kind: "url", enabled: true, url: "https://h/", nameZh: "假" }]));
    expect(loadWorkspacePlugins()[0]).toEqual({ ...builtinPlugins()[4], enabled: true });
  });

  it("writes the newer key, raises the change and survives a refused write", () => {
    const events: Event[] = [];
    const on = (e: Event) => events.push(e);
    window.addEventListener(pluginsChangedEvent, on);
    const list: WorkspacePlugin[] = [{ ...builtinPlugins()[0], enabled: true }, tool as WorkspacePlugin];
    saveWorkspacePlugins(list);
    expect(JSON.parse(localStorage.getItem(workspacePluginsKey)!)).toEqual(list);
    expect(loadWorkspacePlugins().filter((p) => p.enabled).map((p) => p.id)).toEqual(["watcher", "url-9"]);

    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    saveWorkspacePlugins([]);
    window.removeEventListener(pluginsChangedEvent, on);
    expect(warn).toHaveBeenCalledWith("Could not persist Quorvex plugins", expect.anything());
    expect(events).toHaveLength(2);
  });

  it.each([
    [{ id: "gallery", kind: "builtin" }, "gallery"],
    [{ id: "custom-1", kind: "html" }, "plugin:custom-1"],
    [{ id: "url-9", kind: "url" }, "plugin:url-9"],
  ] as [WorkspacePlugin, string][])("view id of %j", (plugin, want) => expect(pluginViewId(plugin)).toBe(want));
});
