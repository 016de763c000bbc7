// The settings sections of the preferences page. Every control writes its field at once;
// the page holds what must outlive a section switch (status texts, the font list, the
// workbench record) and hands it down.
import { type ReactNode, useId, useRef, useState } from "react";

import { InterfaceTypographyControls } from "../liquid-glass-theme/liquid-glass-theme";
import { clampFloatingCornerRadius, type ColorTheme, type DesktopSettings, type QuickPreset } from "../tarvo-store/tarvo-store";
import { BatchPerformancePanel, ClipboardSourceControls, NamedIcon } from "../velmora-template/velmora-template";
import { cardActions, type CardActionId } from "./card-actions";
import { errorText } from "./floating-logic";
import type { PreferencesPageContext } from "./preferences-extras";
import {
  appendAction,
  clampAutoHideSeconds,
  clampBatchThreshold,
  clampCleanupAmount,
  clampResultLimit,
  clampTargetSizeKb,
  fontFileAccept,
  maxActions,
  moveActionEarlier,
  moveActionLater,
  removeAction,
  type SectionId,
  watermarkFontChoices,
  type WorkbenchPreferences,
} from "./preferences-logic";
import { type CardBridge, ResultCard } from "./result-card";
import type { FloatingResultItem } from "./result-list";
import type { SystemFontEntry } from "./watermark-font";

type T = (zh: string, en: string) => string;

export interface PageState extends PreferencesPageContext {
  t: T;
  launchNote: string;
  changeLaunchAtLogin: (enabled: boolean) => Promise<void>;
  paused: boolean;
  changePaused: (paused: boolean) => Promise<void>;
  fonts: SystemFontEntry[];
  fontStatus: string;
  scanFonts: () => Promise<void>;
  chooseFont: (family: string) => Promise<void>;
  importFont: (file: File) => Promise<void>;
  cleanupStatus: string;
  cleanNow: () => Promise<void>;
  workbench: WorkbenchPreferences;
  changeWorkbench: (changes: Partial<WorkbenchPreferences>) => void;
  showSection: (id: SectionId) => void;
}

// Layout pieces, shared by the extension sections through their class names.
export function Block({ title, note, children }: { title: string; note?: string; children: ReactNode }) {
  return (
    <section className="preferences-block">
      <header className="preferences-block-header">
        <h2 className="preferences-block-title">{title}</h2>
        {note && <p className="preferences-block-note">{note}</p>}
      </header>
      <div className="preferences-rows">{children}</div>
    </section>
  );
}

export function Row({ title, note, children }: { title: string; note?: ReactNode; children?: ReactNode }) {
  return (
    <div className="preferences-row">
      <div className="preferences-row-text">
        <span className="preferences-row-title">{title}</span>
        {note ? <span className="preferences-row-note">{note}</span> : null}
      </div>
      {children !== undefined && <div className="preferences-row-control">{children}</div>}
    </div>
  );
}

export function Switch({ checked, label, onChange, disabled }: { checked: boolean; label: string; onChange: (on: boolean) => void; disabled?: boolean }) {
  return (
    <button
      type="button"
      role="switch"
      className="panel-switch"
      aria-checked={checked}
      aria-label={label}
      disabled={disabled}
      onClick={() => onChange(!checked)}
    >
      <span className="panel-switch-knob" />
    </button>
  );
}

// A number field that keeps what is being typed while it has focus, and saves each edit
// through `save` (which holds the value in range); it shows the saved value again on blur.
function NumberField(props: {
  value: number;
  label: string;
  min?: number;
  max?: number;
  step?: number;
  unit?: string;
  save: (text: string) => void;
}) {
  const [draft, setDraft] = useState<string | null>(null);
  return (
    <span className="preferences-number">
      <input
        type="number"
        aria-label={props.label}
        min={props.min}
        max={props.max}
        step={props.step}
        value={draft ?? String(props.value)}
        onChange={(e) => {
          setDraft(e.target.value);
          props.save(e.target.value);
        }}
        onBlur={() => setDraft(null)}
      />
      {props.unit && <span className="preferences-unit">{props.unit}</span>}
    </span>
  );
}

function Select<V extends string>(props: { value: V; label: string; options: readonly (readonly [V, string])[]; onChange: (v: V) => void; disabled?: boolean }) {
  return (
    <select
      className="preferences-select"
      aria-label={props.label}
      value={props.value}
      disabled={props.disabled}
      onChange={(e) => props.onChange(e.target.value as V)}
    >
      {props.options.map(([value, text]) => (
        <option key={value} value={value}>
          {text}
        </option>
      ))}
    </select>
  );
}

