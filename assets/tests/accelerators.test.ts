import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { afterEach, describe, expect, it, vi } from "vitest";
import { acceleratorFromKeyEvent, formatAccelerator, type AcceleratorKeyEvent } from "../velmora-template/accelerators";
import { ClipboardSourceControls } from "../velmora-template/clipboard-source-controls";
import { getLaunchAtLogin, setLaunchAtLogin } from "../velmora-template/launch-at-login";
import { iconNames, NamedIcon } from "../velmora-template/named-icon";
import { FakeShell } from "./fake-shell";
import { click, fire, mount, typeInto, unmountAll } from "./render";

afterEach(async () => {
  await unmountAll();
  vi.restoreAllMocks();
  delete (window as { __QUORVEX_SHELL__?: unknown }).__QUORVEX_SHELL__;
});

const key = (code: string, keyText: string, mods: Partial<AcceleratorKeyEvent> = {}): AcceleratorKeyEvent => ({
  code,
  key: keyText,
  ctrlKey: false,
  metaKey: false,
  altKey: false,
  shiftKey: false,
  ...mods,
});

describe("recording a shortcut", () => {
  it.each([
    ["Command+Shift+K", key("KeyK", "K", { metaKey: true, shiftKey: true }), "Super+Shift+K"],
    ["Control+F13", key("F13", "F13", { ctrlKey: true }), "Control+F13"],
    ["all four modifiers in order", key("KeyA", "a", { shiftKey: true, altKey: true, metaKey: true, ctrlKey: true }), "Control+Super+Alt+Shift+A"],
    ["Alt+digit from the code, whatever Alt types", key("Digit3", "£", { altKey: true }), "Alt+3"],
    ["arrows by their short names", key("ArrowLeft", "ArrowLeft", { ctrlKey: true }), "Control+Left"],
    ["Space", key("Space", " ", { ctrlKey: true }), "Control+Space"],
    ["PageDown", key("PageDown", "PageDown", { altKey: true }), "Alt+PageDown"],
    ["F24 and no further", key("F25", "F25", { ctrlKey: true }), undefined],
    ["a typed letter when the code is unknown", key("IntlRo", "q", { ctrlKey: true }), "Control+Q"],
    ["an unknown key with a symbol", key("Backquote", "`", { ctrlKey: true }), undefined],
    ["Shift alone", key("ShiftLeft", "Shift", { shiftKey: true }), undefined],
    ["Meta alone", key("MetaLeft", "Meta", { metaKey: true }), undefined],
    ["Delete", key("Delete", "Delete"), ""],
    ["Backspace with a modifier", key("Backspace", "Backspace", { ctrlKey: true }), ""],
    ["Escape", key("Escape", "Escape"), "escape"],
    ["K alone", key("KeyK", "k"), undefined],
  ])("%s", (_, event, expected) => {
    expect(acceleratorFromKeyEvent(event)).toBe(expected);
  });
});

describe("showing a shortcut", () => {
  it.each([
    ["CommandOrControl+Alt+P", "darwin", "⌘ ⌥ P"],
    ["Control+Shift+Super+K", "darwin", "⌃ ⇧ ⌘ K"],
    ["CmdOrCtrl+Meta+Space", "darwin", "⌘ ⌘ Space"],
    ["CommandOrControl+Alt+P", "linux", "Ctrl + Alt + P"],
    ["Super+Control+X", "linux", "Super + Ctrl + X"],
    ["Super+X", "win32", "Win + X"],
    ["Command+Ctrl+F5", "win32", "Win + Ctrl + F5"],
    ["", "linux", "—"],
    ["", "darwin", "—"],
  ])("%j on %s", (text, platform, shown) => {
    expect(formatAccelerator(text, platform)).toBe(shown);
  });
});

describe("launch at login", () => {
  it("asks the core by the plain command call", async () => {
    const shell = new FakeShell("preferences");
    (window as { __QUORVEX_SHELL__?: unknown }).__QUORVEX_SHELL__ = shell;
    shell.answer("get_launch_at_login", true);
    shell.answer("set_launch_at_login", false);
    expect(await getLaunchAtLogin()).toBe(true);
    expect(await setLaunchAtLogin(false)).toBe(false);
    expect(shell.calls).toEqual([
      { name: "get_launch_at_login", args: "{}" },
      { name: "set_launch_at_login", args: '{"enabled":false}' },
    ]);
    shell.reject("set_launch_at_login", "no autostart folder");
    await expect(setLaunchAtLogin(true)).rejects.toBe("no autostart folder");
  });

  it("fails plainly without the shell", async () => {
    await expect(getLaunchAtLogin()).rejects.toBe("Quorvex desktop shell is unavailable");
  });
});

