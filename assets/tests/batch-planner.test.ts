import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  batchConcurrencyKey,
  batchMemoryQueueKey,
  clampBatchConcurrency,
  estimateImageMemory,
  loadBatchConcurrency,
  runBatch,
  summariseQueueMemory,
} from "../velmora-template/batch-planner";
import { fileFromClipboardBytes } from "../velmora-template/clipboard-file";
import { entry, png, setUp } from "./workspace-fixture";

beforeEach(() => localStorage.clear());
afterEach(() => vi.useRealTimers());

describe("the memory estimate", () => {
  it("counts 16 MiB, 24 bytes a pixel and four times the file", () => {
    expect(estimateImageMemory(1000, 1000, 1000000)).toBe(44_777_216);
    expect(estimateImageMemory(0, 0, 0)).toBe(16_777_216);
  });

  it("keeps the 32 largest stills, largest first, and the largest animation", () => {
    const stills = Array.from({ length: 40 }, (_, i) => ({ width: i + 1, height: 1, originalBytes: 0, animated: false }));
    const anims = [10, 300, 20].map((w) => ({ width: w, height: 1, originalBytes: 0, animated: true }));
    const summary = summariseQueueMemory([...anims.slice(0, 2), ...stills, anims[2]]);
    expect(summary.staticBytes).toEqual(Array.from({ length: 32 }, (_, i) => estimateImageMemory(40 - i, 1, 0)));
    expect(summary.animationBytes).toBe(estimateImageMemory(300, 1, 0));
    expect(summariseQueueMemory([])).toEqual({ staticBytes: [], animationBytes: 0 });
  });

  it("is published by the main window on every queue change, and by no other window", async () => {
    const main = setUp();
    main.ws.importImageEntries([entry]);
    await main.ws.importImageFiles([png("b.png", [1, 2])]);
    const stored = JSON.parse(localStorage.getItem(batchMemoryQueueKey)!);
    expect(stored).toEqual(summariseQueueMemory(main.ws.getState().queue));
    expect(stored.staticBytes).toEqual([estimateImageMemory(64, 48, 120), estimateImageMemory(10, 5, 2)]);
    main.ws.clearQueue();
    expect(JSON.parse(localStorage.getItem(batchMemoryQueueKey)!)).toEqual({ staticBytes: [], animationBytes: 0 });

    localStorage.clear();
    const prefs = setUp({}, "preferences");
    prefs.ws.importImageEntries([entry]);
    await prefs.ws.importImageFiles([png("b.png", [1, 2])]);
    expect(localStorage.getItem(batchMemoryQueueKey)).toBeNull();
  });
});

describe("clipboard files", () => {
  const bytes = (head: string | number[], rest = 4) =>
    new Uint8Array([...(typeof head === "string" ? [...head].map((c) => c.charCodeAt(0)) : head), ...new Array(rest).fill(0)]);

  it.each([
    ["GIF", bytes("GIF89a"), {}, "clipboard-1700000000000.gif", "image/gif"],
    ["JPEG over a given PNG type", bytes([0xff, 0xd8, 0xff]), { type: "image/png", name: "/a/b/c.png" }, "c.png", "image/jpeg"],
    ["JPEG without a name", bytes([0xff, 0xd8, 0xff]), {}, "clipboard-1700000000000.jpg", "image/jpeg"],
    ["PNG", bytes([0x89, 0x50, 0x4e, 0x47]), { name: "C:\\shots\\x.png" }, "x.png", "image/png"],
    ["WebP", bytes("RIFF\0\0\0\0WEBPVP8 "), {}, "clipboard-1700000000000.webp", "image/webp"],
    ["RIFF that is no WebP", bytes("RIFF\0\0\0\0WAVE"), { type: "image/bmp" }, "clipboard-1700000000000.bmp", "image/bmp"],
    ["unknown bytes", bytes([1, 2, 3]), {}, "clipboard-1700000000000.png", "image/png"],
    ["a name ending in a slash", bytes([1]), { name: "/tmp/" }, "clipboard-1700000000000.png", "image/png"],
  ])("%s", async (_, data, given, name, type) => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(1700000000000);
    const file = fileFromClipboardBytes(data, given);
    expect([file.name, file.type, file.size]).toEqual([name, type, data.length]);
    expect(new Uint8Array(await file.arrayBuffer())).toEqual(data);
  });
});

describe("the batch concurrency", () => {
  it.each([
    ["0", 1],
    ["7.6", 8],
    ["abc", 4],
    ["100", 32],
    ["", 1],
    [null, 4],
  ])("stored %j reads as %i", (stored, expected) => {
    if (stored !== null) localStorage.setItem(batchConcurrencyKey, stored);
    expect(loadBatchConcurrency()).toBe(expected);
  });

  it("falls back to 4 when storage fails, and clamps what it is given", () => {
    const broken = { getItem: () => { throw new Error("denied"); } };
    expect(loadBatchConcurrency(broken)).toBe(4);
    expect([NaN, Infinity, -3, 2.5, 33].map(clampBatchConcurrency)).toEqual([4, 4, 1, 3, 32]);
  });
});

describe("the batch runner", () => {
  type Job = { name: string; animated: boolean; fails?: boolean };
  // Each job takes 10 ms; the log records starts and ends in order.
  function recorder() {
    const log: string[] = [];
    const job = async (item: Job) => {
      log.push(`+${item.name}`);
      await new Promise((r) => setTimeout(r, 10));
      log.push(`-${item.name}`);
      if (item.fails) throw new Error(`${item.name} failed`);
      return item.name.toUpperCase();
    };
    return { log, job };
  }

  it("runs consecutive stills together and an animation alone, keeping item order in the results", async () => {
    const { log, job } = recorder();
    const items = [
      { name: "s1", animated: false },
      { name: "s2", animated: false },
      { name: "a", animated: true },
      { name: "s3", animated: false },
    ];
    await expect(runBatch(items, 4, job)).resolves.toEqual(["S1", "S2", "A", "S3"]);
    expect(log).toEqual(["+s1", "+s2", "-s1", "-s2", "+a", "-a", "+s3", "-s3"]);
  });

  it("starts nothing more once a job fails, and rejects with that failure", async () => {
    const { log, job } = recorder();
    const items = ["s1", "s2", "s3", "s4", "s5"].map((name) => ({ name, animated: false, fails: name === "s2" }));
    await expect(runBatch(items, 2, job)).rejects.toThrow("s2 failed");
    // s3 was taken by the first worker before s2's failure was known; s4 and s5 never start.
    expect(log.filter((e) => e.startsWith("+"))).toEqual(["+s1", "+s2", "+s3"]);
    expect(log).not.toContain("+s5");
  });
});