function TextField(props: { value: string; label: string; placeholder?: string; onChange: (text: string) => void }) {
  return (
    <input
      type="text"
      className="preferences-text"
      aria-label={props.label}
      value={props.value}
      placeholder={props.placeholder}
      onChange={(e) => props.onChange(e.target.value)}
    />
  );
}

// A button that asks for a folder; its failure shows beside it.
function FolderButton({ page, folder, onChosen }: { page: PageState; folder: string; onChosen: (folder: string) => void }) {
  const { api, t } = page;
  const [error, setError] = useState("");
  const choose = async () => {
    try {
      const answer = await api.selectFolder("export");
      setError("");
      if (typeof answer === "string" && answer !== "") onChosen(answer);
    } catch (e) {
      setError(errorText(e));
    }
  };
  return (
    <span className="preferences-folder">
      <button type="button" className="preferences-button preferences-folder-button" title={folder || undefined} onClick={() => void choose()}>
        {folder || t("选择文件夹…", "Choose folder…")}
      </button>
      {error && <span className="preferences-row-note" role="alert">{error}</span>}
    </span>
  );
}

const variables = "{name} {suffix} {date} {time} {datetime} {size} {width} {height} {ext}";

function GeneralSection({ page }: { page: PageState }) {
  const { settings, update, t, language, api } = page;
  const swatches: readonly (readonly [ColorTheme, string])[] = [
    ["white", t("纯白", "Pure white")],
    ["graphite", t("石墨蓝", "Graphite")],
    ["mist", t("雾蓝", "Mist blue")],
    ["violet", t("紫晶", "Violet")],
    ["green", t("经典绿", "Classic green")],
  ];
  return (
    <>
      <Block
        title={t("外观与配色", "Appearance & colours")}
        note={t("选择后会立即同步到主窗口、设置和悬浮结果", "Changes apply immediately to the main window, preferences and floating results")}
      >
        <Row title={t("语言", "Language")}>
          <span className="preferences-choices">
            {(["zh", "en"] as const).map((value) => (
              <button
                key={value}
                type="button"
                className="preferences-choice"
                aria-pressed={language === value}
                onClick={() => update({ language: value })}
              >
                {value === "zh" ? "中文" : "English"}
              </button>
            ))}
          </span>
        </Row>
        <Row title={t("外观", "Appearance")}>
          <Select
            label={t("外观", "Appearance")}
            value={settings.appearance}
            options={[
              ["system", t("跟随系统", "System")],
              ["light", t("浅色", "Light")],
              ["dark", t("深色", "Dark")],
            ]}
            onChange={(appearance) => update({ appearance })}
          />
        </Row>
        <Row title={t("界面配色", "Colour theme")} note={t("选择一套你看着舒服的主色调", "Choose the colour palette you prefer")}>
          <span className="preferences-swatches">
            {swatches.map(([value, name]) => (
              <button
                key={value}
                type="button"
                className="preferences-swatch"
                data-swatch={value}
                aria-pressed={settings.colorTheme === value}
                title={name}
                onClick={() => update({ colorTheme: value })}
              >
                <span className="preferences-swatch-dot" />
                <span>{name}</span>
              </button>
            ))}
          </span>
        </Row>
        <div className="preferences-panel-slot">
          <InterfaceTypographyControls language={language} bridge={api} />
        </div>
        <Row title={t("登录时启动", "Launch at login")} note={page.launchNote}>
          <Switch checked={settings.launchAtLogin} label={t("登录时启动", "Launch at login")} onChange={(on) => void page.changeLaunchAtLogin(on)} />
        </Row>
        <Row
          title={t("临时关闭剪贴板检测", "Temporarily disable clipboard monitoring")}
          note={t(
            "仅暂停剪贴板自动检测，文件夹监测和手动处理照常；重启后恢复",
            "Pauses clipboard detection only; folder monitoring and manual actions continue. Resets after restarting.",
          )}
        >
          <Switch
            checked={page.paused}
            label={t("临时关闭剪贴板检测", "Temporarily disable clipboard monitoring")}
            onChange={(on) => void page.changePaused(on)}
          />
        </Row>
        <Row
          title={t("在任务栏 / Dock 显示", "Show in taskbar / Dock")}
          note={
            settings.showInTaskbarDock
              ? t("主窗口失焦后保持显示，可从任务栏或 Dock 随时切换回来", "Keep the main window available from the taskbar or Dock when it loses focus")
              : t("不占用任务栏或 Dock，主窗口失焦后隐藏到托盘或菜单栏", "Hide the main window to the tray or menu bar when it loses focus")
          }
        >
          <Switch
            checked={settings.showInTaskbarDock}
            label={t("在任务栏 / Dock 显示", "Show in taskbar / Dock")}
            onChange={(showInTaskbarDock) => update({ showInTaskbarDock })}
          />
        </Row>
      </Block>
      <Block title={t("优化", "Optimisation")}>
        <Row title={t("移除 EXIF 元数据", "Strip EXIF metadata")} note={t("移除位置、相机、日期等可识别信息", "Remove location, camera, date and other identifiable metadata")}>
          <Switch
            checked={settings.stripMetadata}
            label={t("移除 EXIF 元数据", "Strip EXIF metadata")}
            onChange={(on) => update((s) => ({ stripMetadata: on, preset: { ...s.preset, stripMetadata: on } }))}
          />
        </Row>
        <Row title={t("保留色彩配置", "Preserve colour profile")} note={t("转换格式时尽量保持视觉颜色一致", "Keep visual colours consistent across conversions")}>
          <Switch checked={settings.preserveColorProfile} label={t("保留色彩配置", "Preserve colour profile")} onChange={(preserveColorProfile) => update({ preserveColorProfile })} />
        </Row>
        <Row title={t("避免优化后变大", "Never make files larger")}>
          <Switch
            checked={settings.preset.preventLarger}
            label={t("避免优化后变大", "Never make files larger")}
            onChange={(on) => update((s) => ({ preset: { ...s.preset, preventLarger: on } }))}
          />
        </Row>
      </Block>
    </>
  );
}

