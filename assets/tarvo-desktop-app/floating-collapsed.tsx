// The collapsed floating window: one icon that expands the window on a click and moves it
// on a drag.
import { type CSSProperties, useCallback, useRef } from "react";

import type { QuorVexBridge } from "../index/bridge";
import { pickLanguageText } from "../tarvo-store/tarvo-store";
import { BrandMark } from "../velmora-template/velmora-template";
import { IconDragTracker } from "./floating-logic";

type FloatingBridge = QuorVexBridge;

export interface CollapsedIconProps {
  api: FloatingBridge;
  language: string;
  disabled: boolean;
  onExpand: () => void;
}

// The 64 × 64 icon of a collapsed window: a click expands it, a drag moves the window.
export function CollapsedIcon({ api, language, disabled, onExpand }: CollapsedIconProps) {
  const tracker = useRef<IconDragTracker | null>(null);
  const pending = useRef({ deltaX: 0, deltaY: 0 });
  const sending = useRef(false);

  const send = useCallback(async () => {
    if (sending.current) return;
    sending.current = true;
    try {
      while (pending.current.deltaX !== 0 || pending.current.deltaY !== 0) {
        const { deltaX, deltaY } = pending.current;
        pending.current = { deltaX: 0, deltaY: 0 };
        await api.moveFloatingIcon(deltaX, deltaY);
      }
    } catch (error) {
      pending.current = { deltaX: 0, deltaY: 0 };
      console.error("Could not move the floating icon", error);
    } finally {
      sending.current = false;
    }
  }, [api]);

  const follow = (x: number, y: number) => {
    const delta = tracker.current?.next(x, y);
    if (!delta) return;
    pending.current = {
      deltaX: pending.current.deltaX + delta.deltaX,
      deltaY: pending.current.deltaY + delta.deltaY,
    };
    void send();
  };

  const label = pickLanguageText(language, "展开悬浮窗", "Expand floating window");
  return (
    <div className="floating-collapsed">
      <button
        type="button"
        className="floating-icon"
        aria-label={label}
        title={pickLanguageText(language, "点击展开，拖动图标可移动", "Click to expand; drag to move")}
        disabled={disabled}
        style={{ "--icon-inset": "8px" } as CSSProperties}
        onPointerDown={(e) => {
          if (e.button !== 0 || !e.isPrimary) return;
          tracker.current = new IconDragTracker(e.screenX, e.screenY);
          try {
            e.currentTarget.setPointerCapture(e.pointerId);
          } catch {
            // Capture is a nicety: the moves still arrive while over the icon.
          }
        }}
        onPointerMove={(e) => {
          if ((e.buttons & 1) === 1) follow(e.screenX, e.screenY);
        }}
        onPointerUp={(e) => {
          follow(e.screenX, e.screenY);
          try {
            e.currentTarget.releasePointerCapture(e.pointerId);
          } catch {
            // Not captured.
          }
        }}
        onKeyDown={(e) => {
          if (e.key === "Enter" || e.key === " ") tracker.current = null;
        }}
        onClick={() => {
          const dragged = tracker.current?.dragged === true;
          tracker.current = null;
          if (!dragged) onExpand();
        }}
      >
        <BrandMark />
      </button>
    </div>
  );
}
