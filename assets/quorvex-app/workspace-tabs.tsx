// The main window's tool tabs: ordered by the user (pointer drag or Alt + arrows), the
// order kept in local storage, scroll buttons when the bar overflows.
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type PointerEvent } from "react";
import { pickLanguageText, type Language } from "../tarvo-store/tarvo-store";
import {
  dragTarget,
  loadToolOrder,
  mergeToolOrder,
  moveTool,
  overflowFlags,
  saveToolOrder,
  toolOrderKey,
  type OverflowFlags,
} from "./tool-order";

export interface TabItem {
  id: string;
  label: string;
  active: boolean;
  visible: boolean;
  live: boolean;
  select: () => void;
}

const dragThreshold = 6;
const edgeZone = 36;
const edgeStep = 16;
const scrollStep = 200;

interface Drag {
  id: string;
  startX: number;
  startY: number;
  pointerId: number;
  moved: boolean;
  visible: string[];
  centres: number[];
  scrollStart: number;
  fullStart: string[];
}

function Chevron({ left }: { left: boolean }) {
  return (
    <svg viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={2} strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      <path d={left ? "M15 5l-7 7 7 7" : "M9 5l7 7-7 7"} />
    </svg>
  );
}

export function WorkspaceTabs({ items, language }: { items: readonly TabItem[]; language: Language }) {
  const t = (zh: string, en: string) => pickLanguageText(language, zh, en);
  const [stored, setStored] = useState<string[]>(() => loadToolOrder());
  const [dragging, setDragging] = useState<string | null>(null);
  const [flags, setFlags] = useState<OverflowFlags>({ overflow: false, left: false, right: false });
  const bar = useRef<HTMLDivElement>(null);
  const tabs = useRef(new Map<string, HTMLButtonElement>());
  const drag = useRef<Drag | null>(null);
  const swallowClick = useRef(false);
  const refocus = useRef<string | null>(null);

  const byId = new Map(items.map((item) => [item.id, item]));
  const full = mergeToolOrder(
    stored,
    items.map((item) => item.id),
  );
  const visible = full.filter((id) => byId.get(id)?.visible);
  const visibleKey = visible.map((id) => `${id}\u0000${byId.get(id)!.label}`).join("\u0001");

  const changeOrder = (next: string[]) => {
    if (next.join("\u0000") === full.join("\u0000")) return;
    setStored(next);
    saveToolOrder(next);
  };

  useEffect(() => {
    const onStorage = (e: StorageEvent) => {
      if (e.key === null || e.key === toolOrderKey) setStored(loadToolOrder());
    };
    window.addEventListener("storage", onStorage);
    return () => window.removeEventListener("storage", onStorage);
  }, []);

  // A tab moved with the keyboard keeps the focus where the browser would drop it.
  useLayoutEffect(() => {
    const id = refocus.current;
    refocus.current = null;
    if (id && document.activeElement !== tabs.current.get(id)) tabs.current.get(id)?.focus();
  });

  useEffect(() => {
    const el = bar.current;
    if (!el) return;
    const measure = () => {
      const next = overflowFlags(el.scrollWidth, el.clientWidth, el.scrollLeft);
      setFlags((old) =>
        old.overflow === next.overflow && old.left === next.left && old.right === next.right ? old : next,
      );
    };
    measure();
    el.addEventListener("scroll", measure, { passive: true });
    let observer: ResizeObserver | undefined;
    if (typeof ResizeObserver === "function") {
      observer = new ResizeObserver(measure);
      observer.observe(el);
      if (el.parentElement) observer.observe(el.parentElement);
      for (const tab of tabs.current.values()) observer.observe(tab);
    }
    return () => {
      el.removeEventListener("scroll", measure);
      observer?.disconnect();
    };
  }, [visibleKey]);

  const onPointerDown = (id: string, e: PointerEvent<HTMLButtonElement>) => {
    swallowClick.current = false;
    if (e.button !== 0) return;
    const el = bar.current;
    drag.current = {
      id,
      startX: e.clientX,
      startY: e.clientY,
      pointerId: e.pointerId,
      moved: false,
      visible,
      centres: visible.map((v) => {
        const r = tabs.current.get(v)?.getBoundingClientRect();
        return r ? (r.left + r.right) / 2 : 0;
      }),
      scrollStart: el?.scrollLeft ?? 0,
      fullStart: full,
    };
  };

  const onPointerMove = (e: PointerEvent<HTMLButtonElement>) => {
    const d = drag.current;
    const el = bar.current;
    if (!d || e.pointerId !== d.pointerId || !el) return;
    if (!d.moved) {
      if (Math.hypot(e.clientX - d.startX, e.clientY - d.startY) < dragThreshold) return;
      d.moved = true;
      try {
        // The dragged tab's own element: a fast first move may already lie over a neighbour,
        // which is where the browser sends it.
        (tabs.current.get(d.id) ?? e.currentTarget).setPointerCapture(e.pointerId);
      } catch {
        // a pointer that is already gone ends the drag through its own events
      }
      setDragging(d.id);
    }
    const rect = el.getBoundingClientRect();
    if (e.clientX > rect.right - edgeZone) el.scrollLeft += edgeStep;
    else if (e.clientX < rect.left + edgeZone) el.scrollLeft -= edgeStep;
    const x = e.clientX + el.scrollLeft - d.scrollStart;
    const target = dragTarget(d.centres, d.visible.indexOf(d.id), d.startX, x);
    changeOrder(moveTool(d.fullStart, d.id, d.visible[target]));
  };

  // Reordering can move the dragged tab's element, which drops its pointer capture; a
  // pointer still held keeps the drag, and the capture is taken again.
  useLayoutEffect(() => {
    const d = drag.current;
    const el = d?.moved ? tabs.current.get(d.id) : undefined;
    if (!d || !el || typeof el.hasPointerCapture !== "function" || el.hasPointerCapture(d.pointerId)) return;
    try {
      el.setPointerCapture(d.pointerId);
    } catch {
      // the pointer is gone; its up or cancel event ends the drag
    }
  });

  const onLostCapture = (e: PointerEvent<HTMLButtonElement>) => {
    // Only the dragged tab's capture counts; another tab's says nothing of the drag.
    const d = drag.current;
    if (d && e.currentTarget !== tabs.current.get(d.id)) return;
    if ((e.buttons & 1) !== 0 && d?.moved) return;
    endDrag(e);
  };

  const endDrag = (e: PointerEvent<HTMLButtonElement>) => {
    const d = drag.current;
    if (!d || e.pointerId !== d.pointerId) return;
    if (d.moved) swallowClick.current = true;
    drag.current = null;
    setDragging(null);
  };

  const onKeyDown = (id: string, e: KeyboardEvent<HTMLButtonElement>) => {
    // A click from Enter or Space is the user's, even right after a drag.
    swallowClick.current = false;
    if (!e.altKey || (e.key !== "ArrowLeft" && e.key !== "ArrowRight")) return;
    // WebKit's own Alt+Left goes back a page.
    e.preventDefault();
    const at = visible.indexOf(id);
    const neighbour = visible[e.key === "ArrowLeft" ? at - 1 : at + 1];
    if (at < 0 || neighbour === undefined) return;
    refocus.current = id;
    changeOrder(moveTool(full, id, neighbour));
  };

  const scrollButton = (left: boolean) => {
    const label = left ? t("向左滚动工具", "Scroll tools left") : t("向右滚动工具", "Scroll tools right");
    return (
      <button
        type="button"
        className="workspace-tabs-scroll"
        hidden={!flags.overflow}
        disabled={left ? !flags.left : !flags.right}
        aria-label={label}
        title={label}
        onClick={() => bar.current?.scrollBy({ left: left ? -scrollStep : scrollStep, behavior: "smooth" })}
      >
        <Chevron left={left} />
      </button>
    );
  };

  return (
    <div className={`workspace-tabs${flags.overflow ? " is-overflowing" : ""}`}>
      {scrollButton(true)}
      <div
        ref={bar}
        className="workspace-tabs-bar"
        role="toolbar"
        aria-label={t("主要功能，可拖动排序", "Tools, drag to reorder")}
        onDragStart={(e) => e.preventDefault()}
      >
        {visible.map((id) => {
          const item = byId.get(id)!;
          return (
            <button
              key={id}
              ref={(el) => {
                if (el) tabs.current.set(id, el);
                else tabs.current.delete(id);
              }}
              type="button"
              draggable={false}
              data-tab-id={id}
              className={`workspace-tab${item.active ? " is-active" : ""}${dragging === id ? " is-dragging" : ""}`}
              title={t("拖动调整顺序；Alt + 左右键移动", "Drag to reorder; Alt + arrows to move")}
              aria-current={item.active ? "page" : undefined}
              onPointerDown={(e) => onPointerDown(id, e)}
              onPointerMove={onPointerMove}
              onPointerUp={endDrag}
              onPointerCancel={endDrag}
              onLostPointerCapture={onLostCapture}
              onKeyDown={(e) => onKeyDown(id, e)}
              onClick={() => {
                if (swallowClick.current) {
                  swallowClick.current = false;
                  return;
                }
                item.select();
              }}
            >
              {item.label}
              {item.live && (
                <span className="workspace-tab-live" role="img" aria-label={t("监测中", "Watching")} title={t("监测中", "Watching")} />
              )}
            </button>
          );
        })}
      </div>
      {scrollButton(false)}
      <span className="workspace-tabs-status" role="status">
        {dragging ? t("正在调整工具顺序", "Reordering tools") : ""}
      </span>
    </div>
  );
}