function WorkbenchSection({ page }: { page: PageState }) {
  const { t, workbench, changeWorkbench } = page;
  const overwrite = workbench.exportMode === "overwrite";
  return (
    <Block
      title={t("工作台导出与文件", "Workbench export and files")}
      note={t(
        "只控制主窗口工作台的“导出”按钮，不影响悬浮窗和文件夹监测",
        "Controls the main workbench Export button only; floating results and folder watch use their own rules",
      )}
    >
      <Row title={t("导出位置", "Export location")}>
        <Select
          label={t("导出位置", "Export location")}
          value={workbench.exportMode}
          options={[
            ["same-folder", t("原文件夹重命名", "Rename in original folder")],
            ["fixed-folder", t("固定文件夹", "Fixed folder")],
            ["overwrite", t("覆盖源文件", "Replace original")],
          ]}
          onChange={(exportMode) => changeWorkbench({ exportMode })}
        />
      </Row>
      {!overwrite && (
        <Row title={t("文件名后缀", "Filename suffix")}>
          <TextField label={t("文件名后缀", "Filename suffix")} value={workbench.exportSuffix} placeholder="-quorvex" onChange={(exportSuffix) => changeWorkbench({ exportSuffix })} />
        </Row>
      )}
      {!overwrite && (
        <Row title={t("重命名模板", "Rename template")} note={t(`支持 ${variables}`, `Supports ${variables}`)}>
          <TextField label={t("重命名模板", "Rename template")} value={workbench.renameTemplate} onChange={(renameTemplate) => changeWorkbench({ renameTemplate })} />
        </Row>
      )}
      {workbench.exportMode === "fixed-folder" && (
        <Row title={t("固定输出文件夹", "Fixed output folder")}>
          <FolderButton page={page} folder={workbench.exportFolder} onChosen={(exportFolder) => changeWorkbench({ exportFolder, exportMode: "fixed-folder" })} />
        </Row>
      )}
      {overwrite && (
        <Row title={t("覆盖前再次确认", "Confirm before replacing")} note={t("覆盖操作无法撤销", "Replacing a file cannot be undone")}>
          <Switch
            checked={workbench.confirmOverwrite}
            label={t("覆盖前再次确认", "Confirm before replacing")}
            onChange={(confirmOverwrite) => changeWorkbench({ confirmOverwrite })}
          />
        </Row>
      )}
    </Block>
  );
}

