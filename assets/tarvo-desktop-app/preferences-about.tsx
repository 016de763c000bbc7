// The about section: the version, the update check with its offer, and the project's page.
import { useEffect, useRef, useState } from "react";

import { homePageUrl } from "../../config/app.json";
import { buildInfo } from "../index/formats";
import type { QuorVexBridge } from "../index/bridge";
import { saveLastUpdateCheck } from "../quorvex-app/shell/updates";
import { failureText } from "../quorvex-app/workspace/failure";
import type { DesktopSettings, UpdateCheckFrequency } from "../tarvo-store/tarvo-store";
import { BrandMark } from "../velmora-template/brand-mark";
import { UpdateButton, type UpdateCheckResult } from "../velmora-template/update-button";
import type { SettingsUpdate } from "./use-desktop-settings";
import { Block, Row, useFieldId } from "./preferences-parts";

type TextPick = (zh: string, en: string) => string;

export const automaticAboutCheckMs = 80;

export interface UpdateState {
  status: string;
  setStatus: (text: string) => void;
  checking: boolean;
  offer: UpdateCheckResult | null;
  check: () => void;
}

export function useUpdateCheck(api: QuorVexBridge, t: TextPick): UpdateState {
  const [status, setStatus] = useState("");
  const [checking, setChecking] = useState(false);
  const [offer, setOffer] = useState<UpdateCheckResult | null>(null);
  // One check at a time, also between two clicks of one render.
  const running = useRef(false);

  const check = () => {
    if (running.current) return;
    running.current = true;
    setChecking(true);
    setStatus(t("正在检查…", "Checking…"));
    setOffer(null);
    api.checkForUpdates().then(
      (answer) => {
        const result = answer as UpdateCheckResult;
        if (result?.available) setOffer(result);
        const current = result?.currentVersion ?? buildInfo.version;
        saveLastUpdateCheck(Date.now());
        setStatus(
          result?.available
            ? t(`发现新版本 ${result.latestVersion}`, `Version ${result.latestVersion} is available`)
            : t(`已经是最新版 ${current}`, `Quorvex ${current} is up to date`),
        );
        running.current = false;
        setChecking(false);
      },
      (error: unknown) => {
        const message = failureText(error);
        setStatus(t(`检查更新失败：${message}`, `Update check failed: ${message}`));
        running.current = false;
        setChecking(false);
      },
    );
  };

  return { status, setStatus, checking, offer, check };
}

const frequencies: readonly [UpdateCheckFrequency, string, string][] = [
  ["startup", "打开软件时", "When Quorvex opens"],
  ["daily", "每天", "Daily"],
  ["weekly", "每周", "Weekly"],
  ["never", "不自动检查", "Never"],
];

export function AboutSection({
  updates,
  api,
  settings,
  update,
  t,
}: {
  updates: UpdateState;
  api: QuorVexBridge;
  settings: DesktopSettings;
  update: SettingsUpdate;
  t: TextPick;
}) {
  const { status, setStatus, checking, offer, check } = updates;
  const [linkError, setLinkError] = useState("");
  const frequencyId = useFieldId("frequency");

  // Shown with nothing checked yet: check once, a moment after the section appears. The
  // section's first render decides, so coming back after a check checks nothing.
  const startStatus = useRef(status);
  const checkLater = useRef(check);
  checkLater.current = check;
  useEffect(() => {
    if (startStatus.current !== "") return;
    const timer = setTimeout(() => checkLater.current(), automaticAboutCheckMs);
    return () => clearTimeout(timer);
  }, []);

  const openHome = () => {
    setLinkError("");
    api.openExternal(homePageUrl).catch((error: unknown) => setLinkError(failureText(error)));
  };

  return (
    <>
      <header className="preferences-about-header">
        <BrandMark width={44} height={44} />
        <div>
          <span className="preferences-row-note">{t("当前版本", "Current version")}</span>
          <strong className="preferences-about-version">{`Quorvex v${buildInfo.version}`}</strong>
          <span className="preferences-row-note">{t(`更新时间 ${buildInfo.releaseDate}`, `Updated ${buildInfo.releaseDate}`)}</span>
        </div>
      </header>
      <Block title={t("更新", "Updates")}>
        <Row title={t("自动检查更新", "Automatic update checks")} htmlFor={frequencyId} note={t("按设定频率检查 GitHub Releases", "Check for app updates at the selected interval")}>
          <select
            id={frequencyId}
            className="preferences-select"
            value={settings.updateCheckFrequency}
            onChange={(e) => update({ updateCheckFrequency: e.target.value as UpdateCheckFrequency })}
          >
            {frequencies.map(([value, zh, en]) => (
              <option key={value} value={value}>
                {t(zh, en)}
              </option>
            ))}
          </select>
        </Row>
        <Row title={t("软件更新", "Software update")} note={<span aria-live="polite">{status}</span>}>
          {offer ? (
            <UpdateButton bridge={api} info={offer} t={t} onError={setStatus} className="preferences-button" />
          ) : (
            <button type="button" className="preferences-button" disabled={checking} onClick={check}>
              {t("立即检查", "Check now")}
            </button>
          )}
        </Row>
      </Block>
      <Block title={t("关于 Quorvex", "About Quorvex")} note={linkError || undefined}>
        <Row title={t("面向自媒体工作人员和开发人员的本地优先跨平台媒体优化工具。", "A local-first, cross-platform media optimiser for content creators and developers.")}>
          <button type="button" className="preferences-button" onClick={openHome}>
            {t("打开 GitHub", "Open GitHub")}
          </button>
        </Row>
      </Block>
    </>
  );
}
