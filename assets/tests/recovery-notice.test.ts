import { afterEach, describe, expect, it } from "vitest";
import { pageWasRecovered, takeRecoveredMark } from "../index/recovered-mark";
import { recoveryNoticeClass, recoveryNoticeMs, recoveryText, showRecoveryNotice } from "../index/recovery-notice";
import { desktopPreferencesKey } from "../tarvo-store/tarvo-store";

afterEach(() => {
  document.body.replaceChildren();
  localStorage.clear();
});

function place(search: string) {
  const replaced: string[] = [];
  const history = { state: { kept: 1 }, replaceState: (state: unknown, _t: string, url: string) => replaced.push(`${JSON.stringify(state)} ${url}`) };
  return { loc: { pathname: "/index.html", search, hash: "" }, history, replaced };
}

describe("the shell's recovered mark", () => {
  // First: the page's state is the module's.
  it("makes the page's load a recovery once taken, not before", () => {
    takeRecoveredMark(place("?window=dropzone").loc, place("").history);
    expect(pageWasRecovered()).toBe(false);
    takeRecoveredMark(place("?recovered=1").loc, place("").history);
    expect(pageWasRecovered()).toBe(true);
  });

  it.each([
    ["?recovered=1", "/index.html"],
    ["?window=crop&request=r1&recovered=1", "/index.html?window=crop&request=r1"],
    ["?recovered=1&window=preferences", "/index.html?window=preferences"],
  ])("is taken out of %s, the rest kept", (search, url) => {
    const { loc, history, replaced } = place(search);
    expect(takeRecoveredMark(loc, history)).toBe(true);
    expect(replaced).toEqual([`{"kept":1} ${url}`]);
  });

  it.each(["", "?window=dropzone", "?recovered=0", "?recovered", "?xrecovered=1"])("is not in %j", (search) => {
    const { loc, history, replaced } = place(search);
    expect(takeRecoveredMark(loc, history)).toBe(false);
    expect(replaced).toEqual([]);
  });

  it("still counts when the address cannot be rewritten", () => {
    const history = { state: null, replaceState: () => { throw new Error("SecurityError"); } };
    expect(takeRecoveredMark({ pathname: "/index.html", search: "?recovered=1", hash: "" }, history)).toBe(true);
  });
});

describe("the recovery notice", () => {
  it.each([
    ["main", "zh", "页面无响应，已重新载入"],
    ["main", "en", "The page stopped responding and was reloaded"],
    ["desktop", "zh", "页面无响应，已重新载入"],
    ["crop", "en", "The page stopped responding and was reloaded"],
  ] as const)("in the %s window in %s", (route, language, text) => {
    expect(recoveryText(route, language)).toBe(text);
  });

  it("shows over the screen in the saved language, then goes", () => {
    localStorage.setItem(desktopPreferencesKey, JSON.stringify({ language: "en" }));
    const timers: [() => void, number][] = [];
    const note = showRecoveryNotice(document, "main", undefined, (run, ms) => timers.push([run, ms]));
    const shown = document.querySelector(`.${recoveryNoticeClass}[role=status]`);
    expect(shown).toBe(note);
    expect(shown?.textContent).toBe("The page stopped responding and was reloaded");
    expect(note.style.position).toBe("fixed");
    expect(note.style.bottom).toBe("7rem");
    expect(note.style.maxWidth).toBe("calc(100vw - 1.5rem)");
    expect(timers.map(([, ms]) => ms)).toEqual([recoveryNoticeMs]);
    timers[0][0]();
    expect(document.querySelector(`.${recoveryNoticeClass}`)).toBeNull();
  });

  it("speaks Chinese by default, near the bottom of another window", () => {
    const note = showRecoveryNotice(document, "desktop", undefined, () => {});
    expect(note.textContent).toBe("页面无响应，已重新载入");
    expect(note.style.bottom).toBe("1rem");
  });
});
