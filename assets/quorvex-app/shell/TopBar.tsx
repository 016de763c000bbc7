// The main window's top bar: brand, version check, tool tabs, settings, floating window,
// appearance and language.
import type { Appearance, ColorTheme, Language } from "../../tarvo-store/tarvo-store";
import { BrandMark } from "../../velmora-template/brand-mark";
import { NamedIcon } from "../../velmora-template/named-icon";
import { AppearanceMenu } from "../appearance-menu";
import type { InterfaceStyle } from "../interface-style";
import { WorkspaceTabs, type TabItem } from "../workspace-tabs";

export interface TopBarProps {
  language: Language;
  version: string;
  checking: boolean;
  tabs: readonly TabItem[];
  theme: Appearance;
  layout: InterfaceStyle;
  palette: ColorTheme;
  pickText: (zh: string, en: string) => string;
  onBrand: () => void;
  onCheckUpdates: () => void;
  onSettings: () => void;
  onFloating: () => void;
  onTheme: (theme: Appearance) => void;
  onLayout: (layout: InterfaceStyle) => void;
  onPalette: (palette: ColorTheme) => void;
  onLanguage: () => void;
}

export function TopBar(p: TopBarProps) {
  const t = p.pickText;
  return (
    <header className="shell-topbar">
      <button type="button" className="shell-brand" onClick={p.onBrand}>
        <BrandMark width={26} height={26} />
        <span className="shell-brand-text">
          <strong>Quorvex</strong>
          <small>{t("Lumaro", "Image Optimiser")}</small>
        </span>
      </button>
      <button
        type="button"
        className="shell-version"
        title={t("检查更新并显示结果", "Check for updates and show the result")}
        aria-label={t(`当前版本 ${p.version}，检查更新`, `Version ${p.version}; check for updates`)}
        disabled={p.checking}
        aria-busy={p.checking}
        onClick={p.onCheckUpdates}
      >
        v{p.version}
      </button>
      <nav className="shell-tabs">
        <WorkspaceTabs items={p.tabs} language={p.language} />
      </nav>
      <div className="shell-actions">
        <button
          type="button"
          className="shell-icon-button"
          title={t("打开设置", "Open settings")}
          aria-label={t("打开设置", "Open settings")}
          onClick={p.onSettings}
        >
          <NamedIcon name="gear" width={18} height={18} />
        </button>
        <button
          type="button"
          className="shell-icon-button"
          title={t("打开悬浮压缩窗", "Open floating optimiser")}
          aria-label={t("打开悬浮压缩窗", "Open floating optimiser")}
          onClick={p.onFloating}
        >
          <NamedIcon name="floating" width={18} height={18} />
        </button>
        <AppearanceMenu
          language={p.language}
          theme={p.theme}
          layout={p.layout}
          palette={p.palette}
          onTheme={p.onTheme}
          onLayout={p.onLayout}
          onPalette={p.onPalette}
        />
        <button
          type="button"
          className="shell-language"
          title={t("切换中文 / English", "Switch Chinese / English")}
          aria-label={t("切换语言", "Switch language")}
          onClick={p.onLanguage}
        >
          {t("EN", "中")}
        </button>
      </div>
    </header>
  );
}
