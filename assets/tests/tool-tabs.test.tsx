import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  dragTarget,
  loadToolOrder,
  mergeToolOrder,
  moveTool,
  overflowFlags,
  toolOrderKey,
} from "../quorvex-app/tool-order";
import { WorkspaceTabs, type TabItem } from "../quorvex-app/workspace-tabs";
import { click, fire, mount, storageEvent, text, unmountAll } from "./render";

type Spec = [id: string, label: string, visible?: boolean];

function tabItems(specs: Spec[], select = vi.fn()): TabItem[] {
  return specs.map(([id, label, visible = true]) => ({
    id,
    label,
    active: id === "workspace",
    visible,
    live: false,
    select: () => select(id),
  }));
}

const standard: Spec[] = [
  ["workspace", "工作台"],
  ["banner", "封面制作"],
  ["gallery", "图库"],
  ["convert", "格式转换"],
  ["watcher", "文件夹监测", false],
];

const labels = (root: HTMLElement) => [...root.querySelectorAll("[data-tab-id]")].map(text);
const tab = (root: HTMLElement, id: string) => root.querySelector<HTMLButtonElement>(`[data-tab-id="${id}"]`)!;
const storedOrder = () => JSON.parse(localStorage.getItem(toolOrderKey) ?? "null");

class NoResizeObserver {
  observe() {}
  disconnect() {}
  unobserve() {}
}

beforeEach(() => {
  vi.stubGlobal("ResizeObserver", NoResizeObserver);
});

