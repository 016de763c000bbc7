// One result of the floating window: the output filling the card, its sizes and saving,
// and the header that dismisses it or steps to the next result.
import { type CSSProperties, type PointerEvent as ReactPointerEvent, useEffect, useRef, useState } from "react";

import type { QuorVexBridge } from "../index/bridge";
import { clampFloatingCornerRadius, type DesktopSettings, formatByteSize, pickLanguageText } from "../tarvo-store/tarvo-store";
import { NamedIcon } from "../velmora-template/velmora-template";
import { dimensionsLabel, savingLabel } from "./floating-logic";
import type { FloatingResultItem } from "./result-list";

export type Notify = (text: string, tone: "success" | "error") => void;

export interface PageControl {
  index: number; // from 0
  count: number;
  onNext: () => void;
}

export interface ResultCardProps {
  result: FloatingResultItem;
  api: Pick<QuorVexBridge, "startDragging">;
  settings: Pick<DesktopSettings, "language" | "floatingLayout" | "floatingCornerRadius">;
  active: boolean;
  mayDragWindow: boolean;
  notify: Notify;
  onSelect: (id: string) => void;
  onRemove: (id: string) => void;
  pageControl?: PageControl;
}

// Presses on these start no window drag: they belong to the card's own controls.
const controlSelector = 'button, input, select, textarea, a, [contenteditable=""], [contenteditable="true"], .quality-editor, [role="menu"]';

export function startsWindowDrag(e: Pick<PointerEvent, "button" | "pointerType" | "target">): boolean {
  if (e.button !== 0 || e.pointerType === "touch") return false;
  return !(e.target instanceof Element && e.target.closest(controlSelector));
}

function matchesFocusVisible(el: Element): boolean {
  try {
    return el.matches(":focus-visible");
  } catch {
    return false;
  }
}

// The image scaled to cover the card, centred; nothing until both sizes are known.
function coverStyle(card: { width: number; height: number }, image: { width: number; height: number }): CSSProperties | undefined {
  if (!(card.width > 0 && card.height > 0 && image.width > 0 && image.height > 0)) return undefined;
  const scale = Math.max(card.width / image.width, card.height / image.height);
  const width = image.width * scale;
  const height = image.height * scale;
  return { width, height, left: (card.width - width) / 2, top: (card.height - height) / 2, objectFit: "fill" };
}

function useElementSize(ref: React.RefObject<HTMLElement | null>) {
  const [size, setSize] = useState({ width: 0, height: 0 });
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const measure = () => {
      const r = el.getBoundingClientRect();
      setSize((s) => (s.width === r.width && s.height === r.height ? s : { width: r.width, height: r.height }));
    };
    measure();
    if (typeof ResizeObserver !== "function") return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, [ref]);
  return size;
}

export function ResultCard(props: ResultCardProps) {
  const { result, api, settings, active, mayDragWindow, onSelect, onRemove, pageControl } = props;
  const t = (zh: string, en: string) => pickLanguageText(settings.language, zh, en);
  const cardRef = useRef<HTMLElement>(null);
  const cardSize = useElementSize(cardRef);
  const [natural, setNatural] = useState({ width: 0, height: 0 });
  const [focusShown, setFocusShown] = useState(false);

  useEffect(() => setNatural({ width: 0, height: 0 }), [result.preview]);
  useEffect(() => {
    const off = () => setFocusShown(false);
    window.addEventListener("blur", off);
    return () => window.removeEventListener("blur", off);
  }, []);

  const classes = ["result-card", "integrated-result-card", settings.floatingLayout, result.status, active ? "active" : ""];
  const radius = clampFloatingCornerRadius(settings.floatingCornerRadius);
  const saving = result.status === "done" ? savingLabel(result.originalBytes, result.outputBytes) : null;
  const dimensions = dimensionsLabel(result.width, result.height);

  const onPointerDown = (e: ReactPointerEvent) => {
    if (mayDragWindow && startsWindowDrag(e.nativeEvent)) void api.startDragging().catch(() => {});
  };

  return (
    <article
      ref={cardRef}
      className={classes.filter(Boolean).join(" ")}
      style={{ "--floating-radius": `${radius}px` } as CSSProperties}
      data-result-id={result.id}
      data-controls-visible={focusShown ? "true" : undefined}
      onClick={() => onSelect(result.id)}
      onPointerDown={onPointerDown}
      onFocus={(e) => setFocusShown(document.hasFocus() && matchesFocusVisible(e.target))}
      onBlur={(e) => {
        if (!(e.relatedTarget instanceof Node && e.currentTarget.contains(e.relatedTarget))) setFocusShown(false);
      }}
    >
      <div className="result-card-media">
        {result.preview ? (
          <img
            className="result-card-image"
            src={result.preview}
            alt=""
            draggable={false}
            style={coverStyle(cardSize, natural)}
            onLoad={(e) => setNatural({ width: e.currentTarget.naturalWidth, height: e.currentTarget.naturalHeight })}
          />
        ) : (
          <NamedIcon className="result-card-placeholder" name={result.status === "working" ? "spark" : "image"} />
        )}
      </div>
      <div className="result-card-overlay">
        {result.status === "working" && (
          <div className="result-card-working">
            <span>
              {result.smartCompression
                ? t("正在智能选择最优结果…", "Choosing the best result…")
                : t("正在按自定义设置压缩…", "Compressing with custom settings…")}
            </span>
            <span className="result-card-progress" role="progressbar" aria-busy="true" />
          </div>
        )}
        {result.status === "error" && <p className="result-card-error">{result.error}</p>}
        {result.status === "done" && (
          <p className="result-card-summary">
            {saving && <span className={saving.bad ? "result-saving bad" : "result-saving"}>{saving.text}</span>}
            <span className="result-sizes">
              {formatByteSize(result.originalBytes)} → {formatByteSize(result.outputBytes)}
            </span>
            {dimensions && <span className="result-dimensions">{dimensions}</span>}
          </p>
        )}
      </div>
      <div className="result-card-content">
        <header className="result-card-header">
          <button
            type="button"
            className="result-card-dismiss"
            title={t("移除", "Dismiss")}
            aria-label={t("移除", "Dismiss")}
            onClick={(e) => {
              e.stopPropagation();
              onRemove(result.id);
            }}
          >
            <NamedIcon name="close" />
          </button>
          {pageControl && (
            <button
              type="button"
              className="result-card-page"
              title={t("下一张结果", "Next result")}
              aria-label={t("下一张结果", "Next result")}
              disabled={pageControl.count < 2}
              onClick={(e) => {
                e.stopPropagation();
                pageControl.onNext();
              }}
            >
              {pageControl.index + 1}/{pageControl.count}
            </button>
          )}
        </header>
      </div>
    </article>
  );
}
