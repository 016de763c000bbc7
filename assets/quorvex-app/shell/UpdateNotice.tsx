// The panel that tells of an available update, with the button that installs it.
import { UpdateButton, type UpdateBridge, type UpdateCheckResult } from "../../velmora-template/update-button";

export function UpdateNotice({
  bridge,
  info,
  version,
  pickText: t,
  showNotice,
  onDismiss,
}: {
  bridge: UpdateBridge;
  info: UpdateCheckResult;
  version: string;
  pickText: (zh: string, en: string) => string;
  showNotice: (text: string, tone?: "success" | "failure") => void;
  onDismiss: () => void;
}) {
  return (
    <section className="shell-update" role="status" aria-live="polite">
      <span className="shell-update-mark" aria-hidden="true">
        ↑
      </span>
      <div className="shell-update-text">
        <strong>{t(`Quorvex ${info.latestVersion} 已发布`, `Quorvex ${info.latestVersion} is available`)}</strong>
        <span>{t(`当前版本 ${version}，建议更新后继续使用。`, `You are using ${version}. Update to get the latest fixes.`)}</span>
      </div>
      <UpdateButton key={info.latestVersion} bridge={bridge} info={info} t={t} onError={(text) => showNotice(text, "failure")} />
      <button
        type="button"
        className="shell-update-close"
        aria-label={t("暂时关闭更新提醒", "Dismiss update notice")}
        onClick={onDismiss}
      >
        ×
      </button>
    </section>
  );
}
