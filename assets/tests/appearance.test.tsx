import { afterEach, describe, expect, it, vi } from "vitest";
import { AppearanceMenu } from "../quorvex-app/appearance-menu";
import {
  interfaceStyleEvent,
  interfaceStyleKey,
  loadInterfaceStyle,
  useInterfaceStyle,
  type InterfaceStyle,
} from "../quorvex-app/interface-style";
import { photoTilt, StudioStatus, StudioWelcome } from "../quorvex-app/studio-welcome";
import { buttonByText, click, fire, mount, storageEvent, text, unmountAll } from "./render";

afterEach(async () => {
  await unmountAll();
  localStorage.clear();
  vi.restoreAllMocks();
});

// One reduced-motion setting for the whole file: motion reads it once and then follows
// the query's change events.
const motionListeners = new Set<() => void>();
let reducedMotion = false;
vi.stubGlobal("matchMedia", (query: string) => ({
  get matches() {
    return reducedMotion && query.includes("prefers-reduced-motion");
  },
  media: query,
  addEventListener: (_: string, cb: () => void) => motionListeners.add(cb),
  removeEventListener: (_: string, cb: () => void) => motionListeners.delete(cb),
  addListener: (cb: () => void) => motionListeners.add(cb),
  removeListener: (cb: () => void) => motionListeners.delete(cb),
}));

function stubReducedMotion(reduce: boolean) {
  reducedMotion = reduce;
  for (const cb of motionListeners) cb();
}

// The layout hook behind the appearance menu, as the main window uses them together.
function Shell({ seen }: { seen: InterfaceStyle[] }) {
  const [layout, setLayout] = useInterfaceStyle();
  seen.push(layout);
  return (
    <AppearanceMenu
      language="zh"
      theme="system"
      layout={layout}
      palette="graphite"
      onTheme={() => {}}
      onLayout={setLayout}
      onPalette={() => {}}
    />
  );
}

describe("layout store", () => {
  it.each([
    [null, "classic"],
    ["studio", "studio"],
    ["Studio", "classic"],
    ["classic", "classic"],
    [" studio", "classic"],
  ])("stored %j reads as %s", (stored, expected) => {
    if (stored !== null) localStorage.setItem(interfaceStyleKey, stored);
    expect(loadInterfaceStyle()).toBe(expected);
  });

  it("stores the choice, raises the event and follows other windows", async () => {
    const seen: InterfaceStyle[] = [];
    const events = vi.fn();
    window.addEventListener(interfaceStyleEvent, events);
    const m = await mount(<Shell seen={seen} />);
    await click(m.container.querySelector('[aria-label="外观设置"]'));
    await click(buttonByText(m.container, "工作室"));
    window.removeEventListener(interfaceStyleEvent, events);
    expect(localStorage.getItem(interfaceStyleKey)).toBe("studio");
    expect(events).toHaveBeenCalledTimes(1);
    expect(seen.at(-1)).toBe("studio");
    expect(buttonByText(m.container, "工作室").getAttribute("aria-pressed")).toBe("true");
    localStorage.setItem(interfaceStyleKey, "classic");
    await fire(window, storageEvent(interfaceStyleKey, "classic"));
    expect(seen.at(-1)).toBe("classic");
    expect(buttonByText(m.container, "经典").getAttribute("aria-pressed")).toBe("true");
  });

  it("keeps the window's last choice while the storage fails", async () => {
    const seen: InterfaceStyle[] = [];
    const m = await mount(<Shell seen={seen} />);
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("denied");
    });
    await click(m.container.querySelector('[aria-label="外观设置"]'));
    await click(buttonByText(m.container, "工作室"));
    expect(seen.at(-1)).toBe("studio");
    await fire(window, storageEvent(interfaceStyleKey));
    expect(seen.at(-1)).toBe("studio");
    expect(loadInterfaceStyle()).toBe("studio");
  });
});

