import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { pluginViewFallback, useWorkspacePlugins } from "../quorvex-app/plugin-holding";
import {
  builtinPlugins,
  legacyWorkspacePluginsKey,
  pluginsChangedEvent,
  workspacePluginsKey,
  type WorkspacePlugin,
} from "../quorvex-app/plugin-list";
import { fire, mount, storageEvent, unmountAll } from "./render";

afterEach(async () => {
  await unmountAll();
  localStorage.clear();
  vi.restoreAllMocks();
});

type Holder = { plugins: WorkspacePlugin[]; set: (list: WorkspacePlugin[]) => void };

function Probe({ holder }: { holder: Holder }) {
  const [plugins, setPlugins] = useWorkspacePlugins();
  holder.plugins = plugins;
  holder.set = setPlugins;
  return null;
}

const enabledIds = (list: WorkspacePlugin[]) => list.filter((p) => p.enabled).map((p) => p.id);
const storedV2 = () => JSON.parse(localStorage.getItem(workspacePluginsKey) ?? "null") as WorkspacePlugin[];

describe("main window plugin list holding", () => {
  it("moves an older list to the newer key at mount, keeping its choices, and tells the window once", async () => {
    localStorage.setItem(legacyWorkspacePluginsKey, JSON.stringify([{ id: "gallery", enabled: true, kind: "builtin" }]));
    const changed = vi.fn();
    window.addEventListener(pluginsChangedEvent, changed);
    const holder = {} as Holder;
    await mount(<Probe holder={holder} />);
    window.removeEventListener(pluginsChangedEvent, changed);
    expect(enabledIds(storedV2())).toEqual(["gallery"]);
    expect(storedV2().map((p) => p.id)).toEqual(["watcher", "rename", "convert", "resize", "gallery"]);
    expect(changed).toHaveBeenCalledTimes(1);
    expect(enabledIds(holder.plugins)).toEqual(["gallery"]);
  });

  it("writes every change and reloads when another window wrote the newer key", async () => {
    const holder = {} as Holder;
    await mount(<Probe holder={holder} />);
    const changed = vi.fn();
    window.addEventListener(pluginsChangedEvent, changed);
    const withConvert = holder.plugins.map((p) => (p.id === "convert" ? { ...p, enabled: true } : p));
    await act(async () => holder.set(withConvert));
    expect(enabledIds(storedV2())).toEqual(["convert"]);
    expect(changed).toHaveBeenCalledTimes(1);

    // Another window enables the library and disables the converter.
    const other = builtinPlugins().map((p) => ({ ...p, enabled: p.id === "gallery" }));
    localStorage.setItem(workspacePluginsKey, JSON.stringify(other));
    await fire(window, storageEvent(legacyWorkspacePluginsKey));
    expect(enabledIds(holder.plugins)).toEqual(["convert"]);
    await fire(window, storageEvent(workspacePluginsKey));
    expect(enabledIds(holder.plugins)).toEqual(["gallery"]);
    window.removeEventListener(pluginsChangedEvent, changed);
    expect(changed).toHaveBeenCalledTimes(2);
  });

  it("takes a list another window wrote between the read at mount and the first write-back", async () => {
    const other = builtinPlugins().map((p) => ({ ...p, enabled: p.id === "gallery" }));
    // Renders after the probe has read the key and before any effect runs: the moment a
    // window that is just opening shares with a write from another one.
    function OtherWindowWrites() {
      localStorage.setItem(workspacePluginsKey, JSON.stringify(other));
      return null;
    }
    const holder = {} as Holder;
    await mount(
      <>
        <Probe holder={holder} />
        <OtherWindowWrites />
      </>,
    );
    expect(enabledIds(storedV2())).toEqual(["gallery"]);
    expect(enabledIds(holder.plugins)).toEqual(["gallery"]);
    // Later changes are written as before.
    await act(async () => holder.set(holder.plugins.map((p) => ({ ...p, enabled: p.id === "convert" }))));
    expect(enabledIds(storedV2())).toEqual(["convert"]);
  });

  it("keeps working when the list cannot be written", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("full");
    });
    const holder = {} as Holder;
    await mount(<Probe holder={holder} />);
    expect(holder.plugins.length).toBe(5);
    expect(warn.mock.calls[0][0]).toBe("Could not persist Quorvex plugins");
  });
});

describe("view fall-back", () => {
  const list: WorkspacePlugin[] = [
    ...builtinPlugins().map((p) => ({ ...p, enabled: p.id === "convert" })),
    { id: "custom-1", nameZh: "P", nameEn: "P", kind: "html", enabled: true, source: "<p>" },
    { id: "custom-2", nameZh: "Q", nameEn: "Q", kind: "html", enabled: false, source: "<p>" },
  ];
  it.each([
    ["gallery", "workspace"],
    ["convert", "convert"],
    ["plugin:nope", "workspace"],
    ["plugin:custom-1", "plugin:custom-1"],
    ["plugin:custom-2", "workspace"],
    ["plugin:convert", "workspace"],
    ["banner", "banner"],
    ["workspace", "workspace"],
  ])("%s shows %s", (view, shown) => {
    expect(pluginViewFallback(view, list)).toBe(shown);
  });
});
