import { beforeEach, describe, expect, it } from "vitest";

import { createBridge } from "../index/bridge";
import { ResultList } from "../tarvo-desktop-app/result-list";
import { defaultDesktopSettings, type DesktopSettings } from "../tarvo-store/tarvo-store";
import { FakeShell, settle } from "./fake-shell";

const outcome = (source: string, output: string | null, extra: object = {}) => ({
  source,
  output,
  originalBytes: 1000,
  outputBytes: 600,
  width: 20,
  height: 10,
  keptOriginal: false,
  error: null,
  ...extra,
});

function setUp(settings: Partial<DesktopSettings> = {}) {
  const shell = new FakeShell("dropzone");
  const notices: string[] = [];
  const record = { ...defaultDesktopSettings(), ...settings };
  const list = new ResultList({
    api: createBridge(shell, { userAgent: "X11", storage: localStorage }),
    settings: () => record,
    notify: (text) => notices.push(text),
  });
  const sent = () => shell.calls.filter((c) => c.name === "quick_compress_paths").map((c) => JSON.parse(c.args));
  return { shell, list, notices, sent };
}

beforeEach(() => localStorage.clear());

describe("reoptimise", () => {
  it("compresses the result again in place, keeping its history and first size", async () => {
    const { shell, list, sent } = setUp({ autoCopyDropResults: true });
    shell.answer("quick_compress_paths", [outcome("/d/a.png", "/d/a-quorvex.png")]);
    const [first] = await list.optimise(["/d/a.png"]);
    shell.answer("quick_compress_paths", [outcome("/d/half.png", "/d/half-quorvex.png", { originalBytes: 600, outputBytes: 200 })]);
    expect(await list.reoptimise(first, { mode: "manual", scale: 50, preventLarger: false }, "/d/a-quorvex.png")).toBe(true);
    const [again] = list.items;
    expect(again).toMatchObject({
      id: first.id,
      source: "/d/a.png",
      originalSource: "/d/a.png",
      output: "/d/half-quorvex.png",
      reencodeSource: "/d/half-quorvex.png",
      originalBytes: 1000,
      outputBytes: 200,
      smartCompression: false,
      formatChoice: undefined,
      status: "done",
    });
    expect(again.history).toHaveLength(1);
    expect(again.history[0]).toMatchObject({ output: "/d/a-quorvex.png", formatChoice: "auto" });
    expect(again.history[0]).not.toHaveProperty("history");
    expect(sent()[1]).toMatchObject({ paths: ["/d/a-quorvex.png"], settings: { mode: "manual", scale: 50, preventLarger: false } });
    await settle();
    expect(shell.calls.filter((c) => c.name === "copy_image_path").map((c) => JSON.parse(c.args).path)).toEqual([
      "/d/a-quorvex.png",
      "/d/half-quorvex.png",
    ]);

    // Without a source named, the next one starts from the last named source's output.
    shell.answer("quick_compress_paths", [outcome("/d/half-quorvex.png", "/d/half-quorvex.webp")]);
    await list.reoptimise(again, { mode: "manual", format: "webp" });
    expect(sent()[2].paths).toEqual(["/d/half-quorvex.png"]);
    expect(list.items[0].history).toHaveLength(2);
  });

  it("refuses a result that is being compressed", async () => {
    const { shell, list } = setUp();
    let finish!: (v: unknown) => void;
    shell.answerWith("quick_compress_paths", () => new Promise((r) => (finish = r)));
    const running = list.optimise(["/d/a.png"]);
    expect(await list.reoptimise(list.items[0])).toBeUndefined();
    finish([outcome("/d/a.png", "/d/a-q.png")]);
    await running;
    expect(list.snapshot().working).toBe(false);
  });

  it.each([
    ["an error outcome", { answer: [outcome("/d/a.png", null, { error: "坏图" })] }, "坏图"],
    ["no output", { answer: [outcome("/d/a.png", null)] }, "没有生成压缩结果"],
    ["a failed command", { reject: "忙" }, "忙"],
  ])("marks the result on %s and keeps its history", async (_name, how, message) => {
    const { shell, list } = setUp();
    shell.answer("quick_compress_paths", [outcome("/d/a.png", "/d/a-q.png")]);
    const [first] = await list.optimise(["/d/a.png"]);
    if ("reject" in how) shell.reject("quick_compress_paths", how.reject);
    else shell.answer("quick_compress_paths", how.answer);
    expect(await list.reoptimise(first, { mode: "manual", quality: 40 })).toBe(false);
    expect(list.items[0]).toMatchObject({ status: "error", error: message, output: "/d/a-q.png", history: [] });
  });
});
