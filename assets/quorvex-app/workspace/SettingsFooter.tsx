// The foot of the settings panel: the live result of the current item and "Apply to all".
import { NamedIcon } from "../../velmora-template/named-icon";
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
        <NamedIcon name="spark" width={16} height={16} />
        <span>
          {label} · <span className="settings-apply-count">{count}</span>
        </span>
      </button>
    </footer>
  );
}
