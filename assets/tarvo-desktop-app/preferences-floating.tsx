// The floating results section: the window's look and behaviour, its text watermark,
// and a live preview drawn with the real result card.
import { useId, useRef } from "react";

import { clampFloatingCornerRadius, type DesktopSettings } from "../tarvo-store/tarvo-store";
import { NamedIcon } from "../velmora-template/velmora-template";
import { NumberField, Select, TextField } from "./preferences-fields";
import { clampAutoHideSeconds, clampResultLimit, fontFileAccept, watermarkFontChoices } from "./preferences-logic";
import { Block, type PageState, Row, Switch, type T } from "./preferences-parts";
import { type CardBridge, ResultCard } from "./result-card";
import type { FloatingResultItem } from "./result-list";

// The sample the live preview draws; its card's actions go nowhere.
const sampleResult: FloatingResultItem = {
  id: "preview",
  source: "example-photo.jpg",
  output: "example-photo-quorvex.webp",
  preview: "./studio-coast.webp",
  originalBytes: 750_000,
  outputBytes: 211_000,
  status: "done",
  width: 1536,
  height: 1024,
  keptOriginal: false,
  smartCompression: true,
  history: [],
};
const nothing = () => Promise.resolve(null);
const inertBridge: CardBridge = {
  startDragging: nothing,
  copyImagePath: nothing,
  openImage: nothing,
  revealPath: nothing,
  showGalleryWindow: nothing,
  setClipboardMonitorPaused: nothing,
  openCropEditor: nothing,
  selectFolder: nothing,
  saveFloatingResult: nothing,
} as unknown as CardBridge;
const ignore = () => {};

function LivePreview({ settings, t }: { settings: DesktopSettings; t: T }) {
  const radius = clampFloatingCornerRadius(settings.floatingCornerRadius);
  const footerIcons: readonly (readonly [string, string])[] = [
    ["pointer-through", t("鼠标穿透", "Click through")],
    ["minus", t("折叠为小图标", "Collapse to a small icon")],
    ["workbench", t("打开完整工作台", "Open full workbench")],
    ["trash", t("清空", "Clear all")],
    ["close", t("关闭悬浮窗", "Close floating window")],
  ];
  const auto = settings.preset.mode === "auto";
  return (
    <div className="preferences-preview" aria-hidden="true" inert>
      <div className="floating-results preferences-preview-window" style={{ "--floating-radius": `${radius}px` } as React.CSSProperties}>
        <div className="floating-list">
          <ResultCard
            result={sampleResult}
            api={inertBridge}
            settings={settings}
            active
            mayDragWindow={false}
            notify={ignore}
            onSelect={ignore}
            onRemove={ignore}
            pageControl={{ index: 0, count: 3, onNext: ignore }}
          />
        </div>
        <footer className="floating-footer">
          <span className="floating-badge">
            <NamedIcon name={auto ? "spark" : "sliders"} />
            <span className="floating-badge-text">{auto ? t("智能压缩", "Smart compression") : t("自定义压缩", "Custom compression")}</span>
          </span>
          <span className="floating-buttons">
            {footerIcons.map(([icon, label]) => (
              <span key={icon} className="floating-button" title={label}>
                <NamedIcon name={icon} />
              </span>
            ))}
          </span>
        </footer>
      </div>
    </div>
  );
}

function WatermarkFontRow({ page }: { page: PageState }) {
  const { settings, update, t } = page;
  const picker = useRef<HTMLInputElement>(null);
  const id = useId();
  const family = settings.floatingWatermark.fontFamily;
  const choices = watermarkFontChoices(family, page.fonts);
  return (
    <Row title={t("水印文字与字体", "Watermark text and font")} note={page.fontStatus ? <span role="status">{page.fontStatus}</span> : undefined}>
      <span className="preferences-inline preferences-wrap">
        <TextField
          label={t("水印文字", "Watermark text")}
          value={settings.floatingWatermark.text}
          onChange={(text) => update((s) => ({ floatingWatermark: { ...s.floatingWatermark, text } }))}
        />
        <select className="preferences-select" aria-label={t("水印字体", "Watermark font")} value={family} onChange={(e) => void page.chooseFont(e.target.value)}>
          {choices.map((name) => (
            <option key={name} value={name}>
              {name}
            </option>
          ))}
        </select>
        <button type="button" className="preferences-button" onClick={() => void page.scanFonts()}>
          {t("读取系统字体", "Scan fonts")}
        </button>
        <button type="button" className="preferences-button" onClick={() => picker.current?.click()}>
          {t("导入字体", "Import font")}
        </button>
        <input
          ref={picker}
          id={id}
          type="file"
          accept={fontFileAccept}
          hidden
          onChange={(e) => {
            const file = e.target.files?.[0];
            // Cleared at once, so the same file can be chosen again.
            e.target.value = "";
            if (file) void page.importFont(file);
          }}
        />
      </span>
    </Row>
  );
}

