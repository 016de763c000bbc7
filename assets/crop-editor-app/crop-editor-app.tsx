// The crop window: the request's image with a selection the user drags, resizes, types or
// picks from presets, sent back to the core as the crop (or a cancel).
import { useCallback, useEffect, useRef, useState, type KeyboardEvent, type PointerEvent } from "react";

import type { QuorVexBridge } from "../index/bridge";
import { useInterfaceTypography, useWindowMaterial } from "../liquid-glass-theme/liquid-glass-theme";
import { centeredCropRect, type CropRect } from "../floating-editor-model/floating-editor-model";
import { loadDesktopSettings, subscribeDesktopSettings, type DesktopSettings } from "../tarvo-store/tarvo-store";
import {
  clampFraction,
  type CropDrag,
  type CropHandle,
  cropHandles,
  dragCrop,
  dragKindAt,
  exactSizeCrop,
  nudgeHandle,
  sizePresetCrop,
} from "./crop-steps";

interface CropEditorSource {
  path: string;
  name: string;
  width: number;
  height: number;
  preview: string;
}

const aspectPresets: readonly [string, number][] = [
  ["自由", 0],
  ["原始", -1],
  ["1:1", 1],
  ["4:3", 4 / 3],
  ["3:2", 1.5],
  ["16:9", 16 / 9],
  ["9:16", 9 / 16],
];
const sizePresets = [256, 512, 1024, 1920];

const failureText = (error: unknown) => (error instanceof Error ? error.message : String(error));

const darkQuery = "(prefers-color-scheme: dark)";
const systemDark = () => typeof window.matchMedia === "function" && window.matchMedia(darkQuery).matches;

// The page's theme follows the settings (and the system's scheme for "system").
function useCropTheme(api: QuorVexBridge | undefined) {
  useEffect(() => {
    const root = document.documentElement;
    const apply = (settings: DesktopSettings) => {
      const theme = settings.appearance === "system" ? (systemDark() ? "dark" : "light") : settings.appearance;
      root.dataset.theme = theme;
      root.style.colorScheme = theme;
      root.dataset.palette = settings.colorTheme;
      api?.setWindowTheme(settings.appearance).catch(() => {});
    };
    apply(loadDesktopSettings());
    const unsubscribe = subscribeDesktopSettings(apply);
    const media = typeof window.matchMedia === "function" ? window.matchMedia(darkQuery) : undefined;
    const onScheme = () => apply(loadDesktopSettings());
    media?.addEventListener?.("change", onScheme);
    return () => {
      unsubscribe();
      media?.removeEventListener?.("change", onScheme);
    };
  }, [api]);
}

const edgeOf = (handle: CropHandle, rect: CropRect) => (handle.includes("w") ? rect.x : rect.x + rect.width);

