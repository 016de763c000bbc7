// One result of the floating window: the output filling the card, its sizes and saving,
// the header, the hover row of actions, the menu with the rest, the bottom bar and the
// inline quality editor.
import {
  type CSSProperties,
  type KeyboardEvent as ReactKeyboardEvent,
  type PointerEvent as ReactPointerEvent,
  type SyntheticEvent,
  useEffect,
  useRef,
  useState,
} from "react";

import type { QuorVexBridge } from "../index/bridge";
import { clampFloatingCornerRadius, type DesktopSettings, formatByteSize, pickLanguageText } from "../tarvo-store/tarvo-store";
import { NamedIcon } from "../velmora-template/velmora-template";
import {
  type ActionContext,
  actionEnabled,
  actionIcon,
  actionTooltip,
  type CardAction,
  type CardActionId,
  type CardFormat,
  cardFormat,
  editorFormatOf,
  menuActions,
  menuFocusIndex,
  rowActions,
} from "./card-actions";
import { dimensionsLabel, errorText, savingLabel } from "./floating-logic";
import type { FloatingResultItem } from "./result-list";

export type Notify = (text: string, tone: "success" | "error") => void;

export interface PageControl {
  index: number; // from 0
  count: number;
  onNext: () => void;
}

export type CardBridge = Pick<
  QuorVexBridge,
  | "startDragging"
  | "copyImagePath"
  | "openImage"
  | "revealPath"
  | "showGalleryWindow"
  | "setClipboardMonitorPaused"
  | "openCropEditor"
  | "selectFolder"
  | "saveFloatingResult"
>;

type Request = (result: FloatingResultItem) => Promise<unknown> | unknown;

export interface ResultCardProps {
  result: FloatingResultItem;
  api: CardBridge;
  settings: Pick<DesktopSettings, "language" | "floatingLayout" | "floatingCornerRadius" | "floatingActions" | "preset">;
  active: boolean;
  mayDragWindow: boolean;
  notify: Notify;
  onSelect: (id: string) => void;
  onRemove: (id: string) => void;
  pageControl?: PageControl;
  // The core's clipboard pause flag as the page knows it, and its change.
  clipboardPaused?: boolean;
  onClipboardPausedChange?: (paused: boolean) => void;
  onHalfSize?: Request;
  onWatermark?: Request;
  onUndo?: Request;
  onUpload?: Request;
  onCover?: Request;
  onChangeFormat?: (result: FloatingResultItem, format: CardFormat) => Promise<unknown> | unknown;
  // Re-encodes with the editor's settings; `file` is a crop window's answer.
  onProcess?: (result: FloatingResultItem, quality: number, format: CardFormat, file?: string) => Promise<unknown> | unknown;
}

