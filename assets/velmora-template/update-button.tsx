// The button that installs an available update in place (with its download progress) or
// opens the release page where the update cannot be installed in place.
import { useState } from "react";
import { failureText } from "../quorvex-app/workspace/failure";

export interface UpdateCheckResult {
  available: boolean;
  inApp: boolean;
  latestVersion: string;
  currentVersion: string;
  releaseUrl: string;
}

export interface UpdateBridge {
  installUpdate(onProgress: (progress: unknown) => void): Promise<unknown>;
  openExternal(url: string): Promise<unknown>;
}

type Progress = { stage: "downloading"; percent?: number } | { stage: "installing" };

export type TextPick = (zh: string, en: string) => string;

function progressFrom(message: unknown): Progress | undefined {
  if (message === null || typeof message !== "object") return undefined;
  const { stage, percent } = message as { stage?: unknown; percent?: unknown };
  if (stage === "installing") return { stage };
  if (stage !== "downloading") return undefined;
  return typeof percent === "number" && Number.isFinite(percent)
    ? { stage, percent: Math.round(Math.min(100, Math.max(0, percent))) }
    : { stage };
}

function label(t: TextPick, inApp: boolean, failed: boolean, progress: Progress | null): string {
  if (progress?.stage === "installing") return t("正在安装并重启…", "Installing and restarting…");
  if (progress) {
    const part = progress.percent === undefined ? "" : ` ${progress.percent}%`;
    return t(`正在下载${part}…`, `Downloading${part}…`);
  }
  if (failed) return t("重试更新", "Retry update");
  return inApp ? t("更新并重启", "Update and restart") : t("下载更新包", "Download update");
}

export function UpdateButton({
  bridge,
  info,
  t,
  onError,
  className,
}: {
  bridge: UpdateBridge;
  info: UpdateCheckResult;
  t: TextPick;
  onError: (message: string) => void;
  className?: string;
}) {
  const [progress, setProgress] = useState<Progress | null>(null);
  const [failed, setFailed] = useState(false);

  const run = async () => {
    setFailed(false);
    try {
      if (info.inApp) {
        setProgress({ stage: "downloading" });
        await bridge.installUpdate((message) => {
          const next = progressFrom(message);
          if (next) setProgress(next);
        });
      } else {
        await bridge.openExternal(info.releaseUrl);
      }
    } catch (error) {
      setProgress(null);
      setFailed(true);
      const message = failureText(error);
      onError(t(`更新失败：${message}`, `Update failed: ${message}`));
    }
  };

  return (
    <button
      type="button"
      className={["update-button", className].filter(Boolean).join(" ")}
      disabled={progress !== null}
      aria-busy={progress !== null}
      onClick={() => void run()}
    >
      {label(t, info.inApp, failed, progress)}
    </button>
  );
}
