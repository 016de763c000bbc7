// The preferences window's page: the sidebar, which section shows, and what the page keeps
// in step with the core while it is open.
import { useCallback, useEffect, useRef, useState } from "react";

import { type QuorVexBridge, requestedSectionKey } from "../index/bridge";
import { registerInterfaceFont } from "../liquid-glass-theme/liquid-glass-theme";
import { pickLanguageText } from "../tarvo-store/tarvo-store";
import { BrandMark, getLaunchAtLogin, NamedIcon, setLaunchAtLogin } from "../velmora-template/velmora-template";
import { errorText } from "./floating-logic";
import { ExtraSection, type ExtraSectionId, usePreferencesExtras } from "./preferences-extras";
import {
  cleanupAgeSeconds,
  cleanupReport,
  importedFontFamily,
  isSectionId,
  readWorkbenchPreferences,
  type SectionId,
  sectionForTrayAction,
  watermarkFontList,
  type WorkbenchPreferences,
  writeWorkbenchPreferences,
} from "./preferences-logic";
import type { PageState } from "./preferences-parts";
import { SettingsSection } from "./preferences-sections";
import { useDesktopAppearance, useDesktopSettings } from "./use-desktop-settings";
import { ensureWatermarkFont, type SystemFontEntry } from "./watermark-font";

type Text = readonly [zh: string, en: string];

interface SidebarEntry {
  id: SectionId;
  label: Text;
  icon: string;
  group?: Text;
}

export const sidebarEntries: readonly SidebarEntry[] = [
  { id: "general", label: ["外观与通用", "Appearance & General"], icon: "gear" },
  { id: "workbench", label: ["导出与文件", "Export & Files"], icon: "folder", group: ["工作台设置", "Workbench Settings"] },
  { id: "images", label: ["压缩规则", "Compression Rules"], icon: "image", group: ["悬浮窗设置", "Floating Window Settings"] },
  { id: "files", label: ["文件保存", "File Saving"], icon: "folder" },
  { id: "clipboard", label: ["剪贴板", "Clipboard"], icon: "clipboard" },
  { id: "dropzone", label: ["拖放区", "Drop Zone"], icon: "drop" },
  { id: "zones", label: ["悬浮按钮", "Action Buttons"], icon: "zones" },
  { id: "floating", label: ["悬浮结果", "Floating Results"], icon: "results" },
  { id: "hosting", label: ["图床上传", "Image Hosting"], icon: "upload", group: ["扩展功能", "Extensions"] },
  { id: "plugins", label: ["插件", "Plugins"], icon: "zones" },
  { id: "shortcuts", label: ["键盘快捷键", "Keyboard Shortcuts"], icon: "shortcut", group: ["快捷键与自动化", "Shortcuts & Automation"] },
  { id: "about", label: ["更新与关于", "Updates & About"], icon: "info", group: ["支持", "Support"] },
];

const extraSections: readonly string[] = ["hosting", "plugins", "shortcuts", "about"];
const isExtraSection = (id: SectionId): id is ExtraSectionId => extraSections.includes(id);

// The section another window asked for before this page started; the request is used up.
function takeRequestedSection(): SectionId {
  let requested: string | null = null;
  try {
    requested = localStorage.getItem(requestedSectionKey);
    localStorage.removeItem(requestedSectionKey);
  } catch {
    // A storage that refuses access leaves the page at its first section.
  }
  return isSectionId(requested) ? requested : "general";
}

function useSectionChoice(api: QuorVexBridge): [SectionId, (id: SectionId) => void] {
  const [section, setSection] = useState<SectionId>(takeRequestedSection);

  useEffect(() => {
    const onStorage = (e: StorageEvent) => {
      if (e.key !== requestedSectionKey || !e.newValue || !isSectionId(e.newValue)) return;
      setSection(e.newValue);
      try {
        localStorage.removeItem(requestedSectionKey);
      } catch {
        // The switch happened; a stale key is read again only by the next page.
      }
    };
    window.addEventListener("storage", onStorage);
    const off = api.onTrayAction((action) => {
      const id = sectionForTrayAction(action);
      if (id) setSection(id);
    });
    return () => {
      window.removeEventListener("storage", onStorage);
      off();
    };
  }, [api]);

  return [section, setSection];
}

