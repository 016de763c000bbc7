import { beforeEach, describe, expect, it } from "vitest";

import {
  lastUpdateCheckKey,
  loadLastUpdateCheck,
  saveLastUpdateCheck,
  updateCheckDue,
} from "../quorvex-app/shell/updates";

const day = 86_400_000;
const now = 1_800_000_000_000;

describe("updateCheckDue", () => {
  it.each([
    ["never", 0, false],
    ["never", now - 30 * day, false],
    ["startup", now, true],
    ["daily", now - day + 1, false],
    ["daily", now - day, true],
    ["weekly", now - day, false],
    ["weekly", now - 7 * day + 1, false],
    ["weekly", now - 7 * day, true],
    ["weekly", now - 8 * day, true],
    ["daily", null, true],
    ["weekly", Number.NaN, true],
  ] as const)("%s with last check %s is due: %s", (frequency, last, due) => {
    expect(updateCheckDue(frequency, last, now)).toBe(due);
  });
});

describe("the stored last check", () => {
  beforeEach(() => localStorage.clear());

  it("reads epoch milliseconds as text and counts a missing or broken entry as 0", () => {
    expect(loadLastUpdateCheck()).toBe(0);
    localStorage.setItem(lastUpdateCheckKey, "soon");
    expect(loadLastUpdateCheck()).toBe(0);
    saveLastUpdateCheck(now);
    expect(localStorage.getItem(lastUpdateCheckKey)).toBe(String(now));
    expect(loadLastUpdateCheck()).toBe(now);
  });
});
