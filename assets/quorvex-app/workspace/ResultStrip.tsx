// The figures of the current item under the preview, and the export buttons.
import { keepsSvgAsSvg } from "../../index/formats";
import type { CompressionSettings } from "../compression-settings";
import { formatBytes, formatSaving, savingPercent } from "../output-names";
import type { QueueItem } from "../queue-item";

type PickText = <T>(zh: T, en: T) => T;

export interface ResultStripProps {
  item: QueueItem | undefined;
  settings: CompressionSettings;
  queueLength: number;
  exporting: boolean;
  batchRunning: boolean;
  pickText: PickText;
  onExportCurrent?: () => void;
  onExportAll?: () => void;
}

// The detail line of a finished item, and whether an animated PNG missed its target.
export function resultDetail(item: QueueItem, settings: CompressionSettings, pickText: PickText) {
  const parts: string[] = [];
  if (item.outputWidth && item.outputHeight) parts.push(`${item.outputWidth} × ${item.outputHeight} px`);
  const apng = item.strategy?.startsWith("APNG ·") === true;
  if (apng) parts.push("APNG");
  else if (item.keptOriginal) parts.push(pickText("已保留原图", "Original kept"));
  const target = keepsSvgAsSvg(item, settings.format) ? 0 : settings.targetSizeKb;
  const over = target > 0 && (item.outputBytes ?? 0) > target * 1000;
  if (target > 0) parts.push(over ? `> ${target} KB` : `≤ ${target} KB`);
  return { line: parts.join(" · "), framesKept: apng && over };
}

export function ResultStrip(props: ResultStripProps) {
  const { item, pickText } = props;
  const output = item?.outputBytes;
  const larger = item !== undefined && savingPercent(item.originalBytes, output ?? item.originalBytes) < 0;
  const detail = item?.status === "done" && output !== undefined ? resultDetail(item, props.settings, pickText) : null;
  const blocked = props.exporting || props.batchRunning;
  return (
    <footer className="result-strip">
      <div className="result-figures">
        <span className="result-figure">
          <small>{pickText("原图", "Original")}</small>
          <b>{item ? formatBytes(item.originalBytes) : "—"}</b>
        </span>
        <span className="result-arrow" aria-hidden="true">
          →
        </span>
        <span className="result-figure">
          <small>{pickText("结果", "Result")}</small>
          <b>{output !== undefined ? formatBytes(output) : "—"}</b>
        </span>
        <span className={larger ? "result-pill is-larger" : "result-pill"}>
          <small>{larger ? pickText("体积增加", "Larger") : pickText("节省", "Saved")}</small>
          <b>{item && output !== undefined ? formatSaving(item.originalBytes, output) : "—"}</b>
        </span>
      </div>
      {detail && (
        <p className="result-detail">
          <span>{detail.line}</span>
          {detail.framesKept && <span>{pickText("保留全部帧，未达到目标体积", "All frames kept; size target not met")}</span>}
        </p>
      )}
      <div className="result-actions">
        <button
          type="button"
          className="queue-button"
          aria-label={pickText("仅导出当前图片", "Export selected image")}
          disabled={!item || blocked}
          onClick={props.onExportCurrent}
        >
          ↓
        </button>
        <button
          type="button"
          className="queue-button is-primary"
          disabled={props.queueLength === 0 || blocked}
          onClick={props.onExportAll}
        >
          {props.exporting ? pickText("正在导出", "Exporting") : pickText("导出全部", "Export all")}
        </button>
      </div>
    </footer>
  );
}