describe("appearance menu", () => {
  const calls: unknown[][] = [];
  const menu = (language: "zh" | "en" = "zh") => (
    <div>
      <p id="outside">outside</p>
      <AppearanceMenu
        language={language}
        theme="dark"
        layout="classic"
        palette="mist"
        onTheme={(v) => calls.push(["theme", v])}
        onLayout={(v) => calls.push(["layout", v])}
        onPalette={(v) => calls.push(["palette", v])}
      />
    </div>
  );
  const trigger = (root: HTMLElement) => root.querySelector<HTMLButtonElement>(".appearance-trigger")!;
  const panel = (root: HTMLElement) => root.querySelector(".appearance-panel");

  it("lists the groups in order with the chosen values pressed", async () => {
    calls.length = 0;
    const m = await mount(menu());
    expect(trigger(m.container).getAttribute("aria-label")).toBe("外观设置");
    expect(trigger(m.container).title).toBe("外观设置");
    expect(panel(m.container)).toBeNull();
    await click(trigger(m.container));
    const groups = [...panel(m.container)!.querySelectorAll('[role="group"]')].map((g) => [
      g.getAttribute("aria-label"),
      [...g.querySelectorAll("button")].map((b) => [text(b), b.getAttribute("aria-pressed")]),
    ]);
    expect(groups).toEqual([
      ["明暗", [["跟随系统", "false"], ["浅色", "false"], ["深色", "true"]]],
      ["布局", [["经典", "true"], ["工作室", "false"]]],
      ["配色", [["纯白", "false"], ["石墨蓝", "false"], ["✓雾蓝", "true"], ["紫灰", "false"], ["经典绿", "false"]]],
    ]);
    expect(text(panel(m.container)!.querySelector(".appearance-head strong"))).toBe("外观");
    await click(buttonByText(m.container, "浅色"));
    await click(buttonByText(m.container, "紫灰"));
    await click(buttonByText(m.container, "工作室"));
    expect(calls).toEqual([["theme", "light"], ["palette", "violet"], ["layout", "studio"]]);
  });

  it("shows the English texts", async () => {
    const m = await mount(menu("en"));
    await click(trigger(m.container));
    expect(trigger(m.container).getAttribute("aria-label")).toBe("Appearance");
    const labels = [...panel(m.container)!.querySelectorAll("button")].map((b) => b.getAttribute("aria-label") ?? text(b));
    expect(labels).toEqual(["Close appearance", "System", "Light", "Dark", "Classic", "Studio", "Pure white", "Graphite", "✓Mist", "Violet", "Green"]);
  });

  it.each([
    ["Escape", async (root: HTMLElement) => fire(document.activeElement ?? document.body, new KeyboardEvent("keydown", { key: "Escape", bubbles: true })), true],
    ["the close button", async (root: HTMLElement) => click(root.querySelector('[aria-label="关闭外观设置"]')), true],
    ["an outside press", async (root: HTMLElement) => fire(root.querySelector("#outside")!, new PointerEvent("pointerdown", { bubbles: true })), false],
  ])("closes on %s", async (_, close, focusesTrigger) => {
    const m = await mount(menu());
    await click(trigger(m.container));
    buttonByText(m.container, "浅色").focus();
    // A press inside the panel keeps it open.
    await fire(buttonByText(m.container, "浅色"), new PointerEvent("pointerdown", { bubbles: true }));
    expect(panel(m.container)).not.toBeNull();
    await close(m.container);
    expect(panel(m.container)).toBeNull();
    expect(document.activeElement === trigger(m.container)).toBe(focusesTrigger);
  });
});

describe("studio welcome and status", () => {
  it("renders the texts and runs its actions", async () => {
    stubReducedMotion(false);
    const onChoose = vi.fn();
    const onSample = vi.fn();
    const m = await mount(<StudioWelcome language="zh" onChoose={onChoose} onSample={onSample} />);
    expect(text(m.container.querySelector("h1"))).toBe("好画质，轻一点。");
    expect(m.container.querySelector("h1 br")).not.toBeNull();
    expect(m.container.textContent).toContain("把体积留给空间，把细节留给图片。");
    expect(m.container.textContent).toContain("也可以直接拖入 · ⌘ / Ctrl + V 粘贴");
    const img = m.container.querySelector("img")!;
    expect([img.getAttribute("src"), img.width, img.height, img.alt]).toEqual([
      "./studio-coast.webp", 1536, 1024, "黑色岩岸上的海浪，界面装饰图",
    ]);
    expect(text(m.container.querySelector("figcaption"))).toBe("Quorvex · 影像工作台");
    await click(buttonByText(m.container, "选择图片"));
    await click(buttonByText(m.container, "载入原有演示图片"));
    expect([onChoose.mock.calls.length, onSample.mock.calls.length]).toEqual([1, 1]);
    // Without reduced motion the panel fades in (motion drives its inline style; how far
    // it has got depends on the test machine's speed).
    const panel = m.container.querySelector<HTMLElement>(".studio-welcome")!;
    expect(panel.style.opacity).not.toBe("");
  });

  it("has no motion with reduced motion", async () => {
    stubReducedMotion(true);
    const m = await mount(<StudioWelcome language="en" onChoose={() => {}} onSample={() => {}} />);
    const panel = m.container.querySelector<HTMLElement>(".studio-welcome")!;
    expect(panel.style.transform).toBe("");
    expect(panel.style.opacity).toBe("");
    const photo = m.container.querySelector<HTMLElement>(".studio-welcome-photo")!;
    await fire(photo, new PointerEvent("pointermove", { clientX: 10, bubbles: true }));
    expect(photo.style.transform).toBe("");
    expect(text(m.container.querySelector("h1"))).toBe("Keep the detail.Lose the weight.");
    expect(m.container.querySelector("img")!.alt).toBe("Ocean foam on a volcanic coast. Decorative artwork.");
  });

  it.each([
    [0, 0, 200, -3],
    [200, 0, 200, 3],
    [100, 0, 200, 0],
    [150, 100, 200, -1.5],
    [-50, 0, 200, -3],
    [900, 0, 200, 3],
    [5, 0, 0, 0],
  ])("tilts the photo for a pointer at %i over %i..+%i by %f°", (x, left, width, deg) => {
    expect(photoTilt(x, left, width)).toBeCloseTo(deg);
  });

  it.each([
    ["zh", 0, "图片留在本机准备就绪等待图片"],
    ["zh", 3, "图片留在本机3 张图片等待图片"],
    ["en", 2, "Images stay local2 imagesWaiting"],
    ["en", 0, "Images stay localReadyWaiting"],
  ] as const)("status bar in %s with %i images", async (language, count, expected) => {
    const saving = language === "zh" ? "等待图片" : "Waiting";
    const m = await mount(<StudioStatus count={count} savingText={saving} language={language} />);
    expect(text(m.container)).toBe(expected);
  });
});

