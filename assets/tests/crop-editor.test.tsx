import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import { CropEditorApp } from "../crop-editor-app/crop-editor-app";
import { createBridge, type QuorVexBridge } from "../index/bridge";
import { FakeShell, settle } from "./fake-shell";
import { deferred, resetDocument } from "./font-stubs";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const png1x1 =
  "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
const source = { path: "/p/x.jpg", name: "x.jpg", width: 4000, height: 3000, preview: png1x1 };
const hint = " · 拖动选区移动，拖动手柄调整";

let root: Root | undefined;
let host: HTMLElement;
let shell: FakeShell;
let bridge: QuorVexBridge;

beforeAll(() => {
  // jsdom has no pointer capture.
  Element.prototype.setPointerCapture = vi.fn();
  Element.prototype.releasePointerCapture = vi.fn();
  Element.prototype.hasPointerCapture = vi.fn(() => true);
});

function setUp(address = "/index.html?window=crop&request=1-1") {
  history.replaceState(null, "", address);
  shell = new FakeShell("crop-1-1");
  shell.answer("get_crop_editor_source", source);
  bridge = createBridge(shell, { userAgent: "Mozilla/5.0 (X11; Linux x86_64)", storage: localStorage });
}

async function render() {
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
  await act(async () => root!.render(<CropEditorApp api={bridge} />));
  await act(settle);
  const stage = host.querySelector(".crop-stage");
  if (stage) stage.getBoundingClientRect = () => ({ x: 0, y: 0, left: 0, top: 0, width: 800, height: 600, right: 800, bottom: 600, toJSON: () => ({}) });
}

beforeEach(() => {
  resetDocument();
  setUp();
});
afterEach(async () => {
  if (root) {
    const r = root;
    root = undefined;
    await act(async () => r.unmount());
  }
  host?.remove();
});

const text = () => host.textContent ?? "";
const status = () => host.querySelector(".crop-status")!.textContent;
const button = (label: string) => [...host.querySelectorAll("button")].find((b) => b.textContent === label)!;
const handle = (name: string) => host.querySelector<HTMLElement>(`[aria-label="裁剪手柄 ${name}"]`)!;
const field = (label: string) =>
  [...host.querySelectorAll("label")].find((l) => l.querySelector("span")!.textContent === label)!.querySelector("input")!;
const list = () => host.querySelector<HTMLSelectElement>("select")!;
const calls = (name: string) => shell.calls.filter((c) => c.name === name).map((c) => c.args);
const alert = () => host.querySelector('[role="alert"]')?.textContent ?? null;

const click = (label: string) => act(async () => button(label).click());

function setValue(el: HTMLInputElement | HTMLSelectElement, value: string, event: string) {
  const proto = el instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(proto, "value")!.set!.call(el, value);
  el.dispatchEvent(new Event(event, { bubbles: true }));
}
const type = (label: string, value: string) => act(async () => setValue(field(label), value, "input"));
const pick = (value: string) => act(async () => setValue(list(), value, "change"));

function key(el: Element | Window, name: string, shiftKey = false) {
  const e = new KeyboardEvent("keydown", { key: name, shiftKey, bubbles: true, cancelable: true });
  el.dispatchEvent(e);
  return e;
}
const press = (el: Element, name: string, shiftKey = false) => act(async () => void key(el, name, shiftKey));

function pointer(el: Element, type: string, clientX: number, clientY: number, button = 0) {
  el.dispatchEvent(
    new PointerEvent(type, { bubbles: true, cancelable: true, clientX, clientY, button, buttons: button === 0 ? 1 : 2, pointerId: 1, isPrimary: true }),
  );
}
async function dragOn(el: Element, from: [number, number], to: [number, number], buttonNo = 0) {
  const stage = host.querySelector(".crop-stage")!;
  await act(async () => pointer(el, "pointerdown", ...from, buttonNo));
  await act(async () => pointer(stage, "pointermove", ...to, buttonNo));
  await act(async () => pointer(stage, "pointerup", ...to, buttonNo));
}