export function CropEditorApp({ api = window.quorVex }: { api?: QuorVexBridge }) {
  useWindowMaterial();
  useInterfaceTypography(api);
  useCropTheme(api);

  const [request] = useState(() => new URLSearchParams(location.search).get("request") ?? "");
  const [source, setSource] = useState<CropEditorSource | null>(null);
  const [rect, setRect] = useState<CropRect>({ x: 0, y: 0, width: 1, height: 1 });
  const [aspect, setAspect] = useState(0);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  // Typed text of a size field while it has focus, so it can be emptied and retyped.
  const [draft, setDraft] = useState<{ side: "width" | "height"; text: string } | null>(null);
  const busyRef = useRef(false);
  const mounted = useRef(true);
  const drag = useRef<CropDrag | null>(null);
  const stage = useRef<HTMLDivElement>(null);

  useEffect(() => {
    mounted.current = true;
    if (!api) return;
    api.getCropEditorSource(request).then(
      (answer) => {
        if (!mounted.current) return;
        const loaded = answer as CropEditorSource;
        setSource(loaded);
        setRect(centeredCropRect(loaded.width, loaded.height, 0));
      },
      (e) => {
        if (mounted.current) setError(failureText(e));
      },
    );
    return () => {
      mounted.current = false;
    };
  }, [api, request]);

  const finish = useCallback(
    (edit: CropRect | null) => {
      if (busyRef.current || !api) return;
      busyRef.current = true;
      setBusy(true);
      setError("");
      const sent = edit && {
        x: edit.x,
        y: edit.y,
        width: edit.width,
        height: edit.height,
        outputWidth: edit.width,
        outputHeight: edit.height,
      };
      // On success the page stays busy: the core closes the window.
      api.finishCropEditor(request, sent).catch((e) => {
        if (!mounted.current) return;
        busyRef.current = false;
        setBusy(false);
        setError(failureText(e));
      });
    },
    [api, request],
  );

  useEffect(() => {
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (e.key === "Escape") finish(null);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [finish]);

  const W = source?.width ?? 1;
  const H = source?.height ?? 1;
  const editable = source !== null && !busy;
  const ratioOf = (value: number) => (value < 0 ? W / H : value);

  const pointAt = (e: PointerEvent) => {
    const box = stage.current!.getBoundingClientRect();
    return {
      x: clampFraction((e.clientX - box.left) / box.width),
      y: clampFraction((e.clientY - box.top) / box.height),
    };
  };

  const onPointerDown = (e: PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0 || !editable) return;
    const point = pointAt(e);
    const handle = (e.target as Element).closest<HTMLElement>("[data-handle]")?.dataset.handle as CropHandle | undefined;
    drag.current = { kind: dragKindAt(rect, point, W, H, handle), ...point, crop: rect };
    try {
      e.currentTarget.setPointerCapture(e.pointerId);
    } catch {
      // A pointer that is already gone: the drag still follows moves over the area.
    }
    e.preventDefault();
  };
  const onPointerMove = (e: PointerEvent<HTMLDivElement>) => {
    if (!drag.current || !editable) return;
    setRect(dragCrop(drag.current, pointAt(e), W, H, aspect));
  };
  const endDrag = (e: PointerEvent<HTMLDivElement>) => {
    if (!drag.current) return;
    drag.current = null;
    try {
      if (e.currentTarget.hasPointerCapture(e.pointerId)) e.currentTarget.releasePointerCapture(e.pointerId);
    } catch {
      // Capture already ended with the pointer.
    }
  };

  const onHandleKey = (handle: CropHandle) => (e: KeyboardEvent) => {
    if (!editable) return;
    const next = nudgeHandle(rect, handle, e.key, e.shiftKey, W, H, aspect);
    if (!next) return;
    e.preventDefault();
    setRect(next);
  };

  const chooseAspect = (value: number) => {
    const ratio = ratioOf(value);
    setAspect(ratio);
    setRect(centeredCropRect(W, H, ratio));
  };
  const typeSize = (side: "width" | "height", text: string) => {
    const next = exactSizeCrop(rect, side, text, W, H, aspect);
    // An accepted value shows as the size it gave; other text stays as typed.
    setDraft(next ? null : { side, text });
    if (next) setRect(next);
  };
  const reset = () => {
    setAspect(0);
    setRect(centeredCropRect(W, H, 0));
  };

  const percent = (v: number, of: number) => `${(v / of) * 100}%`;
  const placement = {
    left: percent(rect.x, W),
    top: percent(rect.y, H),
    width: percent(rect.width, W),
    height: percent(rect.height, H),
  };
  const fieldValue = (side: "width" | "height") =>
    draft?.side === side ? draft.text : source ? String(rect[side]) : "";

  return (
    <main className="crop-app" aria-label="裁剪图片">
      <section className="crop-work">
        <header className="crop-heading">
          <h1 className="crop-name">{source?.name || "裁剪图片"}</h1>
          <span className="crop-size">{source ? `${W} × ${H} px` : "读取原图…"}</span>
        </header>
        <div className="crop-canvas">
          <div
            ref={stage}
            className="crop-stage"
            style={source ? { aspectRatio: `${W} / ${H}`, ["--crop-ratio" as string]: W / H } : undefined}
            onPointerDown={onPointerDown}
            onPointerMove={onPointerMove}
            onPointerUp={endDrag}
            onPointerCancel={endDrag}
          >
            {source && (
              <>
                <img className="crop-preview" src={source.preview} alt="" draggable={false} />
                {/* The outside is darkened within the image; the box and its handles are not clipped. */}
                <div className="crop-mask" aria-hidden="true">
                  <div className="crop-shade" style={placement} />
                </div>
                <div className="crop-selection" style={placement}>
                  <span className="crop-thirds" aria-hidden="true" />
                  {cropHandles.map((handle) => (
                    <span
                      key={handle}
                      className={`crop-handle crop-handle-${handle}`}
                      data-handle={handle}
                      role="slider"
                      tabIndex={0}
                      aria-label={`裁剪手柄 ${handle}`}
                      aria-valuemin={0}
                      aria-valuemax={W}
                      aria-valuenow={edgeOf(handle, rect)}
                      onKeyDown={onHandleKey(handle)}
                    />
                  ))}
                </div>
              </>
            )}
          </div>
        </div>
        <p className="crop-status">
          {source ? `选区 ${rect.width} × ${rect.height} px · 拖动选区移动，拖动手柄调整` : "正在准备画布"}
        </p>
      </section>
      <aside className="crop-sidebar">
        <h2>裁剪</h2>
        <h3>纵横比</h3>
        <div className="crop-aspects">
          {aspectPresets.map(([label, value]) => (
            <button
              key={label}
              type="button"
              aria-pressed={aspect === (source ? ratioOf(value) : value)}
              disabled={!editable}
              onClick={() => chooseAspect(value)}
            >
              {label}
            </button>
          ))}
        </div>
        <h3>尺寸预设</h3>
        <select
          aria-label="尺寸预设"
          value=""
          disabled={!editable}
          onChange={(e) => {
            const n = Number(e.target.value);
            if (n > 0) setRect(sizePresetCrop(n, W, H, aspect));
          }}
        >
          <option value="">选择像素尺寸</option>
          {sizePresets.map((n) => (
            <option key={n} value={n}>{`最长边 ${n} px`}</option>
          ))}
        </select>
        <h3>精确尺寸</h3>
        <div className="crop-fields">
          {(["width", "height"] as const).map((side) => (
            <label key={side}>
              <span>{side === "width" ? "宽度" : "高度"}</span>
              <input
                type="number"
                min={1}
                max={side === "width" ? W : H}
                value={fieldValue(side)}
                disabled={!editable}
                onChange={(e) => typeSize(side, e.target.value)}
                onBlur={() => setDraft(null)}
              />
            </label>
          ))}
        </div>
        <p className="crop-note">保留原文件，裁剪结果另存为 PNG。</p>
        {error !== "" && (
          <p className="crop-error" role="alert">
            {error}
          </p>
        )}
        <footer className="crop-footer">
          <button type="button" className="crop-reset" disabled={!editable} onClick={reset}>
            重置
          </button>
          <div className="crop-finish">
            <button type="button" disabled={busy} onClick={() => finish(null)}>
              取消
            </button>
            <button type="button" className="crop-apply" disabled={!editable} onClick={() => finish(rect)}>
              {busy ? "处理中…" : "应用裁剪"}
            </button>
          </div>
        </footer>
      </aside>
    </main>
  );
}
