import { act, createElement } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { useWindowMaterial, windowMaterialRadius } from "../liquid-glass-theme/window-material";
import { desktopSettingsKey, settingsChangedEvent } from "../tarvo-store/tarvo-store";
import { FakeShell, settle } from "./fake-shell";
import { deferred, installBridge, removeBridge, resetDocument } from "./font-stubs";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const mac = "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)";

function storage(ds?: string): Pick<Storage, "getItem"> {
  return { getItem: (key) => (key === desktopSettingsKey && ds !== undefined ? ds : null) };
}

describe("windowMaterialRadius", () => {
  it.each([
    ["dropzone", '{"floatingCornerRadius":10}', 24],
    ["dropzone", '{"floatingCornerRadius":10,"floatingSurfaceVersion":2}', 10],
    ["dropzone", '{"floatingCornerRadius":10,"floatingSurfaceVersion":1}', 24],
    ["dropzone", '{"floatingCornerRadius":40}', 28],
    ["dropzone", '{"floatingCornerRadius":-3,"floatingSurfaceVersion":2}', 0],
    ["dropzone", '{"floatingCornerRadius":12.6}', 13],
    ["dropzone", '{"floatingCornerRadius":"16"}', 24],
    ["dropzone", "{", 24],
    ["dropzone", "[]", 24],
    ["dropzone", undefined, 24],
    ["main", '{"floatingCornerRadius":10,"floatingSurfaceVersion":2}', 18],
    ["preferences", undefined, 18],
    ["crop-1-1", "{", 18],
  ])("%s with %s gives %s", (label, ds, radius) => {
    expect(windowMaterialRadius(label, storage(ds))).toBe(radius);
  });
});

function Material() {
  useWindowMaterial();
  return null;
}

describe("useWindowMaterial", () => {
  let root: Root;
  let unmounted = false;

  const mount = async () => {
    root = createRoot(document.createElement("div"));
    unmounted = false;
    await act(async () => root.render(createElement(Material)));
  };
  const unmount = async () => {
    unmounted = true;
    await act(async () => root.unmount());
  };
  const requests = (shell: FakeShell) => shell.calls.filter((c) => c.name === "set_window_material").map((c) => c.args);

  beforeEach(() => resetDocument());
  afterEach(async () => {
    if (!unmounted) await unmount();
    removeBridge();
    vi.restoreAllMocks();
  });

  it("marks the document and asks for the surface with the floating radius", async () => {
    const shell = new FakeShell("dropzone");
    installBridge(shell);
    localStorage.setItem(desktopSettingsKey, '{"floatingCornerRadius":10}');
    await mount();
    await settle();
    expect(requests(shell)).toEqual(['{"enabled":false,"radius":24}']);
    const d = document.documentElement.dataset;
    expect([d.material, d.transparency, d.nativeMaterial, "nativeFloatingClip" in d]).toEqual([
      "standard",
      "reduce",
      "none",
      false,
    ]);
  });

  it("sends one request after the other, one per trigger, and none after unmount", async () => {
    const shell = new FakeShell("dropzone");
    installBridge(shell);
    const answers: ReturnType<typeof deferred>[] = [];
    shell.answerWith("set_window_material", () => {
      const d = deferred();
      answers.push(d);
      return d.promise;
    });
    await mount();
    await settle();
    expect(requests(shell)).toHaveLength(1);
    // Triggers while the first answer is held back wait for it.
    localStorage.setItem(desktopSettingsKey, '{"floatingCornerRadius":16,"floatingSurfaceVersion":2}');
    window.dispatchEvent(new Event("focus"));
    window.dispatchEvent(new CustomEvent(settingsChangedEvent));
    window.dispatchEvent(new StorageEvent("storage", { key: "some.other.key" }));
    await settle();
    expect(requests(shell)).toHaveLength(1);
    answers[0].resolve({});
    await settle();
    expect(requests(shell)).toEqual(['{"enabled":false,"radius":24}', '{"enabled":false,"radius":16}']);
    answers[1].reject("Native appearance dispatcher closed");
    await settle();
    expect(requests(shell)).toHaveLength(3);
    // A storage change of the settings (or a cleared storage) asks again too.
    window.dispatchEvent(new StorageEvent("storage", { key: null }));
    window.dispatchEvent(new StorageEvent("storage", { key: desktopSettingsKey }));
    answers[2].resolve({});
    await settle();
    expect(requests(shell)).toHaveLength(4);
    await unmount();
    answers[3].resolve({});
    await settle();
    window.dispatchEvent(new Event("focus"));
    await settle();
    expect(requests(shell)).toHaveLength(4);
  });

  it("only logs a failed request", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const shell = new FakeShell("main");
    shell.reject("set_window_material", "command set_window_material is not available yet");
    installBridge(shell);
    await mount();
    await settle();
    expect(requests(shell)).toEqual(['{"enabled":false,"radius":18}']);
    expect(warn.mock.calls).toEqual([["Native window appearance unavailable"]]);
    expect(document.documentElement.dataset.material).toBe("standard");
  });

  it.each([
    ["dropzone", mac, true],
    ["dropzone", "Mozilla/5.0 (X11; Linux x86_64)", false],
    ["main", mac, false],
  ])("in %s with %s the page clips to the native surface: %s", async (label, agent, clipped) => {
    const shell = new FakeShell(label);
    installBridge(shell, agent);
    const answer = deferred();
    shell.answerWith("set_window_material", () => answer.promise);
    await mount();
    await settle();
    expect("nativeFloatingClip" in document.documentElement.dataset).toBe(false);
    answer.resolve({ backend: "opaque", enabled: false, reducedTransparency: false, radius: 24 });
    await settle();
    expect(document.documentElement.dataset.nativeFloatingClip).toBe(clipped ? "true" : undefined);
  });

  it("marks the document without a bridge", async () => {
    removeBridge();
    await mount();
    expect(document.documentElement.dataset.transparency).toBe("reduce");
  });
});