describe("clipboard source exclusions", () => {
  function setUp(apps: string[], language: "zh" | "en" = "zh") {
    const onAppsChange = vi.fn();
    const onOfficeChange = vi.fn();
    const element = createElement(ClipboardSourceControls, { language, office: true, apps, onAppsChange, onOfficeChange });
    return { element, onAppsChange, onOfficeChange };
  }
  const field = (root: HTMLElement) => root.querySelector<HTMLTextAreaElement>("textarea")!;
  const addButton = (root: HTMLElement, label = "添加") =>
    [...root.querySelectorAll("button")].find((b) => b.textContent === label)!;

  it.each([
    ["full-width comma, semicolon and a line break", "Word，notes;\nEXCEL", ["Excel", "Word", "notes"]],
    ["commas, semicolons, CR LF and blanks", " a.exe ,b；；c\r\nd, ", ["Excel", "a.exe", "b", "c", "d"]],
    ["a duplicate in other letters only", "excel", ["Excel"]],
  ])("adds with %s", async (_, typed, expected) => {
    const s = setUp(["Excel"]);
    const m = await mount(s.element);
    expect(addButton(m.container).disabled).toBe(true);
    await typeInto(field(m.container), typed);
    expect(addButton(m.container).disabled).toBe(false);
    await click(addButton(m.container));
    expect(s.onAppsChange.mock.calls).toEqual([[expected]]);
    expect(field(m.container).value).toBe("");
  });

  it("adds on Enter but not while composing, and not while blank", async () => {
    const s = setUp([]);
    const m = await mount(s.element);
    await typeInto(field(m.container), "   ");
    expect(addButton(m.container).disabled).toBe(true);
    await fire(field(m.container), new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    expect(s.onAppsChange).not.toHaveBeenCalled();
    await typeInto(field(m.container), "备忘录");
    const composing = new KeyboardEvent("keydown", { key: "Enter", isComposing: true, bubbles: true, cancelable: true });
    await fire(field(m.container), composing);
    expect(s.onAppsChange).not.toHaveBeenCalled();
    expect(composing.defaultPrevented).toBe(false);
    const enter = new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true });
    await fire(field(m.container), enter);
    expect(enter.defaultPrevented).toBe(true);
    expect(s.onAppsChange.mock.calls).toEqual([[["备忘录"]]]);
  });

  it("removes exactly the named entry and flips the office switch", async () => {
    const s = setUp(["Notes", "custom.exe", "com.apple.Notes"], "en");
    const m = await mount(s.element);
    await click(m.container.querySelector('[aria-label="Remove custom.exe"]'));
    expect(s.onAppsChange.mock.calls).toEqual([[["Notes", "com.apple.Notes"]]]);
    const toggle = m.container.querySelector<HTMLButtonElement>('[role="switch"]')!;
    expect(toggle.getAttribute("aria-checked")).toBe("true");
    await click(toggle);
    expect(s.onOfficeChange.mock.calls).toEqual([[false]]);
    expect(m.container.textContent).toContain("Ignore clipboard content from Office");
    expect(field(m.container).placeholder).toBe("For example: Notes / com.apple.Notes / custom.exe");
    expect(addButton(m.container, "Add")).toBeDefined();
  });
});

describe("icons", () => {
  const markup = (name: string, extra: object = {}) => renderToStaticMarkup(createElement(NamedIcon, { name, ...extra }));

  it("draws an unknown name, also one of an object's own, as info", () => {
    for (const name of ["nope", "toString", "constructor", ""]) expect(markup(name)).toBe(markup("info"));
  });

  it("has every name of the set with a drawing of its own, heart included", () => {
    const names = ["sun", "moon", "floating", "gear", "pointer-through", "clipboard", "clipboard-paused", "folder",
      "image", "drop", "zones", "workbench", "trash", "results", "shortcut", "info", "copy", "document", "eye", "undo",
      "save", "close", "clear", "minus", "down15", "external", "sliders", "play", "stop", "check", "plus", "menu",
      "spark", "watermark", "upload", "gallery", "heart"];
    expect([...iconNames].sort()).toEqual([...names].sort());
    const drawings = names.map((n) => markup(n));
    expect(new Set(drawings).size).toBe(names.length);
    expect(markup("heart")).not.toBe(markup("info"));
    expect(markup("clipboard-paused")).toContain("#b72436");
  });

  it("draws in the line style, hidden from assistive technology, with extra attributes", () => {
    const host = document.createElement("div");
    host.innerHTML = markup("gear", { className: "big", width: 20, "data-x": "1" });
    const svg = host.querySelector("svg")!;
    expect(Object.fromEntries(["viewBox", "fill", "stroke", "stroke-width", "stroke-linecap", "stroke-linejoin",
      "aria-hidden", "class", "width", "data-x"].map((a) => [a, svg.getAttribute(a)]))).toEqual({
      viewBox: "0 0 24 24", fill: "none", stroke: "currentColor", "stroke-width": "1.8", "stroke-linecap": "round",
      "stroke-linejoin": "round", "aria-hidden": "true", class: "big", width: "20", "data-x": "1",
    });
  });
});

