import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { createBridge } from "../index/bridge";
import { pickLanguageText } from "../tarvo-store/tarvo-store";
import { UpdateButton, type UpdateCheckResult } from "../velmora-template/update-button";
import { FakeShell, settle } from "./fake-shell";
import { click, mount, text, unmountAll } from "./render";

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
