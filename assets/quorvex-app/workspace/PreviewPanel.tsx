// The preview of the current item: the toolbar (modes, zoom, copy, upload), the stage
// with the comparison, the original or the result, zoomed by the wheel and panned by
// dragging, and the empty stage that offers the import.
import { useEffect, useRef, type CSSProperties } from "react";
import { keepsSvgAsSvg } from "../../index/formats";
import type { CompressionSettings } from "../compression-settings";
import { formatBytes } from "../output-names";
import type { QueueItem } from "../queue-item";
import { wheelZoom, zoomIn, zoomOut } from "./preview";
import type { PreviewMode, PreviewView } from "./workspace";

type PickText = <T>(zh: T, en: T) => T;

export interface PreviewPanelProps {
  item: QueueItem | undefined;
  settings: CompressionSettings;
  view: PreviewView;
  pickText: PickText;
  uploading?: boolean;
  onMode: (mode: PreviewMode) => void;
  onZoom: (zoom: number) => void;
  onActualPixels: () => void;
  onFit: () => void;
  onPan: (pan: { x: number; y: number }) => void;
  onDivider: (percent: number) => void;
  onChooseImages: () => void;
  onCopy?: () => void;
  onUpload?: () => void;
}

const modes: { mode: PreviewMode; zh: string; en: string }[] = [
  { mode: "compare", zh: "对比", en: "Compare" },
  { mode: "original", zh: "原图", en: "Original" },
  { mode: "result", zh: "结果", en: "Result" },
];

// Presses on these never start a pan.
const notPanning = "button, input, select, a, [data-divider]";
const formatLine = ["SVG", "JPG", "PNG", "WebP", "GIF"].join("\u00a0\u00a0 ");

const resultSize = (item: QueueItem) => ({
  width: item.outputWidth ?? item.width,
  height: item.outputHeight ?? item.height,
});

