// A workspace over the real bridge and a FakeShell, with a decoder, a clock for notices
// and object URLs the test can inspect.
import { vi } from "vitest";
import { createBridge } from "../index/bridge";
import { createWorkspace, type WorkspaceDeps } from "../quorvex-app/workspace/workspace";
import { FakeShell } from "./fake-shell";

export const entry = {
  name: "a.png",
  type: "image/png",
  path: "/p/a.png",
  originalBytes: 120,
  width: 64,
  height: 48,
  animated: false,
  thumbnailType: "image/webp",
  thumbnailData: "UklGRg==",
};

export const png = (name: string, bytes: number[] = [1, 2, 3], type = "image/png") =>
  new File([new Uint8Array(bytes)], name, { type });

export function setUp(over: Partial<WorkspaceDeps> = {}, label = "main") {
  const shell = new FakeShell(label);
  const bridge = createBridge(shell, { userAgent: "X11; Linux", storage: localStorage });
  const decoded: string[] = [];
  const urls = new Map<string, Blob>();
  const revoked: string[] = [];
  let n = 0;
  const timers: (() => void)[] = [];
  const ws = createWorkspace({
    bridge,
    decodeImage: async (file) => {
      decoded.push(file.name);
      return { blob: file, width: 10, height: 5 };
    },
    isAnimatedImage: async () => false,
    createSampleImage: async () => png("sample.png", [9, 9]),
    openFileInput: async () => [],
    readWebClipboard: async () => [],
    storage: localStorage,
    windowLabel: label,
    language: "zh",
    setTimeout: (run) => timers.push(run),
    createObjectURL: (blob) => {
      const url = `blob:test/${++n}`;
      urls.set(url, blob);
      return url;
    },
    revokeObjectURL: (url) => revoked.push(url),
    ...over,
  });
  const notices: string[] = [];
  ws.subscribe(() => {
    const text = ws.getState().notice;
    if (text !== null && notices[notices.length - 1] !== text) notices.push(text);
  });
  const names = () => ws.getState().queue.map((i) => i.name);
  return { shell, bridge, ws, decoded, urls, revoked, timers, notices, names };
}

export const fixedClock = () => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(1700000000000);
};
