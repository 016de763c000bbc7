// The workspace's right-hand panel: presets, quick modes, format, quality, target size,
// scale, exact size, the advanced section with the watermark, and the export location.
// Every control writes one field of a new settings object.
import { useRef, useState, type ReactNode } from "react";
import { NamedIcon } from "../../velmora-template/named-icon";
import {
  defaultCompressionSettings,
  type CompressionPreset,
  type CompressionSettings,
  type WatermarkSettings,
} from "../compression-settings";
import { computeOutputSize, formatScale, modeForQuality } from "../output-names";
import type { QueueItem } from "../queue-item";
import type { ExportMode, ExportSettings } from "../workspace/export-settings";
import type { WatermarkFonts } from "./fonts";
import {
  customTargetValue,
  exactSizeScale,
  halveScale,
  isVectorCase,
  keepFormatLabel,
  maxTargetKb,
  quickModePreset,
  quickModes,
  fitLabel,
} from "./panel-logic";
import { SavePresetDialog } from "./SavePresetDialog";

type T = (zh: string, en: string) => string;

export interface SettingsPanelProps {
  settings: CompressionSettings;
  onSettings: (next: CompressionSettings) => void;
  item: QueueItem | undefined;
  presets: readonly CompressionPreset[];
  activePresetId: string;
  fontList: readonly string[];
  exportSettings: ExportSettings;
  pickText: T;
  onApplyPreset: (preset: CompressionPreset) => void;
  onSavePreset: (name: string) => boolean;
  onDeletePreset: () => void;
  onExportMode: (mode: ExportMode) => void;
  onExportSuffix: (suffix: string) => void;
  onChooseExportFolder: () => void;
  fonts: WatermarkFonts;
  onWatermarkImage: (file: File) => void;
  footer: ReactNode;
}

export const fontFileAccept = ".ttf,.otf,.woff,.woff2,font/ttf,font/otf,font/woff,font/woff2";
export const watermarkImageAccept = "image/png,image/jpeg,image/webp,.png,.jpg,.jpeg,.webp";

const presetLabel = (p: CompressionPreset, t: T, fit = false) => {
  if (p.custom) return `${t("自定义", "Custom")} · ${fit ? fitLabel(p.name) : p.name}`;
  switch (p.id) {
    case "lossless":
      return t("无损优先", "Lossless");
    case "balanced":
      return t("智能平衡", "Smart balance");
    case "small":
      return t("更小体积", "Smaller files");
  }
  return p.name;
};

function ArrowDown() {
  return (
    <svg viewBox="0 0 24 24" width={16} height={16} fill="none" stroke="currentColor" strokeWidth={2} strokeLinecap="round" aria-hidden="true">
      <path d="M12 5v14M6 13l6 6 6-6" />
    </svg>
  );
}

function Row({ label, readout, children, htmlFor }: { label: string; readout?: ReactNode; children: ReactNode; htmlFor?: string }) {
  return (
    <div className="settings-row">
      <div className="settings-row-head">
        <label htmlFor={htmlFor}>{label}</label>
        {readout !== undefined && <span className="settings-readout">{readout}</span>}
      </div>
      {children}
    </div>
  );
}

function Slider(props: {
  label: string;
  min: number;
  max: number;
  step?: number;
  value: number;
  disabled?: boolean;
  onValue: (v: number) => void;
}) {
  return (
    <input
      type="range"
      aria-label={props.label}
      min={props.min}
      max={props.max}
      step={props.step ?? 1}
      value={props.value}
      disabled={props.disabled}
      onChange={(e) => props.onValue(Number(e.target.value))}
    />
  );
}

// A number field showing a computed value; while focused it keeps what is typed.
function ExactField(props: { label: string; value: number | undefined; max: number | undefined; onText: (text: string) => void }) {
  const [draft, setDraft] = useState<string | null>(null);
  const disabled = props.value === undefined;
  return (
    <input
      type="number"
      aria-label={props.label}
      min={1}
      max={props.max}
      disabled={disabled}
      value={draft ?? (props.value === undefined ? "" : String(props.value))}
      onFocus={(e) => {
        setDraft(e.target.value);
        e.target.select();
      }}
      onBlur={() => setDraft(null)}
      onChange={(e) => {
        setDraft(e.target.value);
        props.onText(e.target.value);
      }}
    />
  );
}