const stop = (e: SyntheticEvent) => e.stopPropagation();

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
  const { result, api, settings, active, mayDragWindow, notify, onSelect, onRemove, pageControl } = props;
  const t = (zh: string, en: string) => pickLanguageText(settings.language, zh, en);
  const cardRef = useRef<HTMLElement>(null);
  const moreRef = useRef<HTMLButtonElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const editorRef = useRef<HTMLDivElement>(null);
  const cardSize = useElementSize(cardRef);
  const [natural, setNatural] = useState({ width: 0, height: 0 });
  const [focusShown, setFocusShown] = useState(false);
  const [editing, setEditing] = useState(false);
  const [menuOpen, setMenuOpen] = useState(false);
  const [busy, setBusy] = useState(false);
  const busyRef = useRef(false);
  const format = cardFormat(result);
  const startQuality = () => result.editorQuality ?? settings.preset?.quality ?? 86;
  const [quality, setQuality] = useState(startQuality);
  const [editorFormat, setEditorFormat] = useState<CardFormat>(() => editorFormatOf(format));
  const paused = props.clipboardPaused === true;

  useEffect(() => setNatural({ width: 0, height: 0 }), [result.preview]);
  useEffect(() => {
    const off = () => {
      setFocusShown(false);
      setMenuOpen(false);
    };
    window.addEventListener("blur", off);
    return () => window.removeEventListener("blur", off);
  }, []);
  // Outside the editor the editor's values follow the result.
  useEffect(() => {
    if (editing) return;
    setQuality(startQuality());
    setEditorFormat(editorFormatOf(format));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [editing, format, result.editorQuality, settings.preset?.quality]);
  // A press outside the card closes the menu.
  useEffect(() => {
    if (!menuOpen) return;
    const outside = (e: Event) => {
      if (!(e.target instanceof Node && cardRef.current?.contains(e.target))) setMenuOpen(false);
    };
    document.addEventListener("pointerdown", outside, true);
    return () => document.removeEventListener("pointerdown", outside, true);
  }, [menuOpen]);
  // The first enabled control of an opening menu or editor takes the focus.
  useEffect(() => {
    const box = menuOpen ? menuRef.current : editing ? editorRef.current : null;
    box?.querySelector<HTMLElement>("button:not(:disabled), input:not(:disabled)")?.focus();
  }, [menuOpen, editing]);

  const done = result.status === "done" && !!result.output;
  const context: ActionContext = {
    done,
    hasHistory: result.history.length > 0,
    hasCover: props.onCover !== undefined,
    hasEditor: props.onProcess !== undefined,
    failed: result.status === "error",
  };
  // The row shows only for a done result; without it the menu holds every action.
  const row = result.status === "done" ? rowActions(settings.floatingActions ?? []) : [];
  const menu = menuActions(row);

  // One action at a time per card; a failure shows its text.
  const run = async (work: () => Promise<unknown> | unknown) => {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    try {
      await work();
    } catch (error) {
      notify(errorText(error), "error");
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  };

  const saveCopy = () =>
    run(async () => {
      const folder = await api.selectFolder("export");
      if (typeof folder !== "string" || folder === "") return;
      const saved = await api.saveFloatingResult(result.output!, folder);
      notify(t(`已保存副本：${String(saved)}`, `Copy saved: ${String(saved)}`), "success");
      setMenuOpen(false);
    });

  const crop = () => {
    setMenuOpen(false);
    return run(async () => {
      const file = await api.openCropEditor(result.output!);
      if (typeof file === "string" && file !== "") await props.onProcess?.(result, quality, editorFormat, file);
    });
  };

  const effects: Record<CardActionId, () => Promise<unknown> | unknown> = {
    "clipboard-monitor": async () => {
      const answer = await api.setClipboardMonitorPaused(!paused);
      const now = typeof answer === "boolean" ? answer : !paused;
      props.onClipboardPausedChange?.(now);
      notify(now ? t("已临时关闭剪贴板检测", "Clipboard monitoring temporarily disabled") : t("已恢复剪贴板检测", "Clipboard monitoring resumed"), "success");
    },
    cover: () => props.onCover?.(result),
    quality: () => {
      setMenuOpen(false);
      setQuality(startQuality());
      setEditorFormat(editorFormatOf(format));
      setEditing(true);
    },
    save: () => undefined, // saveCopy, which runs its own wrapper
    downscale: () => props.onHalfSize?.(result),
    watermark: () => props.onWatermark?.(result),
    undo: () => props.onUndo?.(result),
    copy: async () => {
      try {
        await api.copyImagePath(result.output!, false);
        notify(t("复制成功", "Copied successfully"), "success");
      } catch (error) {
        const text = errorText(error);
        notify(t(`复制失败：${text}`, `Copy failed: ${text}`), "error");
      }
    },
    "copy-file": async () => {
      await api.copyImagePath(result.output!, true);
      notify(t("已复制压缩文件", "Compressed file copied"), "success");
    },
    preview: async () => {
      await api.openImage(result.output!);
      notify(t("已打开预览", "Preview opened"), "success");
    },
    reveal: async () => {
      await api.revealPath(result.output!);
      notify(t("已在文件夹中定位", "Shown in folder"), "success");
    },
    gallery: async () => {
      await api.showGalleryWindow();
      notify(t("已打开图库", "Library opened"), "success");
    },
    upload: () => props.onUpload?.(result),
  };
  const act = (action: CardAction) => (action.id === "save" ? saveCopy() : run(effects[action.id]));

  const closeToMore = () => {
    setEditing(false);
    setMenuOpen(false);
    moreRef.current?.focus();
  };
  const onKeyDown = (e: ReactKeyboardEvent) => {
    if (e.key === "Escape" && !busyRef.current && (editing || menuOpen)) {
      e.preventDefault();
      closeToMore();
    }
  };
  const onMenuKey = (e: ReactKeyboardEvent<HTMLDivElement>) => {
    const items = [...e.currentTarget.querySelectorAll<HTMLButtonElement>('[role="menuitem"]')];
    const next = menuFocusIndex(e.key, items.indexOf(document.activeElement as HTMLButtonElement), items.map((b) => !b.disabled));
    if (next < 0) return;
    e.preventDefault();
    items[next].focus();
  };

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
      onKeyDown={onKeyDown}
      onContextMenu={(e) => {
        e.preventDefault();
        if (!busyRef.current) setMenuOpen(true);
      }}
      onPointerLeave={() => {
        if (!editing && !busyRef.current) setMenuOpen(false);
        const more = moreRef.current;
        if (more && document.activeElement === more && !matchesFocusVisible(more)) more.blur();
      }}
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
      <div className="result-card-content" data-interacting={editing || menuOpen || busy ? "true" : undefined}>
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
          {editing ? (
            <span className="result-card-title">{t("压缩质量", "Compression quality")}</span>
          ) : (
            pageControl && (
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
            )
          )}
          <button
            ref={moreRef}
            type="button"
            className="result-card-more"
            title={t("更多操作", "More actions")}
            aria-label={t("更多操作", "More actions")}
            aria-haspopup="menu"
            aria-expanded={menuOpen}
            onClick={(e) => {
              e.stopPropagation();
              setMenuOpen((open) => !open);
            }}
          >
            <NamedIcon name="menu" />
          </button>
        </header>
        {menuOpen && (
          <div
            ref={menuRef}
            className="result-card-menu"
            role="menu"
            aria-label={t("结果操作", "Result actions")}
            onKeyDown={onMenuKey}
            onPointerDown={stop}
            onClick={stop}
            onWheel={stop}
          >
            <button type="button" role="menuitem" disabled={!done || busy} onClick={() => void saveCopy()}>
              <NamedIcon name="save" />
              <span>{t("保存副本…", "Save copy…")}</span>
            </button>
            {menu.map((action) => (
              <button
                key={action.id}
                type="button"
                role="menuitem"
                disabled={!actionEnabled(action.id, context) || busy}
                aria-pressed={action.id === "clipboard-monitor" ? paused : undefined}
                onClick={() => {
                  if (action.id !== "save") setMenuOpen(false);
                  void act(action);
                }}
              >
                <NamedIcon name={actionIcon(action, paused)} />
                <span>{pickLanguageText(settings.language, ...action.menuLabel)}</span>
              </button>
            ))}
          </div>
        )}
        {editing ? (
          <div className="quality-editor" ref={editorRef} onPointerDown={stop} onClick={stop} onWheel={stop}>
            <p className="quality-editor-note">{t("调整编码质量，体积以处理结果为准。", "Encoder quality; size is measured after processing.")}</p>
            <label className="quality-editor-slider">
              <span>{t("编码质量", "Encoder quality")}</span>
              <input
                type="range"
                min={1}
                max={100}
                value={quality}
                aria-label={t("编码质量", "Encoder quality")}
                onChange={(e) => setQuality(Number(e.currentTarget.value))}
              />
              <output>{quality}%</output>
            </label>
            <div className="quality-editor-buttons">
              <button type="button" onClick={closeToMore}>
                {t("取消", "Cancel")}
              </button>
              <button
                type="button"
                className="primary"
                disabled={busy}
                onClick={() =>
                  void run(async () => {
                    await props.onProcess?.(result, quality, editorFormat);
                    setEditing(false);
                  })
                }
              >
                {busy ? t("处理中…", "Processing…") : t("应用", "Apply")}
              </button>
            </div>
          </div>
        ) : (
          result.status === "done" &&
          row.length > 0 && (
            <div className="result-card-actions">
              {row.map((action) => {
                const tip = actionTooltip(action, settings.language, paused);
                return (
                  <button
                    key={action.id}
                    type="button"
                    title={tip}
                    aria-label={tip}
                    disabled={!actionEnabled(action.id, context) || busy}
                    aria-pressed={action.id === "clipboard-monitor" ? paused : undefined}
                    onClick={(e) => {
                      e.stopPropagation();
                      void act(action);
                    }}
                  >
                    <NamedIcon name={actionIcon(action, paused)} />
                  </button>
                );
              })}
            </div>
          )
        )}
        <div className="result-card-bottom" onClick={stop}>
          <button
            type="button"
            className="result-card-crop"
            title={t("裁切与尺寸（独立窗口）", "Crop and resize in a separate window")}
            aria-label={t("打开裁切编辑器", "Open crop editor")}
            disabled={!done || !props.onProcess || busy}
            onClick={() => void crop()}
          >
            <NamedIcon name="external" />
          </button>
          <button
            type="button"
            className="result-card-cover"
            title={t("按预设生成封面并压缩", "Make and compress cover with saved preset")}
            aria-label={t("按预设生成封面并压缩", "Make and compress cover with saved preset")}
            disabled={!done || !props.onProcess || !props.onCover || busy}
            onClick={() => void run(() => props.onCover?.(result))}
          >
            <NamedIcon name="image" />
          </button>
          <div className="result-card-formats" role="group" aria-label={t("输出格式", "Output format")}>
            {(["keep", "jpeg", "webp", "png"] as const).map((f) => (
              <button
                key={f}
                type="button"
                aria-pressed={(editing ? editorFormat : format) === f}
                disabled={!done || busy}
                onClick={() => {
                  setEditorFormat(f);
                  if (!editing) void run(() => props.onChangeFormat?.(result, f));
                }}
              >
                {f === "keep" ? "Auto" : f.toUpperCase()}
              </button>
            ))}
          </div>
        </div>
      </div>
    </article>
  );
}
