// Batch concurrency and the memory a batch of the main window's queue may need, next to
// the machine's free memory.
import { useEffect, useId, useRef, useState } from "react";
import { pickLanguageText, type Language } from "../tarvo-store/tarvo-store";
import {
  batchConcurrencyKey,
  batchMemoryQueueKey,
  clampBatchConcurrency,
  formatMemory,
  isEmptyBatchQueue,
  loadBatchConcurrency,
  loadBatchMemoryQueue,
  memoryPressure,
  planBatchMemory,
  type BatchMemoryQueue,
  type SystemMemory,
} from "./batch-planner";

const pollMs = 5000;
const pressureLimit = 0.8;

type Reading = "reading" | "unavailable" | SystemMemory;

function usable(answer: unknown): SystemMemory | undefined {
  if (answer === null || typeof answer !== "object") return undefined;
  const { totalBytes, availableBytes } = answer as Record<string, unknown>;
  if (typeof totalBytes !== "number" || typeof availableBytes !== "number") return undefined;
  if (!Number.isFinite(totalBytes) || totalBytes <= 0) return undefined;
  if (!(availableBytes >= 0 && availableBytes <= totalBytes)) return undefined;
  return { totalBytes, availableBytes };
}

export function BatchPerformancePanel({
  language,
  queue,
  readMemory,
}: {
  language: Language;
  queue?: BatchMemoryQueue;
  readMemory?: () => Promise<unknown>;
}) {
  const t = (zh: string, en: string) => pickLanguageText(language, zh, en);
  const id = useId();
  const [concurrency, setConcurrency] = useState(() => loadBatchConcurrency());
  const [stored, setStored] = useState(() => loadBatchMemoryQueue());
  const [memory, setMemory] = useState<Reading>(readMemory ? "reading" : "unavailable");
  // The latest reader, so that a caller's new function each render restarts nothing.
  const reader = useRef(readMemory);
  reader.current = readMemory;
  const hasReader = readMemory !== undefined;

  useEffect(() => {
    const onStorage = (e: StorageEvent) => {
      if (e.key !== null && e.key !== batchConcurrencyKey && e.key !== batchMemoryQueueKey) return;
      setConcurrency(loadBatchConcurrency());
      setStored(loadBatchMemoryQueue());
    };
    window.addEventListener("storage", onStorage);
    return () => window.removeEventListener("storage", onStorage);
  }, []);

  useEffect(() => {
    if (!hasReader) {
      setMemory("unavailable");
      return;
    }
    let shown = true;
    const read = async () => {
      let answer: SystemMemory | undefined;
      try {
        answer = usable(await reader.current?.());
      } catch {
        answer = undefined;
      }
      if (shown) setMemory(answer ?? "unavailable");
    };
    void read();
    const timer = setInterval(() => void read(), pollMs);
    return () => {
      shown = false;
      clearInterval(timer);
    };
  }, [hasReader]);

  const planned = queue ?? stored;
  const need = planBatchMemory(planned, concurrency);
  const animated = planned.animationBytes > 0;
  const pressure = typeof memory === "object" ? memoryPressure(memory, need) : 0;
  // Rounded up, without counting a floating-point hair above a whole percent.
  const percent = Math.ceil(pressure * 100 - 1e-9);

  const change = (value: number) => {
    const next = clampBatchConcurrency(value);
    try {
      localStorage.setItem(batchConcurrencyKey, String(next));
    } catch {
      // this window keeps the number until the storage works again
    }
    setConcurrency(next);
  };

  return (
    <div className="quorvex-panel batch-performance">
      <div className="panel-block">
        <div className="panel-row">
          <label htmlFor={`${id}-c`} className="panel-label">
            {t("批量压缩并发", "Batch compression concurrency")}
          </label>
          <output htmlFor={`${id}-c`} className="batch-concurrency-value">
            {t(`${concurrency} 路`, `${concurrency} at a time`)}
          </output>
        </div>
        <input
          id={`${id}-c`}
          type="range"
          min={1}
          max={32}
          step={1}
          value={concurrency}
          onChange={(e) => change(Number(e.target.value))}
        />
      </div>
      <dl className="batch-memory">
        <div className="batch-memory-line">
          <dt>{t("预计新增内存", "Estimated additional memory")}</dt>
          <dd>{`${animated ? "≥ " : "≈ "}${formatMemory(need)}`}</dd>
        </div>
        {typeof memory === "object" && (
          <div className="batch-memory-line">
            <dt>{t("系统可用内存", "Available system memory")}</dt>
            <dd>{`${formatMemory(memory.availableBytes)} / ${formatMemory(memory.totalBytes)}`}</dd>
          </div>
        )}
      </dl>
      {isEmptyBatchQueue(planned) && (
        <p className="panel-hint">{t("暂无图片，按每张 1200 万像素估算。", "Queue is empty. Estimated using 12-megapixel images.")}</p>
      )}
      {memory === "reading" && <p className="panel-hint">{t("正在读取系统内存…", "Reading system memory…")}</p>}
      {memory === "unavailable" && (
        <p className="panel-hint">{t("此环境无法读取实时系统内存。", "Live system memory is unavailable in this environment.")}</p>
      )}
      {pressure > pressureLimit && (
        <p className="batch-warning" role="alert">
          {t(
            `预计总内存需求超过 80%（约 ${percent}%）。`,
            `Estimated demand exceeds 80% of system memory (about ${percent}%).`,
          )}
        </p>
      )}
      {animated && (
        <p className="panel-hint">
          {t(
            "动图逐张处理，实际内存随帧数增加。",
            "Animations run one at a time and may use more memory depending on their frame count.",
          )}
        </p>
      )}
    </div>
  );
}