export function PreferencesWindow({ api }: { api: QuorVexBridge }) {
  const [settings, update] = useDesktopSettings();
  useDesktopAppearance(settings);
  const { language } = settings;
  const t = (zh: string, en: string) => pickLanguageText(language, zh, en);
  const page = { api, settings, update, language };
  const extras = usePreferencesExtras(page);
  const [section, setSection] = useSectionChoice(api);
  const settingsRef = useRef(settings);
  settingsRef.current = settings;
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  // Launch at login: the core's state at start, and the switch.
  const [launchNote, setLaunchNote] = useState("");
  useEffect(() => {
    getLaunchAtLogin().then(
      (enabled) => alive.current && update({ launchAtLogin: enabled }),
      (error) => alive.current && setLaunchNote(errorText(error)),
    );
  }, [update]);
  const changeLaunchAtLogin = useCallback(
    async (enabled: boolean) => {
      try {
        const state = await setLaunchAtLogin(enabled);
        if (!alive.current) return;
        update({ launchAtLogin: state });
        setLaunchNote(
          state
            ? pickLanguageText(settingsRef.current.language, "已启用，登录后静默进入菜单栏", "Enabled; starts quietly in the menu bar")
            : pickLanguageText(settingsRef.current.language, "已关闭登录时启动", "Launch at login disabled"),
        );
      } catch (error) {
        if (alive.current) setLaunchNote(errorText(error));
      }
    },
    [update],
  );

  // The core's clipboard pause flag: an event that arrives first wins over the start read.
  const [paused, setPaused] = useState(false);
  useEffect(() => {
    let heard = false;
    const off = api.onClipboardMonitorPaused((flag) => {
      heard = true;
      setPaused(flag === true);
    });
    api.getClipboardMonitorPaused().then(
      (answer) => {
        if (alive.current && !heard && typeof answer === "boolean") setPaused(answer);
      },
      () => {},
    );
    return off;
  }, [api]);
  const changePaused = useCallback(
    async (next: boolean) => {
      try {
        const answer = await api.setClipboardMonitorPaused(next);
        if (alive.current) setPaused(answer === true);
      } catch (error) {
        if (alive.current) setLaunchNote(errorText(error));
      }
    },
    [api],
  );

  // The window theme and the core's copy of the shared preferences.
  const { appearance, clipboardOptimiser, clipboardExcludeOffice, showInTaskbarDock } = settings;
  const excludedApps = JSON.stringify(settings.clipboardExcludedApps);
  useEffect(() => {
    const apps = JSON.parse(excludedApps) as string[];
    void (async () => {
      await api.setWindowTheme(appearance).catch(() => {});
      await api
        .updateDesktopPreferences({
          minimizeToTray: true,
          showInTaskbarDock,
          clipboardWatcherEnabled: clipboardOptimiser,
          clipboardExcludeOffice,
          clipboardExcludedApps: apps,
        })
        .catch(() => {});
    })();
  }, [api, appearance, clipboardOptimiser, clipboardExcludeOffice, excludedApps, showInTaskbarDock]);

  // The floating window follows its corner and click-through even before its page loads.
  const { floatingCorner, floatingClickThrough } = settings;
  useEffect(() => {
    void api.configureFloatingBehavior(floatingCorner, floatingClickThrough).catch(() => {});
  }, [api, floatingCorner, floatingClickThrough]);

  // Watermark fonts.
  const [fonts, setFonts] = useState<SystemFontEntry[]>([]);
  const fontsRef = useRef(fonts);
  fontsRef.current = fonts;
  const [fontStatus, setFontStatus] = useState("");
  const tl = (zh: string, en: string) => pickLanguageText(settingsRef.current.language, zh, en);

  const scanFonts = useCallback(async () => {
    setFontStatus(tl("正在读取本地字体…", "Reading local fonts…"));
    try {
      const [system, imported] = await Promise.all([api.listSystemFonts(), api.loadImportedFonts()]);
      const { fonts: list, familyCount } = watermarkFontList(system, imported);
      if (Array.isArray(imported)) {
        for (const font of imported as { family?: unknown; data?: unknown }[]) {
          if (typeof font?.family === "string" && font.data instanceof Uint8Array) {
            void registerInterfaceFont(font.family, font.data).catch(() => {});
          }
        }
      }
      if (!alive.current) return;
      setFonts(list);
      setFontStatus(tl(`已读取 ${familyCount} 个字体`, `${familyCount} fonts available`));
    } catch (error) {
      if (alive.current) setFontStatus(errorText(error));
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [api]);

  const chooseFont = useCallback(
    async (family: string) => {
      update((s) => ({ floatingWatermark: { ...s.floatingWatermark, fontFamily: family } }));
      setFontStatus(tl(`正在载入 ${family}…`, `Loading ${family}…`));
      try {
        await ensureWatermarkFont(api, family, fontsRef.current);
        if (alive.current) setFontStatus(tl(`已应用 ${family}`, `${family} applied`));
      } catch (error) {
        if (alive.current) setFontStatus(errorText(error));
      }
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [api, update],
  );

  const importFont = useCallback(
    async (file: File) => {
      const family = importedFontFamily(file.name);
      try {
        const bytes = new Uint8Array(await file.arrayBuffer());
        await api.saveImportedFont(family, bytes);
        await registerInterfaceFont(family, bytes);
      } catch (error) {
        if (alive.current) setFontStatus(errorText(error));
        return;
      }
      await chooseFont(family);
      await scanFonts();
    },
    [api, chooseFont, scanFonts],
  );

  // Right after start: the font list.
  useEffect(() => {
    const timer = setTimeout(() => void scanFonts(), 0);
    return () => clearTimeout(timer);
  }, [scanFonts]);

  // Cleaning the output folder now.
  const [cleanupStatus, setCleanupStatus] = useState("");
  const cleanNow = useCallback(async () => {
    const s = settingsRef.current;
    if (s.outputFolder === "") return;
    setCleanupStatus(tl("正在清理…", "Cleaning…"));
    try {
      const answer = await api.cleanupOptimisedFiles({
        folder: s.outputFolder,
        suffix: s.outputSuffix,
        olderThanSeconds: cleanupAgeSeconds(s.autoCleanupAmount, s.autoCleanupUnit),
      });
      if (alive.current) setCleanupStatus(cleanupReport(answer, tl));
    } catch (error) {
      if (alive.current) setCleanupStatus(errorText(error));
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [api]);

  // The main window's export settings, read once.
  const [workbench, setWorkbench] = useState<WorkbenchPreferences>(() => readWorkbenchPreferences(localStorage));
  const workbenchRef = useRef(workbench);
  const changeWorkbench = useCallback((changes: Partial<WorkbenchPreferences>) => {
    const next = writeWorkbenchPreferences(localStorage, workbenchRef.current, changes);
    workbenchRef.current = next;
    setWorkbench(next);
  }, []);

  const state: PageState = {
    ...page,
    t,
    launchNote,
    changeLaunchAtLogin,
    paused,
    changePaused,
    fonts,
    fontStatus,
    scanFonts,
    chooseFont,
    importFont,
    cleanupStatus,
    cleanNow,
    workbench,
    changeWorkbench,
    showSection: setSection,
  };

  return (
    <div className="preferences-window">
      <nav className="preferences-sidebar" aria-label={t("设置分区", "Settings sections")}>
        <div className="preferences-brand">
          <BrandMark />
          <span>{t("Quorvex 设置", "Quorvex Settings")}</span>
        </div>
        {sidebarEntries.map((entry) => (
          <div key={entry.id} className="preferences-nav-group">
            {entry.group && <p className="preferences-nav-heading">{t(...entry.group)}</p>}
            <button
              type="button"
              className="preferences-nav-entry"
              aria-current={entry.id === section ? "page" : undefined}
              onClick={() => setSection(entry.id)}
            >
              <NamedIcon name={entry.icon} />
              <span>{t(...entry.label)}</span>
            </button>
          </div>
        ))}
      </nav>
      <main className="preferences-content">
        {isExtraSection(section) ? (
          <ExtraSection key={section} id={section} extras={extras} {...page} />
        ) : (
          <SettingsSection key={section} id={section} page={state} />
        )}
      </main>
    </div>
  );
}