function ImagesSection({ page }: { page: PageState }) {
  const { settings, update, t, language, api } = page;
  const preset = settings.preset;
  const auto = preset.mode === "auto";
  const setPreset = (change: Partial<QuickPreset>) => update((s) => ({ preset: { ...s.preset, ...change } }));
  const slider = (field: "quality" | "scale", title: string, autoNote: string) => (
    <Row title={title} note={auto ? autoNote : `${preset[field]}%`}>
      <input
        type="range"
        className="preferences-range"
        aria-label={title}
        min={5}
        max={100}
        value={preset[field]}
        disabled={auto}
        onChange={(e) => setPreset({ mode: "manual", [field]: Number(e.target.value) })}
      />
    </Row>
  );
  return (
    <>
      <Block title={t("工作台性能", "Workbench performance")}>
        <div className="preferences-panel-slot">
          <BatchPerformancePanel language={language} readMemory={() => api.getSystemMemory()} />
        </div>
      </Block>
      <Block title={t("图片优化规则", "Image optimisation rules")}>
        <Row
          title={t("智能压缩", "Smart compression")}
          note={t(
            "静态图实测 JPEG、WebP、PNG 并选择收益最好的格式。动图默认争取压到 500 KB，可降低画质、等比缩小和抽帧，保持播放时长；下方体积上限优先生效",
            "Static images measure JPEG, WebP and PNG. Animations aim for 500 KB using lower quality, proportional resizing and frame thinning while preserving duration; the size limit below takes priority",
          )}
        >
          <Switch checked={auto} label={t("智能压缩", "Smart compression")} onChange={(on) => setPreset({ mode: on ? "auto" : "manual" })} />
        </Row>
        {slider("quality", t("压缩质量", "Compression quality"), t("自动", "Automatic"))}
        {slider("scale", t("缩放", "Downscale"), "100%")}
        <Row title={t("输出格式", "Output format")}>
          <Select
            label={t("输出格式", "Output format")}
            value={auto ? "keep" : preset.format}
            disabled={auto}
            options={[
              ["keep", auto ? t("自动择优（JPEG / WebP / PNG）", "Auto-select (JPEG / WebP / PNG)") : t("保持原格式", "Keep original format")],
              ["jpeg", "JPEG"],
              ["webp", "WebP"],
              ["png", "PNG"],
            ]}
            onChange={(format) => setPreset({ format })}
          />
        </Row>
        <Row
          title={t("目标文件大小", "Target file size")}
          note={t(
            "设为 0 时静态图不限，智能动图默认目标 500 KB；可手动指定上限，动图会适当缩小和抽帧",
            "0 leaves static images unlimited; smart animations target 500 KB. A custom limit overrides this and can resize and thin animation frames",
          )}
        >
          <NumberField
            label={t("目标文件大小", "Target file size")}
            value={preset.targetSizeKb}
            min={0}
            max={102400}
            unit=" KB"
            save={(text) => setPreset({ targetSizeKb: clampTargetSizeKb(text) })}
          />
        </Row>
      </Block>
    </>
  );
}

