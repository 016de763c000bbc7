// The dialog that names the current settings as a custom preset.
import { useEffect, useRef, useState } from "react";

export const presetNameMax = 24;

export function SavePresetDialog({
  pickText: t,
  onSave,
  onClose,
}: {
  pickText: (zh: string, en: string) => string;
  // Answers whether the preset was saved (a blank name saves nothing).
  onSave: (name: string) => boolean;
  onClose: () => void;
}) {
  const [name, setName] = useState("");
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => field.current?.focus(), []);
  const blank = name.trim() === "";
  return (
    <div
      className="preset-dialog-backdrop"
      onClick={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <form
        className="preset-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby="preset-dialog-title"
        onSubmit={(e) => {
          e.preventDefault();
          if (onSave(name)) {
            setName("");
            onClose();
          }
        }}
      >
        <small className="preset-dialog-kicker">SAVE PRESET</small>
        <h2 id="preset-dialog-title">{t("保存当前压缩参数", "Save current compression settings")}</h2>
        <p>
          {t(
            "目标大小、画质、尺寸、格式、元数据和水印会一起保存，下次启动仍然可用。",
            "Target size, quality, dimensions, format, metadata and watermark settings are saved for future launches.",
          )}
        </p>
        <input
          ref={field}
          type="text"
          value={name}
          maxLength={presetNameMax}
          placeholder={t("例如：报名照 200 KB", "For example: application photo 200 KB")}
          onChange={(e) => setName(e.target.value)}
        />
        <div className="preset-dialog-actions">
          <button type="button" onClick={onClose}>
            {t("取消", "Cancel")}
          </button>
          <button type="submit" className="is-primary" disabled={blank}>
            {t("保存预设", "Save preset")}
          </button>
        </div>
      </form>
    </div>
  );
}
