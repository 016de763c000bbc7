// The shortcuts section: five global shortcuts recorded from a key press and registered with
// the core. All of them are off while one is being recorded, so pressing an existing
// combination records it instead of running its action.
import { useEffect, useRef, useState } from "react";

import type { QuorVexBridge } from "../index/bridge";
import { failureText } from "../quorvex-app/workspace/failure";
import type { DesktopSettings } from "../tarvo-store/tarvo-store";
import { acceleratorFromKeyEvent, formatAccelerator } from "../velmora-template/accelerators";
import type { SettingsUpdate } from "./use-desktop-settings";
import { Block, Row, Switch } from "./preferences-parts";

export type ShortcutField = "shortcutToggleDropzone" | "shortcutOptimiseClipboard" | "shortcutShowMain" | "shortcutShowGallery" | "shortcutUploadCurrent";

type TextPick = (zh: string, en: string) => string;

export const shortcutRows: readonly [ShortcutField, string, string][] = [
  ["shortcutToggleDropzone", "打开 / 关闭悬浮窗", "Toggle floating window"],
  ["shortcutOptimiseClipboard", "压缩当前剪贴板图片", "Optimise current clipboard image"],
  ["shortcutShowMain", "显示主窗口", "Show main window"],
  ["shortcutShowGallery", "打开图库", "Open library"],
  ["shortcutUploadCurrent", "上传当前悬浮结果", "Upload current floating result"],
];

export interface ShortcutsState {
  recording: ShortcutField | null;
  setRecording: (field: ShortcutField | null) => void;
  // The text of the last failed registration, until one succeeds.
  error: string;
}

// Registers the bindings at start and whenever the switch, a binding or the recording state
// changes. Only the latest registration's outcome shows.
export function useShortcutRegistration(api: QuorVexBridge, settings: DesktopSettings): ShortcutsState {
  const [recording, setRecording] = useState<ShortcutField | null>(null);
  const [error, setError] = useState("");
  const latest = useRef(0);
  const enabled = settings.shortcutsEnabled && recording === null;
  const { shortcutToggleDropzone, shortcutOptimiseClipboard, shortcutShowMain, shortcutShowGallery, shortcutUploadCurrent } = settings;

  useEffect(() => {
    const call = ++latest.current;
    api
      .configureGlobalShortcuts({
        enabled,
        toggleDropzone: shortcutToggleDropzone,
        optimiseClipboard: shortcutOptimiseClipboard,
        showMain: shortcutShowMain,
        showGallery: shortcutShowGallery,
        uploadCurrent: shortcutUploadCurrent,
      })
      .then(
        () => call === latest.current && setError(""),
        (failure: unknown) => call === latest.current && setError(failureText(failure)),
      );
  }, [api, enabled, shortcutToggleDropzone, shortcutOptimiseClipboard, shortcutShowMain, shortcutShowGallery, shortcutUploadCurrent]);

  return { recording, setRecording, error };
}

export function ShortcutsSection({
  shortcuts,
  settings,
  update,
  platform,
  t,
}: {
  shortcuts: ShortcutsState;
  settings: DesktopSettings;
  update: SettingsUpdate;
  platform: string;
  t: TextPick;
}) {
  const { recording, setRecording, error } = shortcuts;

  // While a field records, every key press goes to it before anything else in the page.
  useEffect(() => {
    if (recording === null) return;
    const onKey = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopPropagation();
      const accelerator = acceleratorFromKeyEvent(event);
      if (accelerator === undefined) return;
      if (accelerator !== "escape") update({ [recording]: accelerator });
      setRecording(null);
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [recording, setRecording, update]);

  // A recording ends with the section: keys pressed elsewhere in the page are not taken.
  useEffect(() => () => setRecording(null), [setRecording]);

  const enabledTitle = t("启用全局快捷键", "Enable global shortcuts");
  return (
    <Block
      title={t("键盘快捷键", "Keyboard shortcuts")}
      note={t(
        "点击快捷键后直接按下新组合；Delete 可清除，Esc 可取消。剪贴板快捷压缩不依赖自动监听。",
        "Click a shortcut and press a new combination. Delete clears it and Esc cancels. Clipboard optimisation works without clipboard monitoring.",
      )}
    >
      <Row title={enabledTitle}>
        <Switch checked={settings.shortcutsEnabled} label={enabledTitle} onChange={(on) => update({ shortcutsEnabled: on })} />
      </Row>
      {shortcutRows.map(([field, zh, en]) => {
        const active = recording === field;
        return (
          <Row key={field} title={t(zh, en)}>
            <button
              type="button"
              className="preferences-button preferences-shortcut"
              data-field={field}
              aria-pressed={active}
              onClick={() => setRecording(active ? null : field)}
            >
              {active ? t("请按快捷键…", "Press shortcut…") : formatAccelerator(settings[field], platform)}
            </button>
          </Row>
        );
      })}
      {error ? (
        <p className="preferences-error" role="alert">
          {error}
        </p>
      ) : null}
    </Block>
  );
}
