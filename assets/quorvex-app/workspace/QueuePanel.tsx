// The queue column: import buttons, the heading with the count or the import progress,
// the rows, and the empty state with the sample image.
import type { ImportProgress } from "../../index/bridge";
import { batchHeading, type BatchProgress } from "./batch-run";
import { formatBytes, formatSaving, savingPercent } from "../output-names";
import type { QueueItem } from "../queue-item";

type PickText = <T>(zh: T, en: T) => T;

export interface QueuePanelProps {
  queue: readonly QueueItem[];
  currentId: string | undefined;
  importProgress: ImportProgress | null;
  batchProgress?: BatchProgress | null;
  pickText: PickText;
  onChooseImages: () => void;
  onChooseFolder: () => void;
  onPaste: () => void;
  onLoadSample: () => void;
  onSelect: (id: string) => void;
  onRemove: (id: string) => void;
  onClear: () => void;
}

function headingDetail(count: number, progress: ImportProgress | null, batch: BatchProgress | null, pickText: PickText): string {
  if (batch && !progress) return batchHeading(batch, pickText);
  if (progress) {
    return progress.total > 0
      ? pickText(`正在导入 ${progress.current} / ${progress.total}`, `Importing ${progress.current} / ${progress.total}`)
      : pickText("正在扫描图片…", "Scanning images…");
  }
  return count > 0 ? pickText(`${count} 张图片`, `${count} images`) : pickText("等待导入", "Ready to import");
}

function StatusLine({ item, pickText }: { item: QueueItem; pickText: PickText }) {
  switch (item.status) {
    case "processing":
      return <span className="queue-row-status">{pickText("正在实时试压…", "Testing…")}</span>;
    case "ready":
      return <span className="queue-row-status">{pickText("等待实时试压", "Waiting")}</span>;
    case "error":
      return <span className="queue-row-status is-error">{item.error || pickText("处理失败", "Failed")}</span>;
    case "done": {
      const larger = savingPercent(item.originalBytes, item.outputBytes) < 0;
      return (
        <span className="queue-row-status">
          <b className={larger ? "is-larger" : "is-saving"}>{formatSaving(item.originalBytes, item.outputBytes)}</b>{" "}
          {item.keptOriginal ? (
            pickText("已保留原图", "Original kept")
          ) : (
            <span className="queue-row-value">{formatBytes(item.outputBytes)}</span>
          )}
        </span>
      );
    }
  }
}

export function QueuePanel(props: QueuePanelProps) {
  const { queue, currentId, importProgress, pickText } = props;
  const importing = importProgress !== null;
  return (
    <aside className="queue-panel">
      <header className="queue-heading">
        <h2>{pickText("任务队列", "QUEUE")}</h2>
        <span>{headingDetail(queue.length, importProgress, props.batchProgress ?? null, pickText)}</span>
      </header>
      <div className="queue-actions">
        <button type="button" className="queue-button is-primary" disabled={importing} onClick={props.onChooseImages}>
          {pickText("添加图片", "Add images")}
        </button>
        <button type="button" className="queue-button" disabled={importing} onClick={props.onChooseFolder}>
          {pickText("导入文件夹", "Import folder")}
        </button>
      </div>
      {queue.length === 0 ? (
        <div className="queue-empty">
          <strong>{pickText("队列还是空的", "Your queue is empty")}</strong>
          <span>{pickText("拖入图片、导入文件夹，或从剪贴板粘贴", "Drop images, import a folder, or paste from the clipboard")}</span>
          <button type="button" className="queue-button" onClick={props.onLoadSample}>
            {pickText("载入演示图片", "Load a sample image")}
          </button>
        </div>
      ) : (
        <ul className="queue-rows">
          {queue.map((item) => (
            <li
              key={item.id}
              className={item.id === currentId ? "queue-row is-current" : "queue-row"}
              data-queue-row=""
              data-name={item.name}
              data-status={item.status}
              role="button"
              tabIndex={0}
              aria-pressed={item.id === currentId}
              onClick={() => props.onSelect(item.id)}
              onKeyDown={(e) => {
                if (e.target === e.currentTarget && (e.key === "Enter" || e.key === " ")) {
                  e.preventDefault();
                  props.onSelect(item.id);
                }
              }}
            >
              {/* Object URLs only: an SVG source is never put into the page as markup. */}
              <img className="queue-row-thumb" src={item.sourceUrl} alt="" draggable={false} loading="lazy" decoding="async" />
              <span className="queue-row-text">
                <span className="queue-row-name" title={item.name}>
                  {item.name}
                </span>
                <span className="queue-row-size">
                  {/* A narrow row wraps between the values, never inside one. */}
                  <span className="queue-row-value">
                    {item.width} × {item.height}
                  </span>{" "}
                  · <span className="queue-row-value">{formatBytes(item.originalBytes)}</span>
                </span>
                <StatusLine item={item} pickText={pickText} />
              </span>
              <button
                type="button"
                className="queue-row-remove"
                aria-label={pickText("移除 ", "Remove ") + item.name}
                onClick={(e) => {
                  e.stopPropagation();
                  props.onRemove(item.id);
                }}
              >
                ×
              </button>
            </li>
          ))}
        </ul>
      )}
      <footer className="queue-footer">
        <button
          type="button"
          className="queue-button"
          title={pickText("也可通过粘贴快捷键导入", "You can also use your paste shortcut")}
          onClick={props.onPaste}
        >
          {pickText("从剪贴板粘贴", "Paste from clipboard")}
        </button>
        {queue.length > 0 && (
          <button type="button" className="queue-button is-quiet" onClick={props.onClear}>
            {pickText("清空", "Clear")}
          </button>
        )}
      </footer>
    </aside>
  );
}