function FilesSection({ page }: { page: PageState }) {
  const { settings, update, t } = page;
  const fixed = settings.filePlacement === "fixed-folder";
  return (
    <Block
      title={t("悬浮窗文件保存", "Floating window file saving")}
      note={t("只控制剪贴板、拖放区和悬浮结果生成的文件", "Controls files created by clipboard, drop zone and floating results only")}
    >
      <Row title={t("优化文件位置", "Optimised file placement")} note={t("原图保留不变，优化结果写入所选位置", "Keep originals and write optimised results to the selected location")}>
        <Select
          label={t("优化文件位置", "Optimised file placement")}
          value={settings.filePlacement}
          options={[
            ["same-folder", t("原文件夹", "Same folder as original")],
            ["fixed-folder", t("指定文件夹", "Specific folder")],
          ]}
          onChange={(filePlacement) => update({ filePlacement })}
        />
      </Row>
      <Row title={t("文件名后缀", "Filename suffix")}>
        <TextField label={t("文件名后缀", "Filename suffix")} value={settings.outputSuffix} placeholder="-quorvex" onChange={(outputSuffix) => update({ outputSuffix })} />
      </Row>
      <Row title={t("重命名模板", "Rename template")} note={t(`可用：${variables}`, `Variables: ${variables}`)}>
        <TextField label={t("重命名模板", "Rename template")} value={settings.renameTemplate} placeholder="{name}{suffix}" onChange={(renameTemplate) => update({ renameTemplate })} />
      </Row>
      {fixed && (
        <Row title={t("输出目录", "Output folder")}>
          <FolderButton page={page} folder={settings.outputFolder} onChosen={(outputFolder) => update({ outputFolder })} />
        </Row>
      )}
      <Row title={t("保留创建和修改日期", "Preserve creation and modification dates")}>
        <Switch checked={settings.preserveDates} label={t("保留创建和修改日期", "Preserve creation and modification dates")} onChange={(preserveDates) => update({ preserveDates })} />
      </Row>
      <Row
        title={t("定期清理结果图", "Clean up results automatically")}
        note={
          fixed
            ? t("只删除指定输出目录中带当前 Quorvex 后缀的到期图片", "Only expired images with the current Quorvex suffix are removed from the output folder")
            : t("请先选择“指定文件夹”，以免扫描和误删原图目录", "Choose “Specific folder” first so original folders are never scanned")
        }
      >
        <Switch
          checked={settings.autoCleanupEnabled}
          label={t("定期清理结果图", "Clean up results automatically")}
          onChange={(autoCleanupEnabled) => update({ autoCleanupEnabled })}
        />
      </Row>
      {settings.autoCleanupEnabled && (
        <Row title={t("保留时长", "Keep results for")} note={page.cleanupStatus}>
          <span className="preferences-inline preferences-wrap">
            <NumberField
              label={t("保留时长", "Keep results for")}
              value={settings.autoCleanupAmount}
              min={1}
              max={999}
              save={(text) => update({ autoCleanupAmount: clampCleanupAmount(text) })}
            />
            <Select
              label={t("单位", "Unit")}
              value={settings.autoCleanupUnit}
              options={[
                ["hours", t("小时", "hours")],
                ["days", t("天", "days")],
                ["months", t("月", "months")],
              ]}
              onChange={(autoCleanupUnit) => update({ autoCleanupUnit })}
            />
            <button type="button" className="preferences-button" disabled={!fixed || settings.outputFolder === ""} onClick={() => void page.cleanNow()}>
              {t("立即清理", "Clean now")}
            </button>
          </span>
        </Row>
      )}
    </Block>
  );
}

function ClipboardSection({ page }: { page: PageState }) {
  const { settings, update, t, language } = page;
  const toggle = (field: keyof DesktopSettings & ("autoCopyDropResults" | "clipboardOptimiser" | "clipboardImageData" | "clipboardImageFiles" | "keepClipboardResults"), title: string, note?: string) => (
    <Row title={title} note={note}>
      <Switch checked={settings[field]} label={title} onChange={(on) => update({ [field]: on })} />
    </Row>
  );
  return (
    <Block title={t("剪贴板", "Clipboard")} note={t("自动监测复制的图片并优化", "Watch copied images and optimise them automatically")}>
      {toggle(
        "autoCopyDropResults",
        t("自动复制压缩结果到剪贴板", "Automatically copy compressed results"),
        t(
          "悬浮窗或批量窗口压缩完成后复制最终图片；批量复制最后一张成功结果，不会再次触发压缩",
          "Copy the final image after floating or batch compression; batches copy the last successful result without triggering compression again",
        ),
      )}
      {toggle("clipboardOptimiser", t("启用剪贴板优化器", "Enable clipboard optimiser"))}
      <div className="preferences-panel-slot">
        <ClipboardSourceControls
          language={language}
          office={settings.clipboardExcludeOffice}
          apps={settings.clipboardExcludedApps}
          onOfficeChange={(clipboardExcludeOffice) => update({ clipboardExcludeOffice })}
          onAppsChange={(clipboardExcludedApps) => update({ clipboardExcludedApps })}
        />
      </div>
      {toggle("clipboardImageData", t("图片数据", "Image data"), t("截图和从应用中复制的像素数据", "Screenshots and pixels copied from applications"))}
      {toggle("clipboardImageFiles", t("图片文件", "Image files"), t("从文件管理器复制的图片路径", "Image paths copied from the file manager"))}
      {toggle(
        "keepClipboardResults",
        t("保留所有剪贴板结果", "Keep all clipboard results"),
        t("每次复制生成独立结果，不替换上一次", "Append each result instead of replacing the previous one"),
      )}
    </Block>
  );
}

function DropSurface({ t }: { t: T }) {
  return (
    <div className="floating-results preferences-drop-preview" aria-hidden="true" inert>
      <div className="floating-drop-surface active">
        <NamedIcon name="drop" />
        <strong>{t("拖到这里优化", "Drop to optimise")}</strong>
        <span>{t("图片将在本机处理", "Images stay on this device")}</span>
      </div>
    </div>
  );
}