export function PreviewPanel(props: PreviewPanelProps) {
  const { item, view, pickText } = props;
  const stage = useRef<HTMLDivElement>(null);
  const layer = useRef<HTMLDivElement>(null);
  const pan = useRef<{ x: number; y: number; pan: { x: number; y: number } } | null>(null);
  // The wheel listener is added once; it reads the latest zoom and callback from here.
  const latest = useRef({ zoom: view.zoom, onZoom: props.onZoom, active: item !== undefined });
  latest.current = { zoom: view.zoom, onZoom: props.onZoom, active: item !== undefined };

  useEffect(() => {
    const el = stage.current;
    if (!el) return;
    // React's own wheel listeners are passive, so only a native one can keep the page still.
    const wheel = (e: WheelEvent) => {
      if (!latest.current.active) return;
      e.preventDefault();
      latest.current.onZoom(wheelZoom(latest.current.zoom, e.deltaY));
    };
    el.addEventListener("wheel", wheel, { passive: false });
    return () => el.removeEventListener("wheel", wheel);
  }, []);

  const hasResult = item?.outputBlob !== undefined;
  const scale = view.zoom / 100;
  const layerStyle = {
    transform: `translate(${view.pan.x}px, ${view.pan.y}px) scale(${view.fit ? 1 : scale})`,
  };

  function shownSize(): { width: number; height: number } | undefined {
    if (!item) return undefined;
    return view.mode === "result" ? resultSize(item) : { width: item.width, height: item.height };
  }

  function pixelBox(): CSSProperties {
    const size = shownSize();
    if (view.fit || !size) return { position: "absolute", inset: 0 };
    return { width: `${size.width}px`, height: `${size.height}px` };
  }

  function dividerFrom(clientX: number) {
    const box = layer.current?.getBoundingClientRect();
    if (!box || box.width <= 0) return;
    props.onDivider(((clientX - box.left) / box.width) * 100);
  }

  const resultUrl = item ? (item.outputUrl ?? item.sourceUrl) : undefined;
  const svgVector = item ? keepsSvgAsSvg(item, props.settings.format) : false;

  function compareStage(current: QueueItem) {
    const size = resultSize(current);
    const resultLabel = hasResult
      ? pickText("实时结果", "Live result") +
        " · " +
        formatBytes(current.outputBytes) +
        (svgVector ? ` · ${size.width} × ${size.height}` : "")
      : pickText("实时结果 · 计算中", "Live result · Calculating");
    const resized = hasResult && (size.width !== current.width || size.height !== current.height);
    return (
      <>
        <div className="preview-layer" ref={layer} style={{ ...layerStyle, ...pixelBox() }}>
          <img className="preview-image" src={resultUrl} alt="" draggable={false} />
          <img
            className="preview-image"
            src={current.sourceUrl}
            alt=""
            draggable={false}
            style={{ clipPath: `inset(0 ${100 - view.divider}% 0 0)` }}
          />
          <button
            type="button"
            className={resized ? "preview-divider is-below-note" : "preview-divider"}
            data-divider=""
            aria-label={pickText("拖动对比分隔线", "Drag the comparison divider")}
            style={{ left: `${view.divider}%` }}
            onPointerDown={(e) => {
              e.currentTarget.setPointerCapture(e.pointerId);
              dividerFrom(e.clientX);
            }}
            onPointerMove={(e) => {
              if (e.currentTarget.hasPointerCapture?.(e.pointerId)) dividerFrom(e.clientX);
            }}
          >
            ‹ ›
          </button>
        </div>
        <span className="preview-badge is-left">
          {pickText("原图", "Original")} · {formatBytes(current.originalBytes)}
        </span>
        <span className="preview-badge is-right">{resultLabel}</span>
        {resized && (
          <p className="preview-note">
            {pickText(
              "对比模式会对齐显示尺寸；切到“结果”查看缩小后的真实比例",
              "Compare aligns both images; switch to Result to inspect the true scaled size",
            )}
          </p>
        )}
      </>
    );
  }

  function singleStage(current: QueueItem) {
    const size = shownSize()!;
    const original = view.mode === "original";
    return (
      <>
        <div className="preview-layer" ref={layer} style={{ ...layerStyle, ...pixelBox() }}>
          <img className="preview-image" src={original ? current.sourceUrl : resultUrl} alt="" draggable={false} />
        </div>
        <span className="preview-badge is-left">
          {original ? pickText("原图", "Original") : pickText("结果", "Result")} · {size.width} × {size.height} px
        </span>
        {!view.fit && view.zoom === 100 && (
          <span className="preview-badge is-right">
            {pickText("1:1 · 一个图像像素对应一个屏幕像素", "1:1 · one image pixel per screen pixel")}
          </span>
        )}
      </>
    );
  }

  return (
    <section className="preview-panel">
      <header className="preview-toolbar">
        <div className="preview-title">
          {item ? (
            <>
              <small>{pickText("画质对比", "VISUAL COMPARISON")}</small>
              <strong title={item.name}>{item.name}</strong>
            </>
          ) : (
            <strong>{pickText("导入一张图片开始", "Import an image to start")}</strong>
          )}
        </div>
        {item && (
          <div className="preview-tools">
            <div className="preview-modes" role="group" aria-label={pickText("预览方式", "Preview mode")}>
              {modes.map((m) => (
                <button
                  key={m.mode}
                  type="button"
                  aria-pressed={view.mode === m.mode}
                  className={view.mode === m.mode ? "is-active" : undefined}
                  onClick={() => props.onMode(m.mode)}
                >
                  {pickText(m.zh, m.en)}
                </button>
              ))}
            </div>
            <button type="button" aria-label={pickText("缩小预览", "Zoom out")} onClick={() => props.onZoom(zoomOut(view.zoom))}>
              −
            </button>
            <button
              type="button"
              className="preview-readout"
              aria-label={pickText("切换 1:1 实际像素", "View at actual pixels")}
              title={pickText("按实际像素查看", "View actual pixels")}
              onClick={props.onActualPixels}
            >
              {view.fit ? pickText("适应", "Fit") : `${view.zoom}%`}
            </button>
            <button type="button" aria-label={pickText("放大预览", "Zoom in")} onClick={() => props.onZoom(zoomIn(view.zoom))}>
              ＋
            </button>
            <button type="button" onClick={props.onFit}>
              {pickText("适应", "Fit")}
            </button>
            <button type="button" title={pickText("复制结果图", "Copy result")} disabled={!hasResult} onClick={props.onCopy}>
              ⧉
            </button>
            <button
              type="button"
              title={pickText("上传并复制图片链接", "Upload and copy image URL")}
              disabled={!hasResult || props.uploading}
              onClick={props.onUpload}
            >
              {props.uploading ? "···" : "⇧"}
            </button>
          </div>
        )}
      </header>
      <div
        className="preview-stage"
        ref={stage}
        onPointerDown={(e) => {
          if (!item || e.button !== 0 || (e.target as Element).closest(notPanning)) return;
          e.currentTarget.setPointerCapture(e.pointerId);
          pan.current = { x: e.clientX, y: e.clientY, pan: view.pan };
        }}
        onPointerMove={(e) => {
          const start = pan.current;
          if (start) props.onPan({ x: start.pan.x + e.clientX - start.x, y: start.pan.y + e.clientY - start.y });
        }}
        onPointerUp={() => {
          pan.current = null;
        }}
        onPointerCancel={() => {
          pan.current = null;
        }}
      >
        {item ? (
          view.mode === "compare" ? compareStage(item) : singleStage(item)
        ) : (
          <button type="button" className="preview-empty" onClick={props.onChooseImages}>
            <small>DROP · PASTE · COMPRESS</small>
            <strong>{pickText("把图片放轻一点", "Make images lighter")}</strong>
            <span>{pickText("拖入图片，或从左侧选择图片或文件夹", "Drop images, or choose images or a folder on the left")}</span>
            <small>{formatLine}</small>
          </button>
        )}
        {item?.status === "processing" && (
          <div className="preview-processing">{pickText("正在计算真实输出体积", "Calculating actual output size")}</div>
        )}
      </div>
    </section>
  );
}
