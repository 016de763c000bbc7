// The floating results window's page: what it listens to, how each input becomes a
// compression, the footer, collapsing to an icon, and the pointer tracking and toggle
// regions that let click-through work.
import {
  type CSSProperties,
  type PointerEvent as ReactPointerEvent,
  type ReactNode,
  type RefObject,
  useCallback,
  useEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
} from "react";

import type { QuorVexBridge } from "../index/bridge";
import { loadLastUpdateCheck, saveLastUpdateCheck, updateCheckDue } from "../quorvex-app/shell/updates";
import { clampFloatingCornerRadius, type DesktopSettings, pickLanguageText, type QuickPreset } from "../tarvo-store/tarvo-store";
import { BrandMark, fileFromClipboardBytes, NamedIcon } from "../velmora-template/velmora-template";
import {
  cleanupAgeSeconds,
  cleanupPeriodMs,
  clipboardOverrides,
  errorText,
  IconDragTracker,
  isClipboardAction,
  persistedFloatingSize,
  resultLimit,
} from "./floating-logic";
import { ResultCard, startsWindowDrag } from "./result-card";
import { ResultList, type SizeDecoder, type WatcherSuccess } from "./result-list";
import { useDesktopAppearance, useDesktopSettings } from "./use-desktop-settings";
import { ensureWatermarkFont } from "./watermark-font";

export type FloatingBridge = QuorVexBridge;

type Tone = "success" | "error";
interface OperationNotice {
  text: string;
  tone: Tone;
}
interface StatusNotice {
  text: string;
  updateAvailable: boolean;
}

