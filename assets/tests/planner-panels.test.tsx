import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { createBridge } from "../index/bridge";
import { pickLanguageText } from "../tarvo-store/tarvo-store";
import { BatchPerformancePanel } from "../velmora-template/batch-performance-panel";
import {
  batchConcurrencyKey,
  batchMemoryQueueKey,
  clampBatchConcurrency,
  formatMemory,
  loadBatchConcurrency,
  loadBatchMemoryQueue,
  memoryPressure,
  planBatchMemory,
} from "../velmora-template/batch-planner";
import { UpdateButton, type UpdateCheckResult } from "../velmora-template/update-button";
import { FakeShell, settle } from "./fake-shell";
import { click, fire, mount, storageEvent, text, typeInto, unmountAll } from "./render";

afterEach(async () => {
  await unmountAll();
  localStorage.clear();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const linuxAgent = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)";

describe("update button", () => {
  const info: UpdateCheckResult = {
    available: true,
    inApp: true,
    latestVersion: "2.3.0",
    currentVersion: "2.2.4",
    releaseUrl: "https://example.invalid/r",
  };

  async function setUp(given: UpdateCheckResult, language: "zh" | "en" = "zh") {
    const shell = new FakeShell();
    const bridge = createBridge(shell, { userAgent: linuxAgent, storage: localStorage });
    const onError = vi.fn();
    const t = (zh: string, en: string) => pickLanguageText(language, zh, en);
    const m = await mount(<UpdateButton bridge={bridge} info={given} t={t} onError={onError} className="notice-action" />);
    const button = () => m.container.querySelector("button")!;
    return { shell, onError, button };
  }

  it("installs in place, showing the channel's progress while busy", async () => {
    const s = await setUp(info);
    let finish: (v: unknown) => void = () => {};
    s.shell.answerWith("install_update", () => new Promise((resolve) => (finish = resolve)));
    expect(text(s.button())).toBe("更新并重启");
    expect(s.button().className).toBe("update-button notice-action");
    await click(s.button());
    expect([text(s.button()), s.button().disabled, s.button().getAttribute("aria-busy")]).toEqual(["正在下载…", true, "true"]);
    expect(s.shell.calls).toEqual([{ name: "install_update", args: '{"progress":{"__channel":1}}' }]);
    await act(async () => s.shell.sendOnChannel(1, { stage: "downloading", percent: 40 }));
    expect([text(s.button()), s.button().disabled]).toEqual(["正在下载 40%…", true]);
    await act(async () => s.shell.sendOnChannel(1, { stage: "elsewhere" }));
    expect(text(s.button())).toBe("正在下载 40%…");
    await act(async () => s.shell.sendOnChannel(1, { stage: "installing" }));
    expect(text(s.button())).toBe("正在安装并重启…");
    await act(async () => {
      finish(null);
      await settle();
    });
    expect(s.onError).not.toHaveBeenCalled();
  });

  it("reports a failed install and offers a retry", async () => {
    const s = await setUp(info);
    s.shell.reject("install_update", "boom");
    await act(async () => {
      s.button().click();
      await settle();
    });
    expect([text(s.button()), s.button().disabled, s.button().getAttribute("aria-busy")]).toEqual(["重试更新", false, "false"]);
    expect(s.onError.mock.calls).toEqual([["更新失败：boom"]]);
    s.shell.answerWith("install_update", () => new Promise(() => {}));
    await click(s.button());
    expect(text(s.button())).toBe("正在下载…");
  });

  it("opens the release page when it cannot install in place", async () => {
    const s = await setUp({ ...info, inApp: false }, "en");
    expect(text(s.button())).toBe("Download update");
    await act(async () => {
      s.button().click();
      await settle();
    });
    expect(s.shell.calls).toEqual([{ name: "open_external_url", args: '{"url":"https://example.invalid/r"}' }]);
    expect(text(s.button())).toBe("Download update");
    s.shell.reject("open_external_url", new Error("no browser"));
    await act(async () => {
      s.button().click();
      await settle();
    });
    expect(s.onError.mock.calls).toEqual([["Update failed: no browser"]]);
    expect(text(s.button())).toBe("Retry update");
  });

  it("shows the English progress texts", async () => {
    const s = await setUp(info, "en");
    s.shell.answerWith("install_update", () => new Promise(() => {}));
    expect(text(s.button())).toBe("Update and restart");
    await click(s.button());
    expect(text(s.button())).toBe("Downloading…");
    await act(async () => s.shell.sendOnChannel(1, { stage: "downloading", percent: 7.6 }));
    expect(text(s.button())).toBe("Downloading 8%…");
    await act(async () => s.shell.sendOnChannel(1, { stage: "installing" }));
    expect(text(s.button())).toBe("Installing and restarting…");
  });
});

const GiB = 1_073_741_824;
const MiB = 1_048_576;

describe("batch memory plan", () => {
  it.each([
    ["0", 1], ["7.6", 8], ["abc", 4], ["100", 32], ["-3", 1], ["", 1], [null, 4],
  ])("stored concurrency %j loads as %i", (stored, expected) => {
    if (stored !== null) localStorage.setItem(batchConcurrencyKey, stored);
    expect(loadBatchConcurrency()).toBe(expected);
  });

  it("loads 4 when the storage fails, and clamps what is not finite to 4", () => {
    expect(loadBatchConcurrency({ getItem: () => { throw new Error("denied"); } })).toBe(4);
    expect([NaN, Infinity, 2.5, 33].map(clampBatchConcurrency)).toEqual([4, 4, 3, 32]);
  });

  it.each([
    ["empty, 4 at a time", { staticBytes: [], animationBytes: 0 }, 4, 1_286_217_728],
    ["empty, a bad concurrency counts 4", { staticBytes: [], animationBytes: 0 }, NaN, 1_286_217_728],
    ["the c largest stills", { staticBytes: [30, 20, 10], animationBytes: 0 }, 2, 50],
    ["fewer stills than c", { staticBytes: [30, 20], animationBytes: 0 }, 8, 50],
    ["an animation larger than the stills", { staticBytes: [50 * MiB, 50 * MiB], animationBytes: 120 * MiB }, 2, 120 * MiB],
    ["an animation alone", { staticBytes: [], animationBytes: 7 }, 4, 7],
  ])("plans %s", (_, queue, c, need) => {
    expect(planBatchMemory(queue, c)).toBe(need);
  });

  it.each([
    [104_857_601, "101 MiB"],
    [MiB, "1 MiB"],
    [1, "1 MiB"],
    [0, "0 MiB"],
    [GiB - 1, "1024 MiB"],
    [GiB, "1.0 GiB"],
    [1_286_217_728, "1.2 GiB"],
    [8 * GiB, "8.0 GiB"],
  ])("formats %i bytes as %s", (bytes, shown) => {
    expect(formatMemory(bytes)).toBe(shown);
  });

  it("computes the pressure of a need on the machine", () => {
    expect(memoryPressure({ totalBytes: 8 * GiB, availableBytes: 1 * GiB }, GiB)).toBe(1);
    expect(memoryPressure({ totalBytes: 100, availableBytes: 50 }, 10)).toBeCloseTo(0.6);
  });

  it.each([
    ["not JSON", "{", { staticBytes: [], animationBytes: 0 }],
    ["stills not a list", '{"staticBytes":"x","animationBytes":0}', { staticBytes: [], animationBytes: 0 }],
    ["animation not a number", '{"staticBytes":[1],"animationBytes":"2"}', { staticBytes: [], animationBytes: 0 }],
    ["animation not finite", '{"staticBytes":[1],"animationBytes":1e999}', { staticBytes: [], animationBytes: 0 }],
    ["a list", "[1,2]", { staticBytes: [], animationBytes: 0 }],
    ["usable, junk entries dropped", '{"staticBytes":[5,"a",9,null],"animationBytes":3}', { staticBytes: [9, 5], animationBytes: 3 }],
  ])("reads a stored queue that is %s", (_, stored, queue) => {
    localStorage.setItem(batchMemoryQueueKey, stored);
    expect(loadBatchMemoryQueue()).toEqual(queue);
  });
});

describe("batch performance panel", () => {
  const memory = { totalBytes: 8_589_934_592, availableBytes: 1_073_741_824 };

  async function flush() {
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
  }

  it("shows the empty-queue estimate against the system memory and polls while shown", async () => {
    vi.useFakeTimers();
    const readMemory = vi.fn(async () => memory);
    const m = await mount(<BatchPerformancePanel language="zh" readMemory={readMemory} />);
    await flush();
    const shown = text(m.container);
    for (const part of ["预计新增内存", "≈ 1.2 GiB", "暂无图片，按每张 1200 万像素估算。", "系统可用内存",
      "1.0 GiB / 8.0 GiB", "预计总内存需求超过 80%（约 103%）。", "4 路"]) {
      expect(shown).toContain(part);
    }
    expect(shown).not.toContain("动图逐张处理");
    expect(shown).not.toContain("正在读取系统内存…");
    expect(readMemory).toHaveBeenCalledTimes(1);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(4999);
    });
    expect(readMemory).toHaveBeenCalledTimes(1);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1);
    });
    expect(readMemory).toHaveBeenCalledTimes(2);
    await m.unmount();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(20_000);
    });
    expect(readMemory).toHaveBeenCalledTimes(2);
  });

  it.each([
    ["a rejecting reader", () => Promise.reject(new Error("no /proc"))],
    ["no total", async () => ({ totalBytes: 0, availableBytes: 0 })],
    ["more available than total", async () => ({ totalBytes: 10, availableBytes: 11 })],
    ["a negative available", async () => ({ totalBytes: 10, availableBytes: -1 })],
    ["nothing", async () => null],
  ])("says live memory is unavailable after %s, with no warning", async (_, reader) => {
    vi.useFakeTimers();
    let finish: () => void = () => {};
    const gate = new Promise<void>((r) => (finish = r));
    const m = await mount(<BatchPerformancePanel language="zh" readMemory={() => gate.then(reader)} />);
    expect(text(m.container)).toContain("正在读取系统内存…");
    finish();
    await flush();
    const shown = text(m.container);
    expect(shown).toContain("此环境无法读取实时系统内存。");
    expect(shown).not.toContain("正在读取系统内存…");
    expect(shown).not.toContain("系统可用内存");
    expect(shown).not.toContain("80%");
  });

  it("counts a broken stored queue as empty and follows the stored queue and concurrency", async () => {
    localStorage.setItem(batchMemoryQueueKey, '{"staticBytes":"x","animationBytes":0}');
    const m = await mount(<BatchPerformancePanel language="en" />);
    expect(text(m.container)).toContain("Queue is empty. Estimated using 12-megapixel images.");
    expect(text(m.container)).toContain("Live system memory is unavailable in this environment.");
    localStorage.setItem(batchMemoryQueueKey, JSON.stringify({ staticBytes: [300 * MiB, 200 * MiB, 100 * MiB], animationBytes: 0 }));
    localStorage.setItem(batchConcurrencyKey, "2");
    await fire(window, storageEvent("unrelated"));
    expect(text(m.container)).toContain("≈ 1.2 GiB");
    await fire(window, storageEvent(batchConcurrencyKey));
    expect(text(m.container)).toContain("≈ 500 MiB");
    expect(text(m.container)).toContain("2 at a time");
    expect(text(m.container)).not.toContain("Queue is empty");
  });

  it("marks a queue with an animation as a lower bound and notes it", async () => {
    localStorage.setItem(batchConcurrencyKey, "2");
    const queue = { staticBytes: [52_428_800, 52_428_800], animationBytes: 104_857_600 };
    const m = await mount(<BatchPerformancePanel language="zh" queue={queue} />);
    expect(text(m.container)).toContain("≥ 100 MiB");
    expect(text(m.container)).toContain("动图逐张处理，实际内存随帧数增加。");
    expect(text(m.container)).not.toContain("暂无图片");
  });

  it("stores the slider's number", async () => {
    const m = await mount(<BatchPerformancePanel language="zh" queue={{ staticBytes: [10 * MiB], animationBytes: 0 }} />);
    const slider = m.container.querySelector<HTMLInputElement>('input[type="range"]')!;
    expect([slider.min, slider.max, slider.step, slider.value]).toEqual(["1", "32", "1", "4"]);
    await typeInto(slider, "7");
    expect(localStorage.getItem(batchConcurrencyKey)).toBe("7");
    expect(text(m.container)).toContain("7 路");
    expect(text(m.container)).toContain("批量压缩并发");
  });
});
