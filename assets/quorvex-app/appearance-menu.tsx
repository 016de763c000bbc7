// The top bar's appearance menu: colour mode, layout and palette.
import { useEffect, useId, useRef, useState } from "react";
import { NamedIcon } from "../velmora-template/named-icon";
import { pickLanguageText, type Appearance, type ColorTheme, type Language } from "../tarvo-store/tarvo-store";
import type { InterfaceStyle } from "./interface-style";

type Choice<T> = readonly [T, string, string];

const themes: readonly Choice<Appearance>[] = [
  ["system", "跟随系统", "System"],
  ["light", "浅色", "Light"],
  ["dark", "深色", "Dark"],
];
const layouts: readonly Choice<InterfaceStyle>[] = [
  ["classic", "经典", "Classic"],
  ["studio", "工作室", "Studio"],
];
const palettes: readonly Choice<ColorTheme>[] = [
  ["white", "纯白", "Pure white"],
  ["graphite", "石墨蓝", "Graphite"],
  ["mist", "雾蓝", "Mist"],
  ["violet", "紫灰", "Violet"],
  ["green", "经典绿", "Green"],
];

export function AppearanceMenu({
  language,
  theme,
  layout,
  palette,
  onTheme,
  onLayout,
  onPalette,
}: {
  language: Language;
  theme: Appearance;
  layout: InterfaceStyle;
  palette: ColorTheme;
  onTheme: (theme: Appearance) => void;
  onLayout: (layout: InterfaceStyle) => void;
  onPalette: (palette: ColorTheme) => void;
}) {
  const t = (zh: string, en: string) => pickLanguageText(language, zh, en);
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const trigger = useRef<HTMLButtonElement>(null);
  const id = useId();

  const closeToTrigger = () => {
    setOpen(false);
    trigger.current?.focus();
  };

  useEffect(() => {
    if (!open) return;
    const onPress = (e: Event) => {
      if (!root.current?.contains(e.target as Node)) setOpen(false);
    };
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      closeToTrigger();
    };
    document.addEventListener("pointerdown", onPress, true);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("pointerdown", onPress, true);
      document.removeEventListener("keydown", onKey);
    };
  }, [open]);

  const group = <T extends string>(
    heading: string,
    choices: readonly Choice<T>[],
    current: T,
    choose: (value: T) => void,
    swatches = false,
  ) => (
    <div className="appearance-group" role="group" aria-label={heading}>
      <span className="appearance-group-title">{heading}</span>
      <div className={swatches ? "appearance-swatches" : "appearance-options"}>
        {choices.map(([value, zh, en]) => (
          <button
            key={value}
            type="button"
            className={swatches ? `appearance-swatch swatch-${value}` : "appearance-option"}
            aria-pressed={value === current}
            onClick={() => choose(value)}
          >
            {swatches && (
              <span className="appearance-swatch-colour" aria-hidden="true">
                {value === current ? "✓" : ""}
              </span>
            )}
            <span>{t(zh, en)}</span>
          </button>
        ))}
      </div>
    </div>
  );

  return (
    <div className="appearance-menu" ref={root}>
      <button
        ref={trigger}
        type="button"
        className="appearance-trigger"
        aria-label={t("外观设置", "Appearance")}
        title={t("外观设置", "Appearance")}
        aria-expanded={open}
        aria-controls={open ? id : undefined}
        onClick={() => setOpen((o) => !o)}
      >
        <NamedIcon name="sun" width={18} height={18} />
      </button>
      {open && (
        <div id={id} className="appearance-panel" role="dialog" aria-label={t("外观", "Appearance")}>
          <div className="appearance-head">
            <strong>{t("外观", "Appearance")}</strong>
            <button type="button" className="appearance-close" aria-label={t("关闭外观设置", "Close appearance")} onClick={closeToTrigger}>
              ×
            </button>
          </div>
          {group(t("明暗", "Colour mode"), themes, theme, onTheme)}
          {group(t("布局", "Layout"), layouts, layout, onLayout)}
          {group(t("配色", "Palette"), palettes, palette, onPalette, true)}
        </div>
      )}
    </div>
  );
}
