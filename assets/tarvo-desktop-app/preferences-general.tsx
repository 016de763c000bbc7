// The general section: language, appearance and colours, typography, launch at login,
// the clipboard pause, the taskbar entry, and the optimisation switches.
import { InterfaceTypographyControls } from "../liquid-glass-theme/liquid-glass-theme";
import type { ColorTheme } from "../tarvo-store/tarvo-store";
import { Select } from "./preferences-fields";
import { Block, type PageState, Row, Switch } from "./preferences-parts";

export function GeneralSection({ page }: { page: PageState }) {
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
