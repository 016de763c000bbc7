// Which clipboard copies the automatic compression skips: Office applications as a group
// and a list of other applications by name, bundle id or program name.
import { useId, useState } from "react";
import { cleanExcludedApps, pickLanguageText, type Language } from "../tarvo-store/tarvo-store";

// One entry or several, separated the way people paste lists.
export function splitAppNames(text: string): string[] {
  return text.split(/[,，;；\r\n]+/);
}

export function ClipboardSourceControls({
  language,
  office,
  apps,
  onOfficeChange,
  onAppsChange,
}: {
  language: Language;
  office: boolean;
  apps: readonly string[];
  onOfficeChange: (office: boolean) => void;
  onAppsChange: (apps: string[]) => void;
}) {
  const t = (zh: string, en: string) => pickLanguageText(language, zh, en);
  const [field, setField] = useState("");
  const id = useId();
  const blank = field.trim() === "";

  const add = () => {
    if (blank) return;
    onAppsChange(cleanExcludedApps([...apps, ...splitAppNames(field)]));
    setField("");
  };

  return (
    <div className="quorvex-panel clipboard-sources">
      <div className="panel-row">
        <div className="panel-row-text">
          <span id={`${id}-office`} className="panel-label">
            {t("忽略 Office 复制内容", "Ignore clipboard content from Office")}
          </span>
          <span className="panel-hint">
            {t(
              "Excel、OneNote、Word、PowerPoint、Outlook 等应用的复制内容不自动压缩",
              "Skip automatic compression for copies from Excel, OneNote, Word, PowerPoint, Outlook and other Office apps",
            )}
          </span>
        </div>
        <button
          type="button"
          role="switch"
          className="panel-switch"
          aria-checked={office}
          aria-labelledby={`${id}-office`}
          onClick={() => onOfficeChange(!office)}
        >
          <span className="panel-switch-knob" />
        </button>
      </div>
      <div className="panel-block">
        <label htmlFor={`${id}-apps`} className="panel-label">
          {t("其他排除应用", "Other excluded apps")}
        </label>
        <span className="panel-hint">
          {t(
            "填写应用名称、macOS Bundle ID 或 Windows 程序名（如 EXCEL.EXE）。仅影响自动检测，仍可手动粘贴或压缩。",
            "Enter an app name, macOS bundle ID or Windows executable (such as EXCEL.EXE). Applies to automatic detection; manual paste and compression remain available.",
          )}
        </span>
        <div className="panel-add-row">
          {/* A text area, so that a pasted list keeps its line breaks as separators. */}
          <textarea
            id={`${id}-apps`}
            rows={1}
            className="panel-input"
            value={field}
            placeholder={t("例如：备忘录 / Notes / custom.exe", "For example: Notes / com.apple.Notes / custom.exe")}
            onChange={(e) => setField(e.target.value)}
            onKeyDown={(e) => {
              if (e.key !== "Enter" || e.nativeEvent.isComposing || e.keyCode === 229) return;
              e.preventDefault();
              add();
            }}
          />
          <button type="button" className="panel-button" disabled={blank} onClick={add}>
            {t("添加", "Add")}
          </button>
        </div>
        {apps.length > 0 && (
          <ul className="panel-chips">
            {apps.map((app, index) => (
              <li key={`${index}:${app}`} className="panel-chip">
                <span>{app}</span>
                <button
                  type="button"
                  aria-label={t(`移除 ${app}`, `Remove ${app}`)}
                  title={t(`移除 ${app}`, `Remove ${app}`)}
                  onClick={() => onAppsChange(apps.filter((_, i) => i !== index))}
                >
                  ×
                </button>
              </li>
            ))}
          </ul>
        )}
      </div>
    </div>
  );
}