describe("loading, applying and busy", () => {
  it("loads the request's source, themes the window and sends the chosen rectangle", async () => {
    await render();
    expect(calls("get_crop_editor_source")).toEqual(['{"request":"1-1"}']);
    expect(calls("set_tray_theme")).toEqual(['{"theme":"light"}']);
    expect(shell.ops.filter((o) => o.name === "set_theme").map((o) => o.args)).toEqual(['{"theme":null}']);
    const d = document.documentElement.dataset;
    expect([d.theme, d.palette, document.documentElement.style.colorScheme, d.material]).toEqual([
      "light",
      "graphite",
      "light",
      "standard",
    ]);
    expect(host.querySelector("main")!.getAttribute("aria-label")).toBe("裁剪图片");
    expect(text()).toContain("x.jpg");
    expect(text()).toContain("4000 × 3000 px");
    expect(status()).toBe("选区 4000 × 3000 px" + hint);
    expect(text()).toContain("保留原文件，裁剪结果另存为 PNG。");
    await click("16:9");
    expect(status()).toBe("选区 4000 × 2250 px" + hint);
    expect(button("16:9").getAttribute("aria-pressed")).toBe("true");
    expect(button("自由").getAttribute("aria-pressed")).toBe("false");
    shell.answerWith("finish_crop_editor", () => new Promise(() => {}));
    await click("应用裁剪");
    expect(calls("finish_crop_editor")).toEqual([
      '{"request":"1-1","edit":{"x":0,"y":375,"width":4000,"height":2250,"outputWidth":4000,"outputHeight":2250}}',
    ]);
    expect(button("处理中…")).toBeDefined();
    const controls = [...host.querySelectorAll("button, select, input")] as HTMLInputElement[];
    expect(controls.length).toBe(13);
    expect(controls.every((c) => c.disabled)).toBe(true);
  });

  it("shows the loading state until the source answers, and can be cancelled meanwhile", async () => {
    const answer = deferred();
    shell.answerWith("get_crop_editor_source", () => answer.promise);
    await render();
    expect(host.querySelector("h1")!.textContent).toBe("裁剪图片");
    expect(text()).toContain("读取原图…");
    expect(status()).toBe("正在准备画布");
    expect(button("应用裁剪").disabled).toBe(true);
    await click("取消");
    expect(calls("finish_crop_editor")).toEqual(['{"request":"1-1","edit":null}']);
  });

  it("drops a source that answers after the page is gone", async () => {
    const answer = deferred();
    shell.answerWith("get_crop_editor_source", () => answer.promise);
    const error = vi.spyOn(console, "error");
    await render();
    await act(async () => root!.unmount());
    root = undefined;
    answer.resolve(source);
    await settle();
    expect(error).not.toHaveBeenCalled();
    error.mockRestore();
  });

  it("follows a change of the appearance setting", async () => {
    await render();
    localStorage.setItem("quorvex.desktop.tarvo-settings.v1", JSON.stringify({ appearance: "dark", colorTheme: "mist" }));
    await act(async () => window.dispatchEvent(new StorageEvent("storage", { key: "quorvex.desktop.tarvo-settings.v1" })));
    expect([document.documentElement.dataset.theme, document.documentElement.dataset.palette]).toEqual(["dark", "mist"]);
    expect(shell.ops.map((o) => o.args).at(-1)).toBe('{"theme":"dark"}');
  });
});

describe("presets and fields", () => {
  const steps: [string, () => Promise<void>, string, (() => void)?][] = [
    ["9:16", () => click("9:16"), "1688 × 3000", () => {
      expect(handle("w").getAttribute("aria-valuenow")).toBe("1156");
      expect(handle("e").getAttribute("aria-valuenow")).toBe("2844");
    }],
    ["原始", () => click("原始"), "4000 × 3000", () => expect(button("原始").getAttribute("aria-pressed")).toBe("true")],
    ["重置, 512", async () => {
      await click("重置");
      await pick("512");
    }, "512 × 512", () => {
      expect(handle("w").getAttribute("aria-valuenow")).toBe("500");
      expect(handle("n").getAttribute("aria-valuenow")).toBe("1012");
      expect(list().value).toBe("");
      expect(list().selectedOptions[0].textContent).toBe("选择像素尺寸");
    }],
    ["重置, 宽度 5000", async () => {
      await click("重置");
      await type("宽度", "5000");
    }, "4000 × 2400", () => expect(field("宽度").value).toBe("4000")],
    ["1:1, 宽度 5000", async () => {
      await click("1:1");
      await type("宽度", "5000");
    }, "3000 × 3000"],
    ["an empty field", () => type("高度", ""), "3000 × 3000", () => expect(field("高度").value).toBe("")],
    ["高度 1200 at 1:1", () => type("高度", "1200"), "1200 × 1200"],
  ];

  it("apply presets and typed sizes in turn", async () => {
    await render();
    expect([field("宽度").min, field("宽度").max, field("高度").max]).toEqual(["1", "4000", "3000"]);
    expect([...list().options].map((o) => o.textContent)).toEqual([
      "选择像素尺寸",
      "最长边 256 px",
      "最长边 512 px",
      "最长边 1024 px",
      "最长边 1920 px",
    ]);
    for (const [name, step, size, check] of steps) {
      await step();
      expect([name, status()]).toEqual([name, `选区 ${size} px${hint}`]);
      check?.();
    }
  });

  it("moves a handle with the arrow keys", async () => {
    await render();
    await pick("512");
    const e = key(handle("n"), "ArrowRight");
    await act(settle);
    expect(e.defaultPrevented).toBe(true);
    expect(status()).toBe("选区 513 × 512 px" + hint);
    await press(handle("n"), "ArrowRight", true);
    expect(status()).toBe("选区 523 × 512 px" + hint);
    expect(key(handle("n"), "a").defaultPrevented).toBe(false);
    expect(handle("n").tabIndex).toBe(0);
    expect(handle("n").getAttribute("role")).toBe("slider");
  });
});