// A chooser that empties itself after each use, so the same file can be chosen again.
function useFileChooser(onFile: (file: File) => void) {
  const ref = useRef<HTMLInputElement>(null);
  const input = (accept: string) => (
    <input
      ref={ref}
      type="file"
      accept={accept}
      hidden
      onChange={(e) => {
        const file = e.target.files?.[0];
        e.target.value = "";
        if (file) onFile(file);
      }}
    />
  );
  return { input, open: () => ref.current?.click() };
}

export function SettingsPanel(p: SettingsPanelProps) {
  const t = p.pickText;
  const s = p.settings;
  const wm = s.watermark;
  const [dialog, setDialog] = useState(false);
  const vector = isVectorCase(p.item, s);
  const put = (patch: Partial<CompressionSettings>) => p.onSettings({ ...s, ...patch });
  const putWm = (patch: Partial<WatermarkSettings>) => put({ watermark: { ...wm, ...patch } });
  const active = p.presets.find((x) => x.id === p.activePresetId);
  const output = p.item ? computeOutputSize(p.item, s) : undefined;
  const fontChooser = useFileChooser((file) => void p.fonts.importFontFile(file));
  const imageChooser = useFileChooser(p.onWatermarkImage);
  const na = t("不适用", "N/A");
  const apng = p.item?.outputType === "image/png" && p.item.animated && s.targetSizeKb > 0;

  const summary = [
    s.resize ? t("像素上限", "Size cap") : null,
    wm.enabled ? t("水印", "Watermark") : null,
  ].filter(Boolean);

  return (
    <div className="settings-body">
      <div className="settings-scroll">
        <div className="settings-heading">
          <h2>{t("压缩参数", "Compression")}</h2>
          <button type="button" className="settings-link" onClick={() => p.onSettings(defaultCompressionSettings())}>
            {t("重置", "Reset")}
          </button>
        </div>

        <div className="settings-presets">
          <select
            aria-label={t("压缩预设", "Compression preset")}
            // A long preset name may not fit the select: the tooltip shows it whole.
            title={active ? presetLabel(active, t) : t("当前参数", "Current")}
            value={p.activePresetId}
            disabled={vector}
            onChange={(e) => {
              const preset = p.presets.find((x) => x.id === e.target.value);
              if (preset) p.onApplyPreset(preset);
            }}
          >
            <option value="current">{t("当前参数", "Current")}</option>
            {p.presets.map((x) => (
              <option key={x.id} value={x.id}>
                {presetLabel(x, t, true)}
              </option>
            ))}
          </select>
          <button type="button" title={t("保存当前参数为预设", "Save current settings as a preset")} onClick={() => setDialog(true)}>
            ＋ {t("保存", "Save")}
          </button>
          {active?.custom === true && (
            <button type="button" title={t("删除当前预设", "Delete current preset")} onClick={p.onDeletePreset}>
              {t("删除", "Delete")}
            </button>
          )}
        </div>

        <div className="settings-row">
          <div className="settings-row-head">
            <span>{vector ? t("SVG 矢量优化", "SVG vector optimisation") : t("快速方案", "Quick modes")}</span>
          </div>
          {vector && (
            <div className="settings-vector">
              <small>{t("保留矢量，仅清理冗余代码。", "Vector paths are preserved.")}</small>
              <button type="button" onClick={() => put({ format: "image/webp" })}>
                {t("转为 WebP", "Convert to WebP")}
              </button>
            </div>
          )}
          <div className="settings-quick">
            {quickModes.map((q) => (
              <button
                key={q.mode}
                type="button"
                disabled={vector}
                aria-pressed={!vector && s.mode === q.mode}
                onClick={() => p.onApplyPreset(quickModePreset(q.mode, s))}
              >
                {q.icon === "arrow-down" ? <ArrowDown /> : <NamedIcon name={q.icon} width={16} height={16} />}
                <span>{t(q.zh, q.en)}</span>
              </button>
            ))}
          </div>
        </div>

        <Row label={t("输出格式", "Output format")} htmlFor="settings-format">
          <select id="settings-format" value={s.format} onChange={(e) => put({ format: e.target.value })}>
            <option value="keep">{keepFormatLabel(p.item, s, t)}</option>
            <option value="image/jpeg">JPG</option>
            <option value="image/png">PNG</option>
            <option value="image/webp">WebP</option>
          </select>
        </Row>

        <Row label={t("画质", "Quality")} readout={vector ? na : `${s.quality}%`}>
          <Slider
            label={t("画质", "Quality")}
            min={1}
            max={100}
            value={s.quality}
            disabled={vector}
            onValue={(quality) => put({ quality, mode: modeForQuality(quality) })}
          />
        </Row>

        <Row label={t("目标体积（KB）", "Target size (KB)")} readout={vector ? na : undefined}>
          <div className="settings-chips">
            {[0, 200, 100, 50].map((kb) => (
              <button
                key={kb}
                type="button"
                disabled={vector}
                aria-pressed={s.targetSizeKb === kb}
                aria-label={kb === 0 ? t("不限", "No limit") : `${kb} KB`}
                onClick={() => put({ targetSizeKb: kb })}
              >
                {kb === 0 ? t("不限", "∞") : kb}
              </button>
            ))}
          </div>
          <div className="settings-inline">
            <input
              type="number"
              aria-label={t("自定义上限", "Custom limit")}
              min={1}
              max={maxTargetKb}
              step={1}
              placeholder="—"
              value={s.targetSizeKb > 0 ? s.targetSizeKb : ""}
              onChange={(e) => put({ targetSizeKb: customTargetValue(e.target.value) })}
            />
            <span>KB</span>
          </div>
          {apng && <small className="settings-hint">{t("保留所有帧，必要时缩小尺寸。", "Keeps all frames; may reduce dimensions.")}</small>}
        </Row>

        <Row label={t("等比例尺寸", "Scale")} readout={formatScale(s.scale)}>
          <Slider label={t("等比例尺寸", "Scale")} min={0.1} max={100} step={0.1} value={s.scale} onValue={(scale) => put({ scale })} />
          <div className="settings-chips">
            {[100, 50, 25, 10].map((v) => (
              <button key={v} type="button" aria-pressed={s.scale === v} onClick={() => put({ scale: v })}>
                {v}%
              </button>
            ))}
            <button type="button" title={t("将当前比例减半", "Halve the current scale")} onClick={() => put({ scale: halveScale(s.scale) })}>
              {t("减半", "Half")}
            </button>
          </div>
        </Row>

        <div className="settings-exact">
          <label>
            <span>{t("宽度", "Width")}</span>
            <ExactField
              label={t("输出宽度", "Output width")}
              value={output?.width}
              max={p.item?.width}
              onText={(text) => {
                const next = p.item && exactSizeScale(text, p.item.width);
                if (next) put(next);
              }}
            />
            <span>px</span>
          </label>
          <span className="settings-exact-link" title={t("保持原始宽高比", "Keeps the original aspect ratio")}>
            ⌁
          </span>
          <label>
            <span>{t("高度", "Height")}</span>
            <ExactField
              label={t("输出高度", "Output height")}
              value={output?.height}
              max={p.item?.height}
              onText={(text) => {
                const next = p.item && exactSizeScale(text, p.item.height);
                if (next) put(next);
              }}
            />
            <span>px</span>
          </label>
        </div>

        <details className="settings-advanced">
          <summary>
            {t("高级选项", "Advanced")}
            {summary.length > 0 && <small> {summary.join(" · ")}</small>}
          </summary>
          <label className="settings-switch">
            <input type="checkbox" role="switch" checked={s.resize} onChange={(e) => put({ resize: e.target.checked })} />
            <span>{t("批量像素上限", "Batch pixel limit")}</span>
          </label>
          {s.resize && (
            <div className="settings-inline">
              <label>
                <span>{t("最大宽度", "Max width")}</span>
                <input type="number" min={1} value={s.width} onChange={(e) => put({ width: Number(e.target.value) })} />
              </label>
              <button
                type="button"
                title={t("锁定宽高比", "Lock aspect ratio")}
                aria-label={t("锁定宽高比", "Lock aspect ratio")}
                aria-pressed={s.lockRatio}
                onClick={() => put({ lockRatio: !s.lockRatio })}
              >
                ↕
              </button>
              <label>
                <span>{t("最大高度", "Max height")}</span>
                <input type="number" min={1} value={s.height} onChange={(e) => put({ height: Number(e.target.value) })} />
              </label>
            </div>
          )}
          <label className="settings-switch">
            <input type="checkbox" role="switch" checked={wm.enabled} onChange={(e) => putWm({ enabled: e.target.checked })} />
            <span>{t("水印", "Watermark")}</span>
          </label>
          {wm.enabled && (
            <WatermarkControls
              wm={wm}
              putWm={putWm}
              t={t}
              fontList={p.fontList}
              fonts={p.fonts}
              openFontFile={fontChooser.open}
              openImage={imageChooser.open}
            />
          )}
          <label className="settings-check" title={t("删除位置、相机与拍摄信息", "Remove location, camera and capture details")}>
            <input type="checkbox" checked={s.stripMetadata} onChange={(e) => put({ stripMetadata: e.target.checked })} />
            <span>{t("移除隐私元数据", "Strip private metadata")}</span>
          </label>
        </details>
        {fontChooser.input(fontFileAccept)}
        {imageChooser.input(watermarkImageAccept)}

        <Row label={t("导出位置", "Export location")} htmlFor="settings-export">
          <select
            id="settings-export"
            value={p.exportSettings.exportMode}
            onChange={(e) => p.onExportMode(e.target.value as ExportMode)}
          >
            <option value="overwrite">{t("覆盖源文件", "Replace original")}</option>
            <option value="same-folder">{t("原文件夹重命名", "Rename in original folder")}</option>
            <option value="fixed-folder">{t("固定文件夹", "Fixed folder")}</option>
          </select>
          {p.exportSettings.exportMode !== "overwrite" && (
            <label className="settings-inline">
              <span>{t("文件名后缀", "Filename suffix")}</span>
              <input
                type="text"
                placeholder="-quorvex"
                value={p.exportSettings.exportSuffix}
                onChange={(e) => p.onExportSuffix(e.target.value)}
              />
            </label>
          )}
          {p.exportSettings.exportMode === "fixed-folder" && (
            <button type="button" className="settings-folder" onClick={p.onChooseExportFolder}>
              <span aria-hidden="true">⌑</span>
              <span className="settings-folder-path">{p.exportSettings.exportFolder || t("选择固定文件夹", "Choose fixed folder")}</span>
              <b>{t("选择", "Choose")}</b>
            </button>
          )}
          {p.exportSettings.exportMode === "overwrite" && (
            <small className="settings-warning">
              {t("覆盖不可撤销。须保留原格式，并用「添加图片」导入。", "Cannot be undone. Keep the original format and import with Add images.")}
            </small>
          )}
        </Row>
      </div>
      {p.footer}
      {dialog && <SavePresetDialog pickText={t} onSave={p.onSavePreset} onClose={() => setDialog(false)} />}
    </div>
  );
}

