// The foot of the settings panel: the live result of the current item and "Apply to all".
import { formatBytes } from "../output-names";
import type { QueueItem } from "../queue-item";

type PickText = <T>(zh: T, en: T) => T;

export interface SettingsFooterProps {
  item: QueueItem | undefined;
  queueLength: number;
  batchRunning: boolean;
  exporting: boolean;
  pickText: PickText;
  onApplyToAll: () => void;
}

function SparkIcon() {
  return (
    <svg
      viewBox="0 0 24 24"
      width="16"
      height="16"
      fill="none"
      stroke="currentColor"
      strokeWidth="1.8"
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      <path d="M12 3l1.8 5.2L19 10l-5.2 1.8L12 17l-1.8-5.2L5 10l5.2-1.8z" />
      <path d="M19 16l.7 1.8 1.8.7-1.8.7L19 21l-.7-1.8-1.8-.7 1.8-.7z" />
    </svg>
  );
}

export function SettingsFooter({ item, queueLength, batchRunning, exporting, pickText, onApplyToAll }: SettingsFooterProps) {
  const count = pickText(`${queueLength} 张`, queueLength === 1 ? `${queueLength} image` : `${queueLength} images`);
  const label = batchRunning ? pickText("正在应用…", "Applying…") : pickText("按此参数应用到全部", "Apply to all");
  return (
    <footer className="settings-footer">
      {item && (
        <div className="settings-live">
          <small>{pickText("实时试压结果", "Live result")}</small>
          <b>
            {item.status === "processing"
              ? pickText("计算中…", "Calculating…")
              : item.outputBytes === undefined
                ? "—"
                : formatBytes(item.outputBytes)}
          </b>
        </div>
      )}
      <button
        type="button"
        className="queue-button is-primary settings-apply"
        disabled={queueLength === 0 || batchRunning || exporting}
        aria-busy={batchRunning}
        onClick={onApplyToAll}
      >
        <SparkIcon />
        <span>{`${label} · ${count}`}</span>
      </button>
    </footer>
  );
}
