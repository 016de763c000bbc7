// Pieces both file tools draw: the output location, the format picker, the mode and quality
// fields and the result rows.
import { outputFormatOptions, type OutputFormatOption } from "../../index/formats";
import { formatToolBytes, type Placement } from "./tool-logic";
import type { ToolBridge, ToolQueueItem } from "./tool-queue";
import { failureText } from "../workspace/failure";

type Pick = <T>(zh: T, en: T) => T;

export function OutputLocationField(props: {
  placement: Placement;
  folder: string;
  pickText: Pick;
  bridge: ToolBridge | undefined;
  onChange: (change: { placement?: Placement; folder?: string }) => void;
  onNotice: (text: string) => void;
}) {
  const { pickText: t } = props;
  const chooseFolder = async () => {
    if (!props.bridge) return;
    try {
      const folder = await props.bridge.selectFolder("output");
      if (typeof folder === "string" && folder) props.onChange({ folder });
    } catch (error) {
      props.onNotice(failureText(error));
    }
  };
  return (
    <div className="tool-field">
      <label>
        <span>{t("输出位置", "Output location")}</span>
        <select value={props.placement} onChange={(e) => props.onChange({ placement: e.target.value as Placement })}>
          <option value="same-folder">{t("每张原图所在文件夹", "Beside each source")}</option>
          <option value="fixed-folder">{t("指定文件夹", "Custom folder")}</option>
        </select>
      </label>
      {props.placement === "fixed-folder" && (
        <div className="tool-folder">
          <span>{t("指定输出文件夹", "Custom output folder")}</span>
          <button type="button" onClick={() => void chooseFolder()}>
            {props.folder || t("选择文件夹…", "Choose folder…")}
          </button>
          {props.folder && (
            <button type="button" aria-label={t("清除", "Clear")} onClick={() => props.onChange({ folder: "" })}>
              ×
            </button>
          )}
        </div>
      )}
    </div>
  );
}

const commonFormats: { value: string; zh: string; en: string }[] = [
  { value: "image/webp", zh: "网页与日常分享", en: "Web & everyday sharing" },
  { value: "image/jpeg", zh: "照片与广泛兼容", en: "Photos & compatibility" },
  { value: "image/png", zh: "透明背景与清晰线条", en: "Transparency & sharp edges" },
  { value: "image/avif", zh: "更高压缩效率", en: "Efficient compression" },
];

export function OutputFormatPicker(props: {
  value: string;
  options?: readonly OutputFormatOption[];
  language: string;
  disabled?: boolean;
  onChange: (value: string) => void;
}) {
  const options = props.options ?? outputFormatOptions;
  const t: Pick = (zh, en) => (props.language === "en" ? en : zh);
  const chosen = options.find((o) => o.value === props.value);
  return (
    <div className="tool-format-picker">
      <div className="tool-format-title">
        <span>{t("输出格式", "Output format")}</span>
        <strong>{chosen?.label ?? props.value}</strong>
      </div>
      <div className="tool-format-common">
        {commonFormats
          .filter((c) => options.some((o) => o.value === c.value))
          .map((c) => (
            <button
              type="button"
              key={c.value}
              aria-pressed={props.value === c.value}
              className={props.value === c.value ? "is-active" : ""}
              disabled={props.disabled}
              onClick={() => props.onChange(c.value)}
            >
              <strong>{options.find((o) => o.value === c.value)!.label}</strong>
              <small>{t(c.zh, c.en)}</small>
            </button>
          ))}
      </div>
      <label>
        <span>{t("全部格式", "All formats")}</span>
        <select value={props.value} disabled={props.disabled} onChange={(e) => props.onChange(e.target.value)}>
          {options.map((o) => (
            <option key={o.value} value={o.value}>
              {o.label}
            </option>
          ))}
        </select>
      </label>
    </div>
  );
}

export const svgHint = (t: Pick) =>
  t(
    "SVG 使用无损清理，保留路径精度；位图画质方案不适用。调整 SVG 尺寸不会减少图形元素。",
    "SVG uses lossless cleanup and preserves path precision. Bitmap quality modes do not apply, and resizing keeps the drawing elements.",
  );

export function ModeFields(props: {
  mode: string;
  quality: number;
  format: string;
  pickText: Pick;
  onChange: (change: { mode?: string; quality?: number }) => void;
}) {
  const t = props.pickText;
  const modes: [string, string, string][] = [
    ["lossless", "无损优先", "High quality"],
    ["balanced", "智能平衡", "Balanced"],
    ["small", "更小体积", "Smaller"],
    ["manual", "手动质量", "Manual quality"],
  ];
  return (
    <>
      <label className="tool-field">
        <span>{t("压缩方案", "Quality mode")}</span>
        <select
          value={props.mode}
          disabled={props.format === "image/svg+xml"}
          onChange={(e) => props.onChange({ mode: e.target.value })}
        >
          {modes.map(([value, zh, en]) => (
            <option key={value} value={value}>
              {t(zh, en)}
            </option>
          ))}
        </select>
      </label>
      {props.mode === "manual" && (
        <label className="tool-field">
          <span>
            {t("编码质量", "Encoding quality")} <b>{props.quality}%</b>
          </span>
          <input
            type="range"
            min={1}
            max={100}
            value={props.quality}
            onChange={(e) => props.onChange({ quality: Number(e.target.value) })}
          />
        </label>
      )}
    </>
  );
}

const baseName = (path: string) => path.split(/[\\/]/).pop() ?? path;

export const sizesText = (item: ToolQueueItem) =>
  `${formatToolBytes(item.result?.originalBytes ?? item.originalBytes)} → ${formatToolBytes(item.result?.outputBytes)}`;

export function ResultRows(props: { items: ToolQueueItem[]; pickText: Pick }) {
  const t = props.pickText;
  return (
    <ul className="tool-results">
      {props.items.map((item) => {
        const failed = item.status === "error";
        const output = item.result?.output ?? "";
        return (
          <li key={item.id} className={failed ? "is-error" : "is-done"}>
            <strong>{output ? baseName(output) : item.name}</strong>
            <span>{failed ? item.result?.error : sizesText(item)}</span>
            <small title={output}>{output}</small>
            <em>{failed ? t("失败", "Failed") : t("已保存", "Saved")}</em>
          </li>
        );
      })}
    </ul>
  );
}

export const finished = (items: ToolQueueItem[]) => items.filter((i) => i.status === "done" || i.status === "error");
