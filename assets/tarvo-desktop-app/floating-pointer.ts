// Pointer tracking for the floating window: a click-through window sees no hover, so the
// core is asked where the pointer is, and the page and its cards are marked with it.
import { type Dispatch, type RefObject, type SetStateAction, useEffect, useRef } from "react";

import type { QuorVexBridge } from "../index/bridge";

const tracked = ["data-pointer-tracked", "data-pointer-inside", "data-window-focused"] as const;

function setAttribute(el: Element, name: string, value: string) {
  if (el.getAttribute(name) !== value) el.setAttribute(name, value);
}

export interface PointerTracking {
  api: QuorVexBridge;
  // Off while the window is collapsed.
  tracking: boolean;
  pageRef: RefObject<HTMLDivElement | null>;
  trackingRan: RefObject<boolean>;
  setTrackingEver: Dispatch<SetStateAction<boolean>>;
  setPointerInside: Dispatch<SetStateAction<boolean>>;
  setFocusInside: Dispatch<SetStateAction<boolean>>;
}

// Returns the ask for one more look, for the page to call when what lies under a resting
// pointer may have changed.
export function usePointerTracking({ api, tracking, pageRef, trackingRan, setTrackingEver, setPointerInside, setFocusInside }: PointerTracking) {
  const askPointer = useRef<() => void>(() => {});
  useEffect(() => {
    if (!tracking) return;
    let gone = false;
    let waiting = false;
    let again = false;
    const page = pageRef.current;
    const poll = () => {
      if (gone) return;
      // One poll at a time; a request meanwhile is answered by one more once it is back.
      if (waiting) {
        again = true;
        return;
      }
      waiting = true;
      api
        .getFloatingPointerPosition()
        .then(
          (answer) => {
            if (gone || !page) return;
            const pos = answer as { x?: unknown; y?: unknown; focused?: unknown } | null;
            let under: Element | null = null;
            if (pos && typeof pos.x === "number" && typeof pos.y === "number") {
              const { x, y } = pos;
              if (x >= 0 && y >= 0 && x < window.innerWidth && y < window.innerHeight && typeof document.elementFromPoint === "function") {
                under = document.elementFromPoint(x, y);
              }
            }
            const inside = under !== null && page.contains(under);
            const focused = pos?.focused === true ? "true" : "false";
            const card = under?.closest(".result-card") ?? null;
            setAttribute(page, "data-pointer-tracked", "true");
            setAttribute(page, "data-pointer-inside", String(inside));
            setAttribute(page, "data-window-focused", focused);
            for (const el of page.querySelectorAll(".result-card")) {
              setAttribute(el, "data-pointer-tracked", "true");
              setAttribute(el, "data-pointer-inside", String(el === card));
              setAttribute(el, "data-window-focused", focused);
            }
            if (!trackingRan.current) {
              trackingRan.current = true;
              setTrackingEver(true);
            }
            setPointerInside(inside);
          },
          () => {},
        )
        .finally(() => {
          waiting = false;
          if (again && !gone) {
            again = false;
            poll();
          }
        });
    };
    askPointer.current = poll;
    const offMoves = api.onFloatingPointer(poll);
    poll();
    const onBlur = () => {
      setPointerInside(false);
      setFocusInside(false);
      poll();
    };
    window.addEventListener("focus", poll);
    window.addEventListener("blur", onBlur);
    document.addEventListener("visibilitychange", poll);
    page?.addEventListener("pointerenter", poll);
    page?.addEventListener("pointerleave", poll);
    // A wheel scroll moves the cards under a pointer that stays still: no pointer event
    // comes, so the scroll (of the page or a list inside it) asks again.
    page?.addEventListener("scroll", poll, { capture: true, passive: true });
    page?.addEventListener("wheel", poll, { passive: true });
    return () => {
      gone = true;
      askPointer.current = () => {};
      offMoves();
      window.removeEventListener("focus", poll);
      window.removeEventListener("blur", onBlur);
      document.removeEventListener("visibilitychange", poll);
      page?.removeEventListener("pointerenter", poll);
      page?.removeEventListener("pointerleave", poll);
      page?.removeEventListener("scroll", poll, { capture: true });
      page?.removeEventListener("wheel", poll);
      if (page) {
        for (const el of [page, ...page.querySelectorAll(".result-card")]) for (const name of tracked) el.removeAttribute(name);
      }
    };
  }, [api, tracking]);

  return askPointer;
}