afterEach(async () => {
  await unmountAll();
  delete (HTMLElement.prototype as { hasPointerCapture?: unknown }).hasPointerCapture;
  localStorage.clear();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("tool order", () => {
  it.each([
    ["nothing stored", null, []],
    ["a list of ids", '["a","b"]', ["a", "b"]],
    ["non-text entries dropped", '["a",3,null,"b",{}]', ["a", "b"]],
    ["not a list", '{"a":1}', []],
    ["not JSON", "[a", []],
  ])("loads %s", (_, stored, expected) => {
    if (stored !== null) localStorage.setItem(toolOrderKey, stored);
    expect(loadToolOrder()).toEqual(expected);
  });

  it("answers an empty list when the storage cannot be read", () => {
    const broken = { getItem: () => { throw new Error("denied"); } };
    expect(loadToolOrder(broken)).toEqual([]);
  });

  it.each([
    [["b", "x"], ["a", "b", "c"], ["b", "a", "c"]],
    [[], ["a", "b"], ["a", "b"]],
    [["c", "c", "a"], ["a", "b", "c"], ["c", "a", "b"]],
    [["z"], ["a"], ["a"]],
  ])("merges stored %j with %j", (stored, ids, expected) => {
    expect(mergeToolOrder(stored, ids)).toEqual(expected);
  });

  it.each([
    [["a", "b", "c"], "a", "c", ["b", "c", "a"]],
    [["a", "b", "c"], "c", "a", ["c", "a", "b"]],
    [["a", "b", "c"], "a", "b", ["b", "a", "c"]],
    [["a", "b"], "a", "z", ["a", "b"]],
    [["a", "b"], "z", "a", ["a", "b"]],
    [["a", "b"], "a", "a", ["a", "b"]],
  ])("moves in %j %s to %s", (order, a, b, expected) => {
    const before = [...order];
    expect(moveTool(order, a, b)).toEqual(expected);
    expect(order).toEqual(before);
  });

  it.each([
    // centres 50/150/250/350; dragged index, press x, position x, target
    [3, 350, 353, 3],
    [3, 350, 230, 2],
    [3, 350, 251, 2],
    [3, 350, 252, 3],
    [3, 350, 40, 0],
    [0, 50, 149, 1],
    [0, 50, 148, 0],
    [0, 50, 900, 3],
    [1, 150, 150, 1],
  ])("drag of tab %i pressed at %i, now at %i, lands on %i", (dragged, press, x, target) => {
    expect(dragTarget([50, 150, 250, 350], dragged, press, x)).toBe(target);
  });

  it.each([
    [500, 500, 0, { overflow: false, left: false, right: false }],
    [501, 500, 0, { overflow: false, left: false, right: false }],
    [700, 500, 0, { overflow: true, left: false, right: true }],
    [700, 500, 100, { overflow: true, left: true, right: true }],
    [700, 500, 199.5, { overflow: true, left: true, right: false }],
  ])("overflow of scroll width %i in %i at %i", (scrollWidth, clientWidth, left, flags) => {
    expect(overflowFlags(scrollWidth, clientWidth, left)).toEqual(flags);
  });
});

describe("tab bar order", () => {
  it.each([
    ["no stored order", null, ["工作台", "封面制作", "图库", "格式转换"]],
    ["a stored order with an unknown id", ["gallery", "nope", "workspace"], ["图库", "工作台", "封面制作", "格式转换"]],
    ["a broken stored order", "{", ["工作台", "封面制作", "图库", "格式转换"]],
  ])("shows the visible tabs with %s", async (_, stored, expected) => {
    if (stored !== null) localStorage.setItem(toolOrderKey, typeof stored === "string" ? stored : JSON.stringify(stored));
    const { container } = await mount(<WorkspaceTabs items={tabItems(standard)} language="zh" />);
    expect(labels(container)).toEqual(expected);
    const bar = container.querySelector('[aria-label="主要功能，可拖动排序"]')!;
    expect(bar.querySelectorAll("button").length).toBe(4);
    expect(tab(container, "workspace").getAttribute("aria-current")).toBe("page");
    expect(tab(container, "banner").hasAttribute("aria-current")).toBe(false);
    expect(tab(container, "banner").title).toBe("拖动调整顺序；Alt + 左右键移动");
  });

  it("keeps a hidden tab's place and puts it back when shown again", async () => {
    localStorage.setItem(toolOrderKey, JSON.stringify(["gallery", "convert", "workspace", "banner"]));
    const hidden: Spec[] = standard.map(([id, label]) => [id, label, id !== "gallery" && id !== "watcher"]);
    const m = await mount(<WorkspaceTabs items={tabItems(hidden)} language="zh" />);
    expect(labels(m.container)).toEqual(["格式转换", "工作台", "封面制作"]);
    // A move while gallery is hidden keeps it in the full order.
    await fire(tab(m.container, "banner"), new KeyboardEvent("keydown", { key: "ArrowLeft", altKey: true, bubbles: true }));
    expect(storedOrder()).toEqual(["gallery", "convert", "banner", "workspace", "watcher"]);
    await m.rerender(<WorkspaceTabs items={tabItems(standard)} language="zh" />);
    expect(labels(m.container)).toEqual(["图库", "格式转换", "封面制作", "工作台"]);
  });

  it("follows another window's order and ignores a failing write", async () => {
    const m = await mount(<WorkspaceTabs items={tabItems(standard)} language="en" />);
    localStorage.setItem(toolOrderKey, JSON.stringify(["convert", "gallery"]));
    await fire(window, storageEvent("other.key"));
    expect(labels(m.container)).toEqual(["工作台", "封面制作", "图库", "格式转换"]);
    await fire(window, storageEvent(toolOrderKey));
    expect(labels(m.container)).toEqual(["格式转换", "图库", "工作台", "封面制作"]);
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("full");
    });
    await fire(tab(m.container, "gallery"), new KeyboardEvent("keydown", { key: "ArrowLeft", altKey: true, bubbles: true }));
    expect(labels(m.container)).toEqual(["图库", "格式转换", "工作台", "封面制作"]);
    expect(m.container.querySelector('[aria-label="Tools, drag to reorder"]')).not.toBeNull();
  });

  it("shows the live dot on a live tab", async () => {
    const items = tabItems(standard).map((i) => (i.id === "convert" ? { ...i, live: true } : i));
    const { container } = await mount(<WorkspaceTabs items={items} language="zh" />);
    expect(tab(container, "convert").querySelector('[aria-label="监测中"]')).not.toBeNull();
    expect(container.querySelectorAll('[aria-label="监测中"]').length).toBe(1);
    expect(text(tab(container, "convert"))).toBe("格式转换");
  });
});