// A value that clears itself `ms` after it was last set.
function useTimedValue<T>(ms: number): [T | null, (value: T) => void] {
  const [value, setValue] = useState<T | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const set = useCallback(
    (next: T) => {
      clearTimeout(timer.current);
      setValue(next);
      timer.current = setTimeout(() => setValue(null), ms);
    },
    [ms],
  );
  useEffect(() => () => clearTimeout(timer.current), []);
  return [value, set];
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

function ToggleButton({ api, control, className, label, icon, pressed, disabled, onClick }: ToggleButtonProps) {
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

function IconButton(props: { className?: string; label: string; icon: string; disabled?: boolean; onClick: () => void }) {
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

const tracked = ["data-pointer-tracked", "data-pointer-inside", "data-window-focused"] as const;

function setAttribute(el: Element, name: string, value: string) {
  if (el.getAttribute(name) !== value) el.setAttribute(name, value);
}

export interface FloatingResultsProps {
  api: FloatingBridge;
  decodeSize?: SizeDecoder;
}

export function FloatingResults({ api, decodeSize }: FloatingResultsProps) {
  const [settings, update] = useDesktopSettings();
  useDesktopAppearance(settings);
  const settingsRef = useRef(settings);
  settingsRef.current = settings;
  const t = (zh: string, en: string) => pickLanguageText(settings.language, zh, en);

  const [operation, setOperation] = useTimedValue<OperationNotice>(2_400);
  const [status, setStatus] = useTimedValue<StatusNotice>(4_000);
  const notify = useCallback((text: string, tone: Tone) => setOperation({ text, tone }), [setOperation]);

  const list = useMemo(
    () =>
      new ResultList({
        api,
        settings: () => settingsRef.current,
        notify,
        status: (text) => setStatus({ text, updateAvailable: false }),
        decodeSize,
      }),
    [api, notify, setStatus, decodeSize],
  );
  const { items, selectedId, working } = useSyncExternalStore(list.subscribe, list.snapshot);
  useEffect(() => () => list.dispose(), [list]);

  const [collapsed, setCollapsed] = useState(false);
  const [collapsing, setCollapsing] = useState(false);
  const [dragOver, setDragOver] = useState(false);
  const [pointerInside, setPointerInside] = useState(false);
  const [focusInside, setFocusInside] = useState(false);
  const [interacting, setInteracting] = useState(false);
  const [paused, setPaused] = useState<boolean | null>(null);
  // The state wanted by the collapse request in flight (or the current one).
  const wantedCollapsed = useRef(false);
  const collapsingRef = useRef(false);
  const sizeSave = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const pageRef = useRef<HTMLDivElement>(null);
  const listRef = useRef<HTMLDivElement>(null);

  const current = items.find((item) => item.id === selectedId) ?? items[0];

  // Start-up: the collapsed state is the core's.
  useEffect(() => {
    let gone = false;
    api.getFloatingCollapsed().then(
      (answer) => {
        if (gone) return;
        const isCollapsed = answer === true;
        wantedCollapsed.current = isCollapsed;
        setCollapsed(isCollapsed);
        if (!isCollapsed) {
          const s = settingsRef.current;
          void api.configureDropzoneWindow(s.floatingWidth, s.floatingHeight).catch(() => {});
        }
      },
      () => {},
    );
    return () => {
      gone = true;
    };
  }, [api]);

  const radius = clampFloatingCornerRadius(settings.floatingCornerRadius);
  useEffect(() => {
    const root = document.documentElement;
    root.style.setProperty("--floating-radius", `${radius}px`);
    return () => {
      root.style.removeProperty("--floating-radius");
    };
  }, [radius]);

  useEffect(() => {
    void api.configureFloatingBehavior(settings.floatingCorner, settings.floatingClickThrough).catch(() => {});
  }, [api, settings.floatingCorner, settings.floatingClickThrough]);

  useEffect(() => {
    void api.setContentProtected(!settings.allowFloatingCapture).catch(() => {});
  }, [api, settings.allowFloatingCapture]);

  const watermarkFamily = settings.floatingWatermark.fontFamily;
  useEffect(() => {
    void ensureWatermarkFont(api, watermarkFamily).catch(() => {});
  }, [api, watermarkFamily]);

  // Window resizes: the card aspect follows, and the size is remembered once it settles.
  useEffect(() => {
    const root = document.documentElement;
    const aspect = () => {
      if (window.innerWidth > 0 && window.innerHeight > 0) {
        root.style.setProperty("--floating-window-aspect", `${window.innerWidth} / ${window.innerHeight}`);
      }
    };
    aspect();
    window.addEventListener("resize", aspect);
    const off = api.onWindowResized(({ width, height }) => {
      clearTimeout(sizeSave.current);
      if (wantedCollapsed.current || collapsingRef.current) return;
      sizeSave.current = setTimeout(() => {
        const size = persistedFloatingSize(width, height);
        if (!size) return;
        const s = settingsRef.current;
        if (s.floatingWidth !== size.width || s.floatingHeight !== size.height) {
          update({ floatingWidth: size.width, floatingHeight: size.height });
        }
      }, 220);
    });
    return () => {
      off();
      window.removeEventListener("resize", aspect);
      root.style.removeProperty("--floating-window-aspect");
      clearTimeout(sizeSave.current);
    };
  }, [api, update]);

  // Automatic cleanup of old outputs in the fixed folder.
  const { autoCleanupEnabled, filePlacement, outputFolder, outputSuffix, autoCleanupAmount, autoCleanupUnit } = settings;
  useEffect(() => {
    if (!autoCleanupEnabled || filePlacement !== "fixed-folder" || outputFolder === "") return;
    const age = cleanupAgeSeconds(autoCleanupAmount, autoCleanupUnit);
    const run = () =>
      void api.cleanupOptimisedFiles({ folder: outputFolder, suffix: outputSuffix, olderThanSeconds: age }).catch(() => {});
    run();
    const timer = setInterval(run, cleanupPeriodMs(age));
    return () => clearInterval(timer);
  }, [api, autoCleanupEnabled, filePlacement, outputFolder, outputSuffix, autoCleanupAmount, autoCleanupUnit]);

  const optimise = useCallback(
    (paths: readonly string[], overrides?: Partial<QuickPreset>) => list.optimise(paths, overrides),
    [list],
  );

  // Intake: drops, copied files and images, the pending item, watcher successes and the menu.
  const cacheClipboardImage = useCallback(
    async (bytes: Uint8Array, payload: { name?: unknown; type?: unknown }) => {
      const name = fileFromClipboardBytes(bytes, {
        name: typeof payload.name === "string" ? payload.name : undefined,
        type: typeof payload.type === "string" ? payload.type : undefined,
      }).name;
      const path = await api.cacheImageData(bytes, name);
      if (typeof path !== "string" || path === "") throw new Error("no cached file");
      return path;
    },
    [api],
  );

  const onClipboardPaths = useCallback(
    async (paths: unknown) => {
      const s = settingsRef.current;
      if (!s.clipboardOptimiser || !s.clipboardImageFiles || !Array.isArray(paths)) return;
      await api.showDropzoneWindow().catch(() => {});
      await optimise(paths.filter((p): p is string => typeof p === "string"));
    },
    [api, optimise],
  );

  const onClipboardImage = useCallback(
    async (bytes: Uint8Array, payload: { name?: unknown; type?: unknown }) => {
      const s = settingsRef.current;
      if (!s.clipboardOptimiser || !s.clipboardImageData) return;
      try {
        const path = await cacheClipboardImage(bytes, payload);
        await api.showDropzoneWindow().catch(() => {});
        await optimise([path]);
      } catch {
        // The clipboard road reports nothing.
      }
    },
    [api, cacheClipboardImage, optimise],
  );

  // A copy the core refused for its size: the image would have come here, so its refusal
  // does, with the core's text.
  const onClipboardRefused = useCallback(
    async (message: unknown) => {
      const s = settingsRef.current;
      if (!s.clipboardOptimiser || !s.clipboardImageData || typeof message !== "string" || message === "") return;
      await api.showDropzoneWindow().catch(() => {});
      notify(message, "error");
    },
    [api, notify],
  );

  const onTrayAction = useCallback(
    async (action: string) => {
      if (action === "upload_current") {
        const snap = list.snapshot();
        const result = snap.items.find((item) => item.id === snap.selectedId) ?? snap.items[0];
        if (result?.output) await list.upload(result);
        return;
      }
      if (!isClipboardAction(action)) return;
      try {
        const paths: string[] = [];
        const image = await api.readClipboardImage();
        if (image && image.data instanceof Uint8Array) {
          paths.push(await cacheClipboardImage(image.data, image as { name?: unknown; type?: unknown }));
        } else {
          const files = await api.readClipboardPaths();
          if (Array.isArray(files)) paths.push(...files.filter((p): p is string => typeof p === "string"));
        }
        if (paths.length === 0) return;
        const overrides = clipboardOverrides(action, settingsRef.current.preset);
        if (Object.keys(overrides).length > 0) update((s) => ({ preset: { ...s.preset, ...overrides } }));
        await optimise(paths, overrides);
      } catch {
        // Menu actions on the clipboard report nothing.
      }
    },
    [api, list, cacheClipboardImage, optimise, update],
  );

  const pausedByEvent = useRef(false);
  const trackingRan = useRef(false);
  const [trackingEver, setTrackingEver] = useState(false);

  // Listeners, the pending clipboard item, the update check and the pause flag, in this order.
  useEffect(() => {
    let gone = false;
    const offs = [
      api.onFileDrop((e) => {
        if (e.type === "over") setDragOver(true);
        else {
          setDragOver(false);
          if (e.type === "drop" && e.paths.length > 0) void optimise(e.paths);
        }
      }),
      api.onClipboardPaths((paths) => void onClipboardPaths(paths)),
      api.onClipboardImage((bytes, payload) => void onClipboardImage(bytes, payload)),
      api.onClipboardRefused((message) => void onClipboardRefused(message)),
    ];
    api.takePendingClipboard().then(
      (item) => {
        if (gone || item === null || typeof item !== "object") return;
        const pending = item as { kind?: unknown; paths?: unknown; data?: unknown; name?: unknown; type?: unknown; message?: unknown };
        if (Array.isArray(pending.paths)) void onClipboardPaths(pending.paths);
        else if (pending.data instanceof Uint8Array) void onClipboardImage(pending.data, pending);
        else if (pending.kind === "refused") void onClipboardRefused(pending.message);
      },
      () => {},
    );
    offs.push(api.onWatcherEvent((event) => void list.insertWatcherResult(event as unknown as WatcherSuccess)));
    let updateTimer: ReturnType<typeof setTimeout> | undefined;
    const frequency = settingsRef.current.updateCheckFrequency;
    if (updateCheckDue(frequency, loadLastUpdateCheck(), Date.now())) {
      updateTimer = setTimeout(() => {
        api.checkForUpdates().then(
          (answer) => {
            saveLastUpdateCheck(Date.now());
            const info = answer as { available?: unknown; latestVersion?: unknown } | null;
            if (gone || !info || info.available !== true) return;
            const version = String(info.latestVersion ?? "");
            const language = settingsRef.current.language;
            setStatus({
              text: pickLanguageText(language, `发现 Quorvex ${version}`, `Quorvex ${version} available`),
              updateAvailable: true,
            });
          },
          () => {},
        );
      }, 0);
    }
    offs.push(api.onTrayAction((action) => void onTrayAction(action)));
    offs.push(
      api.onClipboardMonitorPaused((flag) => {
        pausedByEvent.current = true;
        setPaused(flag === true);
      }),
    );
    return () => {
      gone = true;
      clearTimeout(updateTimer);
      for (const off of offs) off();
    };
    // Mounted once: the handlers read the latest settings themselves.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [api, list]);

  // Pointer tracking: a click-through window sees no hover, so the core is asked where the
  // pointer is. Asked only when something may have changed the answer: the core telling of
  // the pointer's moves over the window (its own pointer events are not always delivered
  // to the page), the page's pointer entering or leaving, focus, visibility and the results
  // shown. A hidden window or a resting pointer costs nothing.
  const tracking = !collapsed;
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
    return () => {
      gone = true;
      askPointer.current = () => {};
      offMoves();
      window.removeEventListener("focus", poll);
      window.removeEventListener("blur", onBlur);
      document.removeEventListener("visibilitychange", poll);
      page?.removeEventListener("pointerenter", poll);
      page?.removeEventListener("pointerleave", poll);
      if (page) {
        for (const el of [page, ...page.querySelectorAll(".result-card")]) for (const name of tracked) el.removeAttribute(name);
      }
    };
  }, [api, tracking]);

  // New or removed cards, or click-through switched, may change what lies under a resting
  // pointer.
  const underPointer = `${settings.floatingClickThrough}\n${items.map((item) => item.id).join("\n")}`;
  const lastUnderPointer = useRef(underPointer);
  useEffect(() => {
    if (lastUnderPointer.current === underPointer) return;
    lastUnderPointer.current = underPointer;
    askPointer.current();
  }, [underPointer]);

  // The pause flag, unless an event already told it.
  useEffect(() => {
    let gone = false;
    if (!pausedByEvent.current) {
      api.getClipboardMonitorPaused().then(
        (answer) => {
          if (!gone && !pausedByEvent.current && typeof answer === "boolean") setPaused(answer);
        },
        () => {},
      );
    }
    return () => {
      gone = true;
    };
  }, [api]);

  // A card marks itself interacting (its editor or menu open, an action running); while any
  // is, the window does not hide itself.
  useEffect(() => {
    const page = pageRef.current;
    if (!page || typeof MutationObserver !== "function") return;
    const check = () => setInteracting(page.querySelector('[data-interacting="true"]') !== null);
    const observer = new MutationObserver(check);
    observer.observe(page, { subtree: true, childList: true, attributes: true, attributeFilter: ["data-interacting"] });
    check();
    return () => observer.disconnect();
  }, [collapsed]);

  // The list follows the limit on the next tick.
  const limit = resultLimit(settings.floatingMaxResults);
  useEffect(() => {
    const timer = setTimeout(() => list.trim(limit), 0);
    return () => clearTimeout(timer);
  }, [list, limit]);

  // The selected card is scrolled to the top whenever the selection changes.
  useEffect(() => {
    if (collapsed || !current) return;
    const cards = listRef.current?.querySelectorAll<HTMLElement>(".result-card") ?? [];
    const card = [...cards].find((el) => el.dataset.resultId === current.id);
    if (card && typeof card.scrollIntoView === "function") card.scrollIntoView({ block: "start", behavior: "instant" });
  }, [collapsed, current?.id]); // eslint-disable-line react-hooks/exhaustive-deps

  // Automatic hiding: restarts only when one of its conditions changes.
  const { autoHideResults, autoHideSeconds } = settings;
  const hasResults = items.length > 0;
  useEffect(() => {
    if (!autoHideResults || !hasResults || working || collapsed || collapsing || pointerInside || focusInside || interacting) return;
    const seconds = typeof autoHideSeconds === "number" && Number.isFinite(autoHideSeconds) ? autoHideSeconds : 0;
    const timer = setTimeout(() => void api.hideCurrentWindow().catch(() => {}), Math.max(1, seconds) * 1000);
    return () => clearTimeout(timer);
  }, [api, autoHideResults, autoHideSeconds, hasResults, working, collapsed, collapsing, pointerInside, focusInside, interacting]);

  const requestCollapsed = useCallback(
    (next: boolean) => {
      if (collapsingRef.current) return;
      collapsingRef.current = true;
      const before = wantedCollapsed.current;
      wantedCollapsed.current = next;
      setCollapsing(true);
      clearTimeout(sizeSave.current);
      api.setFloatingCollapsed(next).then(
        () => {
          setPointerInside(false);
          setFocusInside(false);
          setInteracting(false);
          setCollapsed(next);
        },
        (error) => {
          wantedCollapsed.current = before;
          notify(errorText(error), "error");
        },
      ).finally(() => {
        collapsingRef.current = false;
        setCollapsing(false);
      });
    },
    [api, notify],
  );

  const clickThrough = settings.floatingClickThrough;
  const toggleClickThrough = () => {
    const next = !settingsRef.current.floatingClickThrough;
    api.configureFloatingBehavior(settingsRef.current.floatingCorner, next).then(
      () => update({ floatingClickThrough: next }),
      (error) => notify(errorText(error), "error"),
    );
  };

  const pickImages = () => {
    api.selectImages().then(
      (picked) => {
        const paths = picked.map((p) => p.path).filter((p): p is string => typeof p === "string");
        if (paths.length > 0) void optimise(paths);
      },
      (error) => notify(errorText(error), "error"),
    );
  };

  const dragWindow = (e: ReactPointerEvent) => {
    if (startsWindowDrag(e.nativeEvent)) void api.startDragging().catch(() => {});
  };

  const clickThroughButton = (
    <ToggleButton
      api={api}
      control="click-through"
      className="click-through-toggle"
      label={clickThrough ? t("关闭鼠标穿透", "Disable click through") : t("开启鼠标穿透", "Enable click through")}
      icon="pointer-through"
      pressed={clickThrough}
      onClick={toggleClickThrough}
    />
  );
  const collapseButton = (
    <ToggleButton
      api={api}
      control="collapse"
      className="collapse-button"
      label={t("折叠为小图标", "Collapse to a small icon")}
      icon="minus"
      disabled={collapsing}
      onClick={() => requestCollapsed(true)}
    />
  );
  const plusButton = (
    <IconButton
      className="pick-button"
      label={t("选择本地图片", "Choose local images")}
      icon="plus"
      disabled={clickThrough}
      onClick={pickImages}
    />
  );
  const closeButton = (
    <IconButton
      className="close-button"
      label={t("关闭悬浮窗", "Close floating window")}
      icon="close"
      onClick={() => void api.hideCurrentWindow().catch(() => {})}
    />
  );

  if (collapsed) {
    return <CollapsedIcon api={api} language={settings.language} disabled={collapsing} onExpand={() => requestCollapsed(false)} />;
  }

  const onBadge = () => {
    if (operation) return;
    if (status?.updateAvailable) {
      api.showPreferencesWindow("about").catch((error) => notify(errorText(error), "error"));
      return;
    }
    if (status) return;
    update((s) => ({ preset: { ...s.preset, mode: s.preset.mode === "auto" ? "manual" : "auto" } }));
  };
  const badge = <ModeBadge settings={settings} t={t} operation={operation} status={status} onClick={onBadge} />;
  // Stays while watching is paused, after the notice that said so has gone.
  const pausedMark = paused === true && <PausedMark t={t} />;

  const pageClasses = ["floating-results", dragOver ? "drag-over" : "", trackingEver ? "" : "hover-untracked"];
  let body: ReactNode;
  if (items.length === 0) {
    body = (
      <div className="floating-empty" onPointerDown={dragWindow}>
        <div className={dragOver ? "floating-drop-surface active" : "floating-drop-surface"}>
          <NamedIcon name="drop" />
          <strong>{t("拖到这里优化", "Drop to optimise")}</strong>
          <span>{t("图片将在本机处理", "Images stay on this device")}</span>
        </div>
        {(operation || status) && <div className="floating-empty-notice">{badge}</div>}
        {pausedMark}
        <div className="floating-empty-row">
          <span className="floating-hint">{t("拖动空白区域可移动悬浮窗", "Drag the empty area to move this window")}</span>
          <div className="floating-buttons">
            {clickThroughButton}
            {collapseButton}
            {plusButton}
            <IconButton label={t("打开工作台", "Open workbench")} icon="workbench" onClick={() => void api.showMainWindow().catch(() => {})} />
            {closeButton}
          </div>
        </div>
      </div>
    );
  } else {
    body = (
      <>
        <div className="floating-list" ref={listRef}>
          {items.map((item, index) => (
            <ResultCard
              key={item.id}
              result={item}
              api={api}
              settings={settings}
              active={item.id === current?.id}
              mayDragWindow
              notify={notify}
              onSelect={(id) => list.select(id)}
              onRemove={(id) => list.remove(id)}
              clipboardPaused={paused === true}
              onClipboardPausedChange={setPaused}
              onHalfSize={(r) => list.halfSize(r)}
              onWatermark={(r) => list.applySavedWatermark(r)}
              onUndo={(r) => list.undo(r)}
              onUpload={(r) => list.upload(r)}
              onCover={(r) => list.makeCover(r)}
              onChangeFormat={(r, f) => list.changeFormat(r, f)}
              onProcess={(r, q, f, file) => (file === undefined ? list.applyQuality(r, q, f) : list.processCrop(r, file, q, f))}
              pageControl={{
                index,
                count: items.length,
                onNext: () => list.select(items[(index + 1) % items.length].id),
              }}
            />
          ))}
        </div>
        <Footer
          badge={
            <>
              {pausedMark}
              {badge}
            </>
          }
          t={t}
          onDrag={dragWindow}
          onResize={() => void api.startResizeDragging("SouthEast").catch(() => {})}
        >
          {clickThroughButton}
          {collapseButton}
          {plusButton}
          <IconButton label={t("打开完整工作台", "Open full workbench")} icon="workbench" onClick={() => void api.showMainWindow().catch(() => {})} />
          {settings.showCopyClearButtons && <IconButton label={t("清空", "Clear all")} icon="trash" onClick={() => list.clear()} />}
          {closeButton}
        </Footer>
      </>
    );
  }

  return (
    <div
      ref={pageRef}
      className={pageClasses.filter(Boolean).join(" ")}
      data-click-through={clickThrough ? "true" : undefined}
      onMouseEnter={() => setPointerInside(true)}
      onMouseLeave={() => setPointerInside(false)}
      onFocus={(e) => {
        let shown = false;
        try {
          shown = e.target.matches(":focus-visible");
        } catch {
          shown = false;
        }
        setFocusInside(shown && document.hasFocus());
      }}
      onBlur={(e) => {
        if (!(e.relatedTarget instanceof Node && e.currentTarget.contains(e.relatedTarget))) setFocusInside(false);
      }}
    >
      {body}
    </div>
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
function ModeBadge({ settings, t, operation, status, onClick }: BadgeProps) {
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

function PausedMark({ t }: { t: (zh: string, en: string) => string }) {
  const text = t("剪贴板检测已暂停", "Clipboard monitoring paused");
  return (
    <span className="floating-paused-mark" role="status" title={text} aria-label={text}>
      <NamedIcon name="clipboard-paused" />
    </span>
  );
}

interface FooterProps {
  badge: ReactNode;
  t: (zh: string, en: string) => string;
  onDrag: (e: ReactPointerEvent) => void;
  onResize: () => void;
  children: ReactNode;
}

function Footer({ badge, t, onDrag, onResize, children }: FooterProps) {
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

interface CollapsedIconProps {
  api: FloatingBridge;
  language: string;
  disabled: boolean;
  onExpand: () => void;
}

// The 64 × 64 icon of a collapsed window: a click expands it, a drag moves the window.
function CollapsedIcon({ api, language, disabled, onExpand }: CollapsedIconProps) {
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