function WatermarkControls({
  wm,
  putWm,
  t,
  fontList,
  fonts,
  openFontFile,
  openImage,
}: {
  wm: WatermarkSettings;
  putWm: (patch: Partial<WatermarkSettings>) => void;
  t: T;
  fontList: readonly string[];
  fonts: WatermarkFonts;
  openFontFile: () => void;
  openImage: () => void;
}) {
  const kinds: [WatermarkSettings["kind"], string, string][] = [
    ["text", "文字", "Text"],
    ["image", "图片", "Image"],
    ["blind", "盲水印", "Blind"],
  ];
  const families = fontList.includes(wm.fontFamily) ? fontList : [...fontList, wm.fontFamily];
  return (
    <div className="settings-watermark">
      <div className="settings-segments" role="group" aria-label={t("水印类型", "Watermark type")}>
        {kinds.map(([kind, zh, en]) => (
          <button key={kind} type="button" aria-pressed={wm.kind === kind} onClick={() => putWm({ kind })}>
            {t(zh, en)}
          </button>
        ))}
      </div>
      {wm.kind === "text" && (
        <>
          <input
            type="text"
            aria-label={t("水印文字", "Watermark text")}
            placeholder={t("输入水印文字", "Enter watermark text")}
            value={wm.text}
            onChange={(e) => putWm({ text: e.target.value })}
          />
          <select
            aria-label={t("水印字体", "Watermark font")}
            value={wm.fontFamily}
            onChange={(e) => void fonts.selectWatermarkFont(e.target.value, false)}
          >
            {families.map((family) => (
              <option key={family} value={family} style={{ fontFamily: `"${family.replace(/["\\]/g, "\\$&")}"` }}>
                {family}
              </option>
            ))}
          </select>
          <div className="settings-chips">
            <button type="button" onClick={() => void fonts.loadSystemFonts(false)}>
              {t("系统字体", "System fonts")}
            </button>
            <button type="button" onClick={openFontFile}>
              {t("导入字体", "Import font")}
            </button>
          </div>
          <Row label={t("字号", "Font size")} readout={`${wm.fontScale.toFixed(1)}%`}>
            <Slider label={t("字号", "Font size")} min={1} max={20} step={0.5} value={wm.fontScale} onValue={(fontScale) => putWm({ fontScale })} />
          </Row>
        </>
      )}
      {wm.kind === "image" && (
        <>
          <button type="button" className="settings-picker" onClick={openImage}>
            {wm.imageDataUrl ? <img src={wm.imageDataUrl} alt="" /> : <span aria-hidden="true">＋</span>}
            <span className="settings-picker-text">
              <b>{wm.imageName || t("选择 PNG、JPG 或 WebP 图片", "Choose a PNG, JPG, or WebP image")}</b>
              <small>{wm.imageDataUrl ? t("点击替换图片", "Click to replace") : t("透明 PNG 可保留透明区域", "Transparent PNGs keep their alpha")}</small>
            </span>
          </button>
          <Row label={t("图片尺寸", "Image size")} readout={`${wm.imageScale}%`}>
            <Slider label={t("图片尺寸", "Image size")} min={2} max={60} value={wm.imageScale} onValue={(imageScale) => putWm({ imageScale })} />
          </Row>
        </>
      )}
      {wm.kind === "blind" && (
        <>
          <input
            type="text"
            aria-label={t("盲水印内容", "Blind watermark payload")}
            placeholder={t("输入版权信息或识别码", "Enter copyright text or an identifier")}
            value={wm.text}
            onChange={(e) => putWm({ text: e.target.value })}
          />
          <Row label={t("嵌入强度", "Embedding strength")} readout={String(wm.blindStrength)}>
            <Slider label={t("嵌入强度", "Embedding strength")} min={1} max={8} value={wm.blindStrength} onValue={(blindStrength) => putWm({ blindStrength })} />
          </Row>
          <small className="settings-hint">{t("压缩、裁剪或截图可能影响读取。", "Compression or cropping may affect recovery.")}</small>
        </>
      )}
      {wm.kind !== "blind" && (
        <>
          <div className="settings-segments" role="group" aria-label={t("水印铺设方式", "Watermark layout")}>
            <button type="button" aria-pressed={wm.layout === "tile"} onClick={() => putWm({ layout: "tile" })}>
              {t("全屏重复", "Tile")}
            </button>
            <button type="button" aria-pressed={wm.layout === "single"} onClick={() => putWm({ layout: "single" })}>
              {t("单点定位", "Position")}
            </button>
          </div>
          <Row label={t("方向", "Angle")} readout={`${wm.rotation}°`}>
            <Slider label={t("方向", "Angle")} min={-180} max={180} value={wm.rotation} onValue={(rotation) => putWm({ rotation })} />
          </Row>
          {wm.layout === "tile" ? (
            <Row label={t("铺设密度（越低越稀疏）", "Tile density (lower is sparser)")} readout={`${wm.density}%`}>
              <Slider label={t("铺设密度（越低越稀疏）", "Tile density (lower is sparser)")} min={0} max={100} value={wm.density} onValue={(density) => putWm({ density })} />
            </Row>
          ) : (
            <>
              <Row label={t("水平位置", "Horizontal position")} readout={`${wm.positionX}%`}>
                <Slider label={t("水平位置", "Horizontal position")} min={0} max={100} value={wm.positionX} onValue={(positionX) => putWm({ positionX })} />
              </Row>
              <Row label={t("垂直位置", "Vertical position")} readout={`${wm.positionY}%`}>
                <Slider label={t("垂直位置", "Vertical position")} min={0} max={100} value={wm.positionY} onValue={(positionY) => putWm({ positionY })} />
              </Row>
            </>
          )}
          {wm.kind === "text" && (
            <label className="settings-inline">
              <span>{t("文字色", "Text color")}</span>
              <input type="color" value={wm.color} onChange={(e) => putWm({ color: e.target.value })} />
            </label>
          )}
          <Row label={t("透明度", "Opacity")} readout={`${wm.opacity}%`}>
            <Slider label={t("透明度", "Opacity")} min={1} max={100} value={wm.opacity} onValue={(opacity) => putWm({ opacity })} />
          </Row>
          {wm.kind === "text" && (
            <>
              <label className="settings-check">
                <input type="checkbox" checked={wm.shadow} onChange={(e) => putWm({ shadow: e.target.checked })} />
                <span>{t("阴影", "Shadow")}</span>
              </label>
              {wm.shadow && (
                <>
                  <input
                    type="color"
                    aria-label={t("阴影颜色", "Shadow color")}
                    value={wm.shadowColor}
                    onChange={(e) => putWm({ shadowColor: e.target.value })}
                  />
                  <Row label={t("模糊", "Blur")} readout={`${wm.shadowBlur}px`}>
                    <Slider label={t("模糊", "Blur")} min={0} max={40} value={wm.shadowBlur} onValue={(shadowBlur) => putWm({ shadowBlur })} />
                  </Row>
                </>
              )}
            </>
          )}
        </>
      )}
    </div>
  );
}