describe("tab bar drag and keys", () => {
  let capture: ReturnType<typeof vi.fn>;

  async function mountStubbed(select = vi.fn()) {
    const m = await mount(<WorkspaceTabs items={tabItems(standard, select)} language="zh" />);
    const ids = ["workspace", "banner", "gallery", "convert"];
    ids.forEach((id, i) => {
      const el = tab(m.container, id);
      el.getBoundingClientRect = () => new DOMRect(i * 100, 0, 100, 30);
    });
    const bar = m.container.querySelector<HTMLElement>(".workspace-tabs-bar")!;
    bar.getBoundingClientRect = () => new DOMRect(0, 0, 1000, 30);
    capture = vi.fn();
    HTMLElement.prototype.setPointerCapture = capture as never;
    return m;
  }

  const pointer = (type: string, x: number, extra: PointerEventInit = {}) =>
    new PointerEvent(type, { clientX: x, clientY: 10, pointerId: 1, button: 0, bubbles: true, cancelable: true, ...extra });

  async function gesture(el: HTMLElement, xs: number[], extra: PointerEventInit = {}) {
    await fire(el, pointer("pointerdown", xs[0], extra));
    for (const x of xs.slice(1)) await fire(el, pointer("pointermove", x, extra));
    await fire(el, pointer("pointerup", xs[xs.length - 1], extra));
    await fire(el, new MouseEvent("click", { bubbles: true, cancelable: true }));
  }

  it("selects on a press that moves less than the threshold, without writing the order", async () => {
    const select = vi.fn();
    const m = await mountStubbed(select);
    await gesture(tab(m.container, "convert"), [350, 353]);
    expect(select.mock.calls).toEqual([["convert"]]);
    expect(localStorage.getItem(toolOrderKey)).toBeNull();
    expect(capture).not.toHaveBeenCalled();
  });

  it("reorders on a drag, swallows its click and shows the status while dragging", async () => {
    const select = vi.fn();
    const m = await mountStubbed(select);
    const el = tab(m.container, "convert");
    await fire(el, pointer("pointerdown", 350));
    await fire(el, pointer("pointermove", 330));
    expect(m.container.textContent).toContain("正在调整工具顺序");
    expect(el.classList.contains("is-dragging")).toBe(true);
    await fire(el, pointer("pointermove", 230));
    await fire(el, pointer("pointerup", 230));
    await fire(el, new MouseEvent("click", { bubbles: true, cancelable: true }));
    expect(storedOrder()).toEqual(["workspace", "banner", "convert", "gallery", "watcher"]);
    expect(labels(m.container)).toEqual(["工作台", "封面制作", "格式转换", "图库"]);
    expect(select).not.toHaveBeenCalled();
    expect(capture).toHaveBeenCalledTimes(1);
    expect(m.container.textContent).not.toContain("正在调整工具顺序");
    // The next click is the user's again: after a press, or from the keyboard.
    await fire(el, new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    await fire(el, new MouseEvent("click", { bubbles: true, cancelable: true }));
    expect(select.mock.calls).toEqual([["convert"]]);
  });

  it("keeps a drag whose capture a reorder dropped while the button is held", async () => {
    const select = vi.fn();
    const m = await mountStubbed(select);
    const held = new Set<number>();
    HTMLElement.prototype.hasPointerCapture = ((id: number) => held.has(id)) as never;
    capture.mockImplementation((id: number) => held.add(id));
    const el = tab(m.container, "workspace");
    await fire(el, pointer("pointerdown", 50, { buttons: 1 }));
    await fire(el, pointer("pointermove", 160, { buttons: 1 }));
    expect(labels(m.container)).toEqual(["封面制作", "工作台", "图库", "格式转换"]);
    // The element moved: the capture is gone and the browser says so.
    held.clear();
    await fire(el, pointer("lostpointercapture", 160, { buttons: 1 }));
    await fire(el, pointer("pointermove", 360, { buttons: 1 }));
    expect(labels(m.container)).toEqual(["封面制作", "图库", "格式转换", "工作台"]);
    expect(capture.mock.calls.length).toBeGreaterThan(1);
    expect(held.has(1)).toBe(true);
    // Losing the capture with the button up ends the drag, and its click is swallowed.
    await fire(el, pointer("lostpointercapture", 360, { buttons: 0 }));
    expect(m.container.textContent).not.toContain("正在调整工具顺序");
    await fire(el, new MouseEvent("click", { bubbles: true, cancelable: true }));
    expect(select).not.toHaveBeenCalled();
  });

  it("keeps a drag whose first move the browser sent to the neighbouring tab", async () => {
    const m = await mountStubbed();
    const own = tab(m.container, "workspace");
    const next = tab(m.container, "banner");
    await fire(own, pointer("pointerdown", 50, { buttons: 1 }));
    // A fast first move: the page sees it only over the neighbour.
    await fire(next, pointer("pointermove", 160, { buttons: 1 }));
    expect(capture.mock.contexts[0]).toBe(own);
    // The capture moving on from another tab, reported with the buttons up, ends nothing.
    await fire(next, pointer("lostpointercapture", 160, { buttons: 0 }));
    await fire(own, pointer("pointermove", 360, { buttons: 1 }));
    await fire(own, pointer("pointerup", 360));
    expect(storedOrder()).toEqual(["banner", "gallery", "convert", "workspace", "watcher"]);
  });

  it("drags a tab to the end past the last centre", async () => {
    const m = await mountStubbed();
    await gesture(tab(m.container, "workspace"), [50, 70, 360]);
    expect(storedOrder()).toEqual(["banner", "gallery", "convert", "workspace", "watcher"]);
  });

  it("ignores a secondary-button press and another pointer's moves", async () => {
    const select = vi.fn();
    const m = await mountStubbed(select);
    const el = tab(m.container, "convert");
    await fire(el, pointer("pointerdown", 350, { button: 2 }));
    await fire(el, pointer("pointermove", 230, { button: 2 }));
    await fire(el, pointer("pointerup", 230, { button: 2 }));
    expect(localStorage.getItem(toolOrderKey)).toBeNull();
    await fire(el, pointer("pointerdown", 350));
    await fire(el, pointer("pointermove", 230, { pointerId: 2 }));
    expect(localStorage.getItem(toolOrderKey)).toBeNull();
    expect(capture).not.toHaveBeenCalled();
    expect(m.container.textContent).not.toContain("正在调整工具顺序");
  });

  it("scrolls the bar near its edges while dragging", async () => {
    const m = await mountStubbed();
    const bar = m.container.querySelector<HTMLElement>(".workspace-tabs-bar")!;
    let left = 0;
    Object.defineProperty(bar, "scrollLeft", { get: () => left, set: (v: number) => (left = v), configurable: true });
    const el = tab(m.container, "gallery");
    await fire(el, pointer("pointerdown", 250));
    await fire(el, pointer("pointermove", 980));
    await fire(el, pointer("pointermove", 985));
    expect(left).toBe(32);
    await fire(el, pointer("pointermove", 20));
    expect(left).toBe(16);
    await fire(el, pointer("pointermove", 500));
    expect(left).toBe(16);
  });

  it.each([
    ["convert", "ArrowRight", ["工作台", "封面制作", "图库", "格式转换"], false],
    ["convert", "ArrowLeft", ["工作台", "封面制作", "格式转换", "图库"], true],
    ["workspace", "ArrowLeft", ["工作台", "封面制作", "图库", "格式转换"], false],
    ["workspace", "ArrowRight", ["封面制作", "工作台", "图库", "格式转换"], true],
  ])("Alt with an arrow on %s (%s)", async (id, key, expected, written) => {
    const m = await mountStubbed();
    const el = tab(m.container, id);
    el.focus();
    const e = new KeyboardEvent("keydown", { key, altKey: true, bubbles: true, cancelable: true });
    await fire(el, e);
    expect(e.defaultPrevented).toBe(true);
    expect(labels(m.container)).toEqual(expected);
    expect(localStorage.getItem(toolOrderKey) !== null).toBe(written);
    expect(document.activeElement).toBe(tab(m.container, id));
  });

  it("leaves plain arrows alone", async () => {
    const m = await mountStubbed();
    const e = new KeyboardEvent("keydown", { key: "ArrowLeft", bubbles: true, cancelable: true });
    await fire(tab(m.container, "convert"), e);
    expect(e.defaultPrevented).toBe(false);
    expect(localStorage.getItem(toolOrderKey)).toBeNull();
  });

  it("suppresses native dragging", async () => {
    const m = await mountStubbed();
    const e = new Event("dragstart", { bubbles: true, cancelable: true });
    await fire(tab(m.container, "gallery"), e);
    expect(e.defaultPrevented).toBe(true);
  });
});

describe("tab bar overflow", () => {
  it("shows the scroll buttons only with overflow and scrolls 200 px smoothly", async () => {
    const observed: Element[] = [];
    let callback: () => void = () => {};
    vi.stubGlobal(
      "ResizeObserver",
      class {
        constructor(cb: () => void) {
          callback = cb;
        }
        observe(el: Element) {
          observed.push(el);
        }
        disconnect() {}
        unobserve() {}
      },
    );
    const m = await mount(<WorkspaceTabs items={tabItems(standard)} language="zh" />);
    const left = m.container.querySelector<HTMLButtonElement>('[aria-label="向左滚动工具"]')!;
    const right = m.container.querySelector<HTMLButtonElement>('[aria-label="向右滚动工具"]')!;
    expect([left.hidden, right.hidden]).toEqual([true, true]);
    const bar = m.container.querySelector<HTMLElement>(".workspace-tabs-bar")!;
    expect(observed).toContain(bar);
    expect(observed).toContain(tab(m.container, "gallery"));
    const sizes = { scrollWidth: 800, clientWidth: 500, scrollLeft: 0 };
    for (const k of Object.keys(sizes)) Object.defineProperty(bar, k, { get: () => sizes[k as keyof typeof sizes], configurable: true });
    await act(async () => callback());
    expect([left.hidden, left.disabled, right.hidden, right.disabled]).toEqual([false, true, false, false]);
    sizes.scrollLeft = 300;
    await fire(bar, new Event("scroll"));
    expect([left.disabled, right.disabled]).toEqual([false, true]);
    sizes.scrollLeft = 100;
    await fire(bar, new Event("scroll"));
    const scrollBy = vi.fn();
    bar.scrollBy = scrollBy as never;
    await click(left);
    await click(right);
    expect(scrollBy.mock.calls).toEqual([[{ left: -200, behavior: "smooth" }], [{ left: 200, behavior: "smooth" }]]);
  });
});
