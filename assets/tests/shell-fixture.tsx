// The main window's shell over the real bridge and a FakeShell, mounted as the window
// mounts it, with fake timers (the profile answer, the update delay, notices).
import { act } from "react";
import { vi } from "vitest";
import { createMainShell, type MainShellDeps } from "../quorvex-app/shell/main-shell";
import { WorkspaceApp, type WorkspaceAppProps } from "../quorvex-app/workspace/WorkspaceApp";
import type { QuorVexBridge } from "../index/bridge";
import { mount } from "./render";
import { setUp } from "./workspace-fixture";

export const dpKey = "quorvex.desktopPreferences.v1";

class NoResizeObserver {
  observe() {}
  unobserve() {}
  disconnect() {}
}

// Each test starts from empty storage on the fake clock, with automatic update checks off
// unless it seeds its own record; the tab bar's size observer does nothing in jsdom.
export function freshShellPage(checks = false) {
  localStorage.clear();
  vi.useFakeTimers();
  vi.stubGlobal("ResizeObserver", NoResizeObserver);
  if (!checks) localStorage.setItem(dpKey, JSON.stringify({ updateCheckFrequency: "never" }));
}

export interface ShellOptions {
  // Set before anything starts: scripted answers of the fake core.
  script?: (shell: ReturnType<typeof setUp>["shell"]) => void;
  deps?: Partial<MainShellDeps>;
  prefersDark?: boolean;
  size?: [number, number];
  props?: Partial<WorkspaceAppProps>;
}

export async function mountShell(options: ShellOptions = {}) {
  const dark = { matches: options.prefersDark === true, listeners: new Set<() => void>() };
  vi.stubGlobal("matchMedia", (query: string) => ({
    media: query,
    get matches() {
      return query.includes("dark") ? dark.matches : false;
    },
    addEventListener: (_: string, cb: () => void) => dark.listeners.add(cb),
    removeEventListener: (_: string, cb: () => void) => dark.listeners.delete(cb),
  }));
  const [w, h] = options.size ?? [1200, 800];
  Object.defineProperty(window, "innerWidth", { value: w, configurable: true, writable: true });
  Object.defineProperty(window, "innerHeight", { value: h, configurable: true, writable: true });
  const fx = setUp({ setTimeout: (run, ms) => globalThis.setTimeout(run, ms) });
  fx.shell.answer("get_launch_at_login", false);
  options.script?.(fx.shell);
  const main = createMainShell({
    workspace: fx.ws,
    bridge: fx.bridge,
    getLaunchAtLogin: async () => (await fx.shell.invoke("get_launch_at_login")) === true,
    ...options.deps,
  });
  const m = await mount(<WorkspaceApp workspace={fx.ws} shell={main} bridge={fx.bridge as QuorVexBridge} {...options.props} />);
  const calls = (name: string) => fx.shell.calls.filter((c) => c.name === name).map((c) => JSON.parse(c.args));
  const saves = () => calls("save_app_profile").map((a) => a.profile);
  const storedDp = () => JSON.parse(localStorage.getItem(dpKey) ?? "null");
  const settle = async (ms = 0) => {
    await act(async () => {
      await vi.advanceTimersByTimeAsync(ms);
    });
  };
  const setSystemDark = async (on: boolean) => {
    dark.matches = on;
    await act(async () => {
      for (const l of [...dark.listeners]) l();
    });
  };
  return { ...fx, main, ...m, calls, saves, storedDp, settle, setSystemDark };
}

// A core answer that arrives after `ms` on the fake clock.
export const later =
  (ms: number, value: unknown, reject = false) =>
  () =>
    new Promise((resolve, fail) => setTimeout(() => (reject ? fail(value) : resolve(value)), ms));