function DropzoneSection({ page }: { page: PageState }) {
  const { settings, update, t } = page;
  return (
    <Block title={t("拖放区", "Drop zone")} note={t("把图片拖入悬浮结果窗口即可优化", "Drop images into the floating results window to optimise them")}>
      <Row title={t("批量模式阈值", "Batch mode threshold")} note={t("超过此数量时改用批量窗口", "Use the batch window above this file count")}>
        <NumberField
          label={t("批量模式阈值", "Batch mode threshold")}
          value={settings.batchThreshold}
          min={2}
          max={500}
          unit={t("个文件", "files")}
          save={(text) => update({ batchThreshold: clampBatchThreshold(text) })}
        />
      </Row>
      <DropSurface t={t} />
    </Block>
  );
}

// The actions the user may add, in the order they are offered.
const offeredActions: readonly CardActionId[] = [
  "downscale",
  "undo",
  "quality",
  "copy-file",
  "copy",
  "upload",
  "save",
  "cover",
  "watermark",
  "preview",
  "reveal",
  "gallery",
  "clipboard-monitor",
];
const actionById = new Map(cardActions.map((a) => [a.id as string, a]));

function ZonesSection({ page }: { page: PageState }) {
  const { settings, update, t } = page;
  const list = settings.floatingActions;
  const save = (floatingActions: string[]) => update({ floatingActions });
  const full = list.length >= maxActions;
  return (
    <Block
      title={t("悬浮按钮", "Floating action buttons")}
      note={t(
        "按顺序配置悬浮结果中显示的功能，最多 6 个。点击下方功能即可添加。",
        "Choose and order up to six actions shown over floating results. Select an action below to add it.",
      )}
    >
      <ol className="preferences-slots">
        {Array.from({ length: maxActions }, (_, index) => {
          const id = list[index];
          const action = id === undefined ? undefined : actionById.get(id);
          if (id === undefined) {
            return (
              <li key={index} className="preferences-slot empty">
                <NamedIcon name="plus" />
                <span className="preferences-slot-label">{t("添加功能", "Add action")}</span>
                <span className="preferences-slot-position">{index + 1}</span>
              </li>
            );
          }
          return (
            <li key={index} className="preferences-slot">
              <NamedIcon name={action ? (action.id === "clipboard-monitor" ? "clipboard" : action.icon) : "info"} />
              <span className="preferences-slot-label">{action ? t(...action.menuLabel) : id}</span>
              <span className="preferences-slot-position">{index + 1}</span>
              <span className="preferences-slot-buttons">
                <button type="button" aria-label={t("向前移动", "Move earlier")} title={t("向前移动", "Move earlier")} disabled={index === 0} onClick={() => save(moveActionEarlier(list, index))}>
                  ←
                </button>
                <button
                  type="button"
                  aria-label={t("向后移动", "Move later")}
                  title={t("向后移动", "Move later")}
                  disabled={index === list.length - 1}
                  onClick={() => save(moveActionLater(list, index))}
                >
                  →
                </button>
                <button type="button" aria-label={t("移除", "Remove")} title={t("移除", "Remove")} onClick={() => save(removeAction(list, id))}>
                  ×
                </button>
              </span>
            </li>
          );
        })}
      </ol>
      <div className="preferences-available">
        <p className="preferences-row-title">{t("可添加功能", "Available actions")}</p>
        <div className="preferences-available-list">
          {offeredActions.map((id) => {
            const action = actionById.get(id)!;
            const added = list.includes(id);
            return (
              <button key={id} type="button" className="preferences-available-action" disabled={added || full} onClick={() => save(appendAction(list, id))}>
                <NamedIcon name={id === "clipboard-monitor" ? "clipboard" : action.icon} />
                <span>{t(...action.menuLabel)}</span>
                {added && <span className="preferences-added">{t("已添加", "Added")}</span>}
              </button>
            );
          })}
        </div>
      </div>
    </Block>
  );
}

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

function FloatingSection({ page }: { page: PageState }) {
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

const sections: Record<Exclude<SectionId, "hosting" | "plugins" | "shortcuts" | "about">, (props: { page: PageState }) => ReactNode> = {
  general: GeneralSection,
  workbench: WorkbenchSection,
  images: ImagesSection,
  files: FilesSection,
  clipboard: ClipboardSection,
  dropzone: DropzoneSection,
  zones: ZonesSection,
  floating: FloatingSection,
};

export function SettingsSection({ id, page }: { id: SectionId; page: PageState }) {
  const Section = sections[id as keyof typeof sections];
  if (!Section) return null;
  return (
    <section className="preferences-section" data-section={id}>
      <Section page={page} />
    </section>
  );
}
