// The floating results window's page: its state, the footer's actions, collapsing to an
// icon, and the list of result cards or the empty drop surface. What it takes in, the
// window's own settings and the pointer tracking are hooks of their own files.
import {
  type PointerEvent as ReactPointerEvent,
  type ReactNode,
  useCallback,
  useEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
} from "react";

import type { QuorVexBridge } from "../index/bridge";
import { pickLanguageText } from "../tarvo-store/tarvo-store";
import { NamedIcon } from "../velmora-template/velmora-template";
import { CollapsedIcon } from "./floating-collapsed";
import { Footer, IconButton, ModeBadge, type OperationNotice, PausedMark, type StatusNotice, ToggleButton, type Tone } from "./floating-footer";
import { useFloatingIntake } from "./floating-intake";
import { errorText, resultLimit } from "./floating-logic";
import { usePointerTracking } from "./floating-pointer";
import { useFloatingWindow, useTimedValue } from "./floating-window";
import { ResultCard, startsWindowDrag } from "./result-card";
import { ResultList, type SizeDecoder } from "./result-list";
import { useDesktopAppearance, useDesktopSettings } from "./use-desktop-settings";

export type FloatingBridge = QuorVexBridge;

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

  useFloatingWindow({ api, settings, settingsRef, update, wantedCollapsed, collapsingRef, sizeSave, setCollapsed });

  const pausedByEvent = useRef(false);
  const trackingRan = useRef(false);
  const [trackingEver, setTrackingEver] = useState(false);

  const optimise = useFloatingIntake({ api, list, settingsRef, update, notify, setStatus, setDragOver, setPaused, pausedByEvent });

  // Pointer tracking: a click-through window sees no hover, so the core is asked where the
  // pointer is. Asked only when something may have changed the answer: the core telling of
  // the pointer's moves over the window (its own pointer events are not always delivered
  // to the page), the page's pointer entering or leaving, focus, visibility and the results
  // shown. A hidden window or a resting pointer costs nothing.
  const askPointer = usePointerTracking({ api, tracking: !collapsed, pageRef, trackingRan, setTrackingEver, setPointerInside, setFocusInside });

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