export function FloatingSection({ page }: { page: PageState }) {
  const { settings, update, t } = page;
  const wm = settings.floatingWatermark;
  const setWatermark = (change: Partial<typeof wm>) => update((s) => ({ floatingWatermark: { ...s.floatingWatermark, ...change } }));
  const wmNumber = (field: "fontScale" | "density" | "rotation" | "opacity", label: string, min: number, max: number, step?: number) => (
    <NumberField
      label={label}
      value={wm[field]}
      min={min}
      max={max}
      step={step}
      save={(text) => {
        const n = Number(text);
        if (text.trim() !== "" && Number.isFinite(n)) setWatermark({ [field]: n });
      }}
    />
  );
  const radius = clampFloatingCornerRadius(settings.floatingCornerRadius);
  return (
    <Block title={t("悬浮结果", "Floating results")} note={t("优化结束后在桌面边缘显示结果卡片", "Show result cards at the edge of the desktop")}>
      <Row title={t("圆角弧度", "Corner radius")} note={t("0 为直角，调整后即时应用并自动保存", "0 gives square corners; changes apply immediately and are saved")}>
        <span className="preferences-inline">
          <input
            type="range"
            className="preferences-range"
            aria-label={t("悬浮窗圆角", "Floating corner radius")}
            min={0}
            max={28}
            step={1}
            value={radius}
            onChange={(e) => update({ floatingCornerRadius: clampFloatingCornerRadius(Number(e.target.value)) })}
          />
          <span className="preferences-value">{radius} px</span>
        </span>
      </Row>
      <Row
        title={t("鼠标穿透", "Click through")}
        note={t("开启后仅穿透开关可点击，其余区域的点击均传递给下方窗口", "Only the click-through toggle stays clickable; all other areas pass clicks to the window below.")}
      >
        <Switch checked={settings.floatingClickThrough} label={t("鼠标穿透", "Click through")} onChange={(floatingClickThrough) => update({ floatingClickThrough })} />
      </Row>
      <Row title={t("显示悬浮结果", "Show floating results")}>
        <Switch checked={settings.enableFloatingResults} label={t("显示悬浮结果", "Show floating results")} onChange={(enableFloatingResults) => update({ enableFloatingResults })} />
      </Row>
      <Row
        title={t("允许截图 / 录屏捕获", "Allow screenshot / recording capture")}
        note={
          settings.allowFloatingCapture
            ? t("悬浮窗会出现在系统截图和录屏中", "The floating window can appear in screenshots and recordings")
            : t("使用系统内容保护隐藏悬浮窗；部分第三方采集工具可能不遵守此设置", "Hide the floating window using OS content protection; some third-party capture tools may ignore it")
        }
      >
        <Switch
          checked={settings.allowFloatingCapture}
          label={t("允许截图 / 录屏捕获", "Allow screenshot / recording capture")}
          onChange={(allowFloatingCapture) => update({ allowFloatingCapture })}
        />
      </Row>
      <Row title={t("屏幕位置", "Position on screen")}>
        <Select
          label={t("屏幕位置", "Position on screen")}
          value={settings.floatingCorner}
          options={[
            ["bottom-right", t("右下角", "Bottom right")],
            ["bottom-left", t("左下角", "Bottom left")],
            ["top-right", t("右上角", "Top right")],
            ["top-left", t("左上角", "Top left")],
          ]}
          onChange={(floatingCorner) => update({ floatingCorner })}
        />
      </Row>
      <Row title={t("最多保留结果", "Maximum results")} note={t("超过数量时自动移除最早的结果", "The oldest result is dismissed when the limit is reached")}>
        <NumberField
          label={t("最多保留结果", "Maximum results")}
          value={settings.floatingMaxResults}
          min={1}
          max={20}
          unit={t("张", "images")}
          save={(text) => update({ floatingMaxResults: clampResultLimit(text) })}
        />
      </Row>
      <Row
        title={t("悬浮按钮", "Floating actions")}
        note={t("已移到“悬浮按钮”页面，可配置顺序和最多 6 个功能。", "Configure the order and up to six actions on the Action Buttons page.")}
      >
        <button type="button" className="preferences-button" onClick={() => page.showSection("zones")}>
          {t("配置按钮", "Configure actions")}
        </button>
      </Row>
      <WatermarkFontRow page={page} />
      <Row title={t("字号 / 密度 / 方向", "Size / density / angle")}>
        <span className="preferences-inline">
          {wmNumber("fontScale", t("字号", "Size"), 0.5, 30, 0.5)}
          {wmNumber("density", t("密度", "Density"), 1, 100)}
          {wmNumber("rotation", t("方向", "Angle"), -180, 180)}
        </span>
      </Row>
      <Row title={t("颜色 / 透明度", "Colour / opacity")}>
        <span className="preferences-inline">
          <input type="color" aria-label={t("颜色", "Colour")} value={wm.color} onChange={(e) => setWatermark({ color: e.target.value })} />
          {wmNumber("opacity", t("透明度", "Opacity"), 1, 100)}
        </span>
      </Row>
      <Row title={t("自动隐藏", "Auto hide")}>
        <Switch checked={settings.autoHideResults} label={t("自动隐藏", "Auto hide")} onChange={(autoHideResults) => update({ autoHideResults })} />
      </Row>
      <Row title={t("结果保留时间", "Dismiss result after")}>
        <NumberField
          label={t("结果保留时间", "Dismiss result after")}
          value={settings.autoHideSeconds}
          min={1}
          max={300}
          unit={t("秒", "seconds")}
          save={(text) => update({ autoHideSeconds: clampAutoHideSeconds(text) })}
        />
      </Row>
      <LivePreview settings={settings} t={t} />
    </Block>
  );
}
