// The floating window's footer pieces: its buttons (two of them keep a clickable region
// while the window lets the pointer through), the mode badge that shows notices, and the
// clipboard-paused mark.
import { type PointerEvent as ReactPointerEvent, type ReactNode, type RefObject, useCallback, useEffect, useRef } from "react";

import type { QuorVexBridge } from "../index/bridge";
import type { DesktopSettings } from "../tarvo-store/tarvo-store";
import { NamedIcon } from "../velmora-template/velmora-template";

type FloatingBridge = QuorVexBridge;

export type Tone = "success" | "error";
export interface OperationNotice {
  text: string;
  tone: Tone;
}
export interface StatusNotice {
  text: string;
  updateAvailable: boolean;
}

// A footer button whose on-screen rectangle the core needs to keep it clickable while the
// rest of the window lets the pointer through.
function useToggleRegion(api: FloatingBridge, control: "click-through" | "collapse", ref: RefObject<HTMLButtonElement | null>) {
  const report = useCallback(() => {
    const el = ref.current;
    if (!el) return;
    const r = el.getBoundingClientRect();
    void api.setFloatingToggleRegion({ x: r.x, y: r.y, width: r.width, height: r.height }, control).catch(() => {});
  }, [api, control, ref]);

  useEffect(() => report());

  useEffect(() => {
    const el = ref.current;
    window.addEventListener("resize", report);
    let observer: ResizeObserver | undefined;
    if (typeof ResizeObserver === "function") {
      observer = new ResizeObserver(() => report());
      observer.observe(document.documentElement);
      if (el) observer.observe(el);
    }
    return () => {
      window.removeEventListener("resize", report);
      observer?.disconnect();
      void api.setFloatingToggleRegion(null, control).catch(() => {});
    };
  }, [api, control, ref, report]);
}

interface ToggleButtonProps {
  api: FloatingBridge;
  control: "click-through" | "collapse";
  className: string;
  label: string;
  icon: string;
  pressed?: boolean;
  disabled?: boolean;
  onClick: () => void;
}

export function ToggleButton({ api, control, className, label, icon, pressed, disabled, onClick }: ToggleButtonProps) {
  const ref = useRef<HTMLButtonElement>(null);
  useToggleRegion(api, control, ref);
  return (
    <button
      ref={ref}
      type="button"
      className={`floating-button ${className}`}
      title={label}
      aria-label={label}
      aria-pressed={pressed}
      disabled={disabled}
      onClick={onClick}
    >
      <NamedIcon name={icon} />
    </button>
  );
}

export function IconButton(props: { className?: string; label: string; icon: string; disabled?: boolean; onClick: () => void }) {
  return (
    <button
      type="button"
      className={`floating-button ${props.className ?? ""}`}
      title={props.label}
      aria-label={props.label}
      disabled={props.disabled}
      onClick={props.onClick}
    >
      <NamedIcon name={props.icon} />
    </button>
  );
}

interface BadgeProps {
  settings: DesktopSettings;
  t: (zh: string, en: string) => string;
  operation: OperationNotice | null;
  status: StatusNotice | null;
  onClick: () => void;
}

// The mode badge: a notice while one shows, else the preset's mode, which a click flips.
export function ModeBadge({ settings, t, operation, status, onClick }: BadgeProps) {
  const auto = settings.preset.mode === "auto";
  const notice = operation?.text ?? status?.text;
  // A failure carries the cross, never the check a success shows.
  const icon = operation ? (operation.tone === "success" ? "check" : "close") : status ? "info" : auto ? "spark" : "sliders";
  const text = notice ?? (auto ? t("智能压缩", "Smart compression") : t("自定义压缩", "Custom compression"));
  const title =
    notice ?? (auto ? t("点击切换为自定义压缩", "Switch to custom compression") : t("点击切换为智能压缩", "Switch to smart compression"));
  const offersUpdate = !operation && status?.updateAvailable === true;
  const blocked = notice !== undefined && !offersUpdate;
  return (
    <button
      type="button"
      className={`floating-badge ${operation ? operation.tone : status ? "info" : ""}`}
      data-tone={operation?.tone}
      title={title}
      aria-disabled={blocked}
      data-disabled={blocked ? "true" : undefined}
      onClick={onClick}
    >
      <NamedIcon name={icon} data-icon={icon} />
      <span className="floating-badge-text">{text}</span>
    </button>
  );
}

export function PausedMark({ t }: { t: (zh: string, en: string) => string }) {
  const text = t("剪贴板检测已暂停", "Clipboard monitoring paused");
  return (
    <span className="floating-paused-mark" role="status" title={text} aria-label={text}>
      <NamedIcon name="clipboard-paused" />
    </span>
  );
}

export interface FooterProps {
  badge: ReactNode;
  t: (zh: string, en: string) => string;
  onDrag: (e: ReactPointerEvent) => void;
  onResize: () => void;
  children: ReactNode;
}

export function Footer({ badge, t, onDrag, onResize, children }: FooterProps) {
  return (
    <footer className="floating-footer" onPointerDown={onDrag}>
      {badge}
      <div className="floating-buttons">{children}</div>
      <button
        type="button"
        className="floating-resize-grip"
        aria-label={t("调整悬浮窗大小", "Resize floating window")}
        title={t("拖动调整大小", "Drag to resize")}
        onPointerDown={(e) => {
          e.stopPropagation();
          if (e.button === 0) onResize();
        }}
      />
    </footer>
  );
}