describe("pointer", () => {
  it("moves the selection, draws a new one, and ignores other buttons and a busy page", async () => {
    await render();
    await pick("512");
    const box = host.querySelector(".crop-selection")!;
    const stage = host.querySelector(".crop-stage")!;
    await dragOn(box, [120, 50], [220, 110]);
    expect(handle("w").getAttribute("aria-valuenow")).toBe("1000");
    expect(status()).toBe("选区 512 × 512 px" + hint);
    expect(Element.prototype.setPointerCapture).toHaveBeenCalledWith(1);
    await dragOn(stage, [600, 450], [500, 350]);
    expect(status()).toBe("选区 501 × 501 px" + hint);
    expect(handle("w").getAttribute("aria-valuenow")).toBe("2500");
    await dragOn(stage, [100, 100], [300, 300], 2);
    expect(status()).toBe("选区 501 × 501 px" + hint);
    // A move without a press changes nothing either.
    await act(async () => pointer(stage, "pointermove", 10, 10));
    expect(status()).toBe("选区 501 × 501 px" + hint);
    shell.answerWith("finish_crop_editor", () => new Promise(() => {}));
    await click("应用裁剪");
    await dragOn(stage, [100, 100], [300, 300]);
    expect(status()).toBe("选区 501 × 501 px" + hint);
  });

  it("drags a handle from its start values", async () => {
    await render();
    await pick("512");
    // The se handle sits at (102.4, 102.4) of the 800 × 600 area.
    await dragOn(handle("se"), [102, 102], [400, 300]);
    expect(status()).toBe("选区 1500 × 1500 px" + hint);
  });
});

describe("cancel and failures", () => {
  it("cancels with Escape once; further finishing is ignored while the call is out", async () => {
    shell.answerWith("finish_crop_editor", () => new Promise(() => {}));
    await render();
    await act(async () => void key(window, "Escape"));
    await act(async () => void key(window, "Escape"));
    await act(async () => button("处理中…").click());
    expect(calls("finish_crop_editor")).toEqual(['{"request":"1-1","edit":null}']);
  });

  it("shows a refused finish and becomes editable again", async () => {
    shell.reject("finish_crop_editor", "Crop already applying");
    await render();
    await click("应用裁剪");
    await act(settle);
    expect(alert()).toBe("Crop already applying");
    expect([...host.querySelectorAll("button")].every((b) => !b.disabled)).toBe(true);
    expect(button("应用裁剪")).toBeDefined();
    await click("应用裁剪");
    expect(calls("finish_crop_editor")).toHaveLength(2);
  });

  it("without a request in the address shows the core's refusal and can still cancel", async () => {
    setUp("/index.html?window=crop");
    shell.reject("get_crop_editor_source", "Invalid crop request identity");
    await render();
    expect(calls("get_crop_editor_source")).toEqual(['{"request":""}']);
    expect(alert()).toBe("Invalid crop request identity");
    expect(status()).toBe("正在准备画布");
    await click("取消");
    expect(calls("finish_crop_editor")).toEqual(['{"request":"","edit":null}']);
  });
});
