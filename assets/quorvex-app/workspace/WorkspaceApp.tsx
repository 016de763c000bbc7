// The main window's shell: the top bar and the current view, with the workspace (queue,
// preview, settings) as the first view; the notice line, the drop overlay, the update
// notice, and the listeners that bring images in (system drops, import progress, paste,
// drags that start inside the page) and keep the preferences in step; the result actions
// behind the strip's and the toolbar's buttons.
import { useEffect, useMemo, useRef, useState, useSyncExternalStore, type DragEvent, type ReactNode } from "react";
import type { QuorVexBridge } from "../../index/bridge";
import { imageFileAccept } from "../../index/formats";
import { useInterfaceTypography } from "../../liquid-glass-theme/interface-typography";
import { interfaceTypographyEvent } from "../../tarvo-store/tarvo-store";
import { subscribeUploadingRecord, uploadingRecordId, takeWatcherResult } from "../library/library-store";
import { useInterfaceStyle } from "../interface-style";
import { formatBytes } from "../output-names";
import { pluginViewFallback, useWorkspacePlugins } from "../plugin-holding";
import { createMainShell, type MainShell } from "../shell/main-shell";
import { createPresenter, documentLanguage, resolveTheme } from "../shell/presentation";
import { TopBar } from "../shell/TopBar";
import { UpdateNotice } from "../shell/UpdateNotice";
import { renderView, viewTakesFileDrops } from "../shell/view-table";
import { createWatermarkFonts, pageFontDeps, type WatermarkFontDeps } from "../settings/fonts";
import { SettingsPanel } from "../settings/SettingsPanel";
import { importWatermarkImage, type DecodedPicture } from "../settings/watermark-image";
import { tabItems, viewForTrayAction } from "../shell/views";
import { StudioStatus, StudioWelcome } from "../studio-welcome";
import { DropOverlay } from "./DropOverlay";
import { failureText } from "./failure";
import { PreviewPanel } from "./PreviewPanel";
import { keepQueue } from "./queue-keeper";
import { QueuePanel } from "./QueuePanel";
import { bindResultActions, pageResultContext, type ResultActions, type ResultBridge } from "./result-actions";
import { ResultStrip } from "./ResultStrip";
import { SettingsFooter } from "./SettingsFooter";
import { createPageWatchEditor, useWatchEditor } from "../watcher/page-editor";
import type { WatchBridge, WatchEditor } from "../watcher/watch-tasks";
import { chooseFromInput, createWorkspace, noticeMark, type NoticeTone, type Workspace } from "./workspace";

export interface WorkspaceAppProps {
  workspace?: Workspace;
  shell?: MainShell;
  bridge?: QuorVexBridge;
  // The core road of the result actions; the page's bridge unless given.
  actionsBridge?: ResultBridge;
  // The page's font faces and image decoder unless given.
  fontDeps?: Pick<WatermarkFontDeps, "makeFace" | "fonts">;
  decodePicture?: (file: File) => Promise<DecodedPicture>;
  watchEditor?: WatchEditor;
  // Off while a tool view takes drops itself; by default the current view decides.
  takesFileDrops?: boolean;
}

const carriesFiles = (e: DragEvent) => Array.from(e.dataTransfer?.types ?? []).includes("Files");

// Tests may hand in a bridge without the watcher's members.
const watchBridge = (bridge: QuorVexBridge | undefined): WatchBridge | undefined =>
  bridge && typeof bridge.onWatcherEvent === "function" ? bridge : undefined;

const darkQuery = "(prefers-color-scheme: dark)";
const mediaQuery = (): MediaQueryList | undefined =>
  typeof window.matchMedia === "function" ? window.matchMedia(darkQuery) : undefined;

export function WorkspaceApp({
  workspace,
  shell: givenShell,
  bridge = window.quorVex,
  actionsBridge = bridge,
  takesFileDrops,
  fontDeps,
  decodePicture,
  watchEditor,
}: WorkspaceAppProps) {
  const input = useRef<HTMLInputElement>(null);
  const [{ ws, actions, shell }] = useState(() => {
    let bound: ResultActions | undefined;
    const ws =
      workspace ??
      createWorkspace({
        openFileInput: () => (input.current ? chooseFromInput(input.current) : Promise.resolve([])),
        // Each item "Apply to all" finishes lands in the library.
        saveResultToLibrary: (item) => bound?.saveResultToLibrary(item, item.outputBlob ?? item.file) ?? Promise.resolve(),
        // The shell follows the workspace's export settings and writes the whole record.
        saveDesktopPreferences: () => {},
      });
    bound = bindResultActions(pageResultContext(ws, actionsBridge as ResultBridge));
    return { ws, actions: bound, shell: givenShell ?? createMainShell({ workspace: ws, bridge }) };
  });
  const [fonts] = useState(() => {
    // Choosing the family already in use makes no new settings (which would reset every result).
    const setFontFamily = (fontFamily: string) => {
      const now = ws.getState().settings;
      if (now.watermark.fontFamily !== fontFamily) ws.setSettings({ ...now, watermark: { ...now.watermark, fontFamily } });
    };
    return createWatermarkFonts({
      bridge,
      ...(fontDeps ?? pageFontDeps()),
      addFonts: shell.addFonts,
      fontFamily: () => ws.getState().settings.watermark.fontFamily,
      setFontFamily,
      showNotice: ws.showNotice,
      pickText: ws.pickText,
    });
  });
  const state = useSyncExternalStore(ws.subscribe, ws.getState);
  // The watch-task editor lives as long as the page, whatever view is in front: its one
  // watcher listener feeds the activity log and the running flag.
  const [watch] = useState(
    () =>
      watchEditor ??
      createPageWatchEditor({
        bridge: watchBridge(bridge),
        showNotice: ws.showNotice,
        language: () => ws.getState().language,
        // Every file the watcher writes also lands in the library, whatever view is shown.
        takeWatcherResult: (event) => {
          if (bridge) void takeWatcherResult(event, bridge);
        },
      }),
  );
  const watchState = useWatchEditor(watch);

  const uploadingId = useSyncExternalStore(subscribeUploadingRecord, uploadingRecordId);
  const shellState = useSyncExternalStore(shell.subscribe, shell.getState);
  const [plugins] = useWorkspacePlugins();
  const [layout, setLayout] = useInterfaceStyle();
  useInterfaceTypography(bridge);

  const prefs = shellState.preferences;
  const view = pluginViewFallback(shellState.view, plugins);
  const drops = takesFileDrops ?? viewTakesFileDrops(view);
  const notice = (text: string, tone?: NoticeTone) => ws.showNotice(text, tone);

  useEffect(() => {
    shell.start();
    const unkeep = keepQueue(ws, shell);
    return () => {
      unkeep();
      shell.dispose();
    };
  }, [shell]);

  // The watermark fonts start once the profile has loaded; then each new family is handled.
  const fontFamily = state.settings.watermark.fontFamily;
  useEffect(() => shell.onProfileLoaded(() => void fonts.startFonts()), [shell, fonts]);
  useEffect(() => {
    if (shellState.profileLoaded) void fonts.handleFontFamily();
  }, [fonts, fontFamily, shellState.profileLoaded]);

  const chooseWatermarkImage = async (file: File) => {
    try {
      const imageDataUrl = await importWatermarkImage(file, decodePicture);
      const now = ws.getState().settings;
      ws.setSettings({ ...now, watermark: { ...now.watermark, enabled: true, kind: "image", imageDataUrl, imageName: file.name } });
      notice(ws.pickText(`已载入图片水印：${file.name}`, `Image watermark loaded: ${file.name}`));
    } catch {
      notice(ws.pickText("图片水印无法读取，请使用 PNG、JPG 或 WebP", "Could not read the watermark image. Use PNG, JPG, or WebP."), "failure");
    }
  };

  // Once per window: the saved upload profile becomes the window's upload target.
  const started = useRef(false);
  useEffect(() => {
    if (started.current || !actionsBridge) return;
    started.current = true;
    void actions.loadUploadTargetAtStart();
  }, [actions, actionsBridge]);

  // The fall-back: a view whose plugin went away or was disabled gives way to the workspace.
  useEffect(() => {
    if (view !== shellState.view) shell.setView(view);
  }, [shell, view, shellState.view]);

  const pluginsNow = useRef(plugins);
  pluginsNow.current = plugins;
  useEffect(
    () => bridge?.onTrayAction((id) => shell.setView(viewForTrayAction(id, shell.getState().view, pluginsNow.current))),
    [bridge, shell],
  );

  useEffect(() => {
    const onStorage = (e: StorageEvent) => shell.handleStorage(e);
    const onTypography = () => shell.handleTypography();
    window.addEventListener("storage", onStorage);
    window.addEventListener(interfaceTypographyEvent, onTypography);
    return () => {
      window.removeEventListener("storage", onStorage);
      window.removeEventListener(interfaceTypographyEvent, onTypography);
    };
  }, [shell]);

  const present = useMemo(
    () =>
      createPresenter(
        document.documentElement,
        (theme) => (bridge ? bridge.setWindowTheme(theme) : Promise.resolve()),
        () =>
          ws.showNotice(
            ws.pickText("系统主题同步失败，已保留应用内主题", "Could not sync the system appearance; the in-app theme is still active"),
            "failure",
          ),
      ),
    [bridge, ws],
  );
  const { theme, colorTheme, density, language } = prefs;
  // The system's dark mode as the views see it (a plugin page follows the resolved theme).
  const [prefersDark, setPrefersDark] = useState(() => mediaQuery()?.matches === true);
  useEffect(() => {
    const query = mediaQuery();
    const apply = () => {
      const dark = mediaQuery()?.matches === true;
      setPrefersDark(dark);
      present({ theme, colorTheme, density }, { prefersDark: dark, innerWidth: window.innerWidth, innerHeight: window.innerHeight });
    };
    apply();
    query?.addEventListener?.("change", apply);
    window.addEventListener("resize", apply);
    return () => {
      query?.removeEventListener?.("change", apply);
      window.removeEventListener("resize", apply);
    };
  }, [present, theme, colorTheme, density]);

  useEffect(() => {
    document.documentElement.lang = documentLanguage(language);
    document.documentElement.dataset.languageMarked = "true";
  }, [language]);

  useEffect(() => {
    if (bridge) document.documentElement.classList.add("desktop-root");
  }, [bridge]);

  useEffect(() => {
    if (!bridge || !drops) return;
    return bridge.onFileDrop((event) => void ws.handleFileDrop(event));
  }, [bridge, drops, ws]);

  useEffect(() => bridge?.onImageImportProgress((progress) => ws.setImportProgress(progress)), [bridge, ws]);

  // Saves into the download folder (the cover maker's export and presets, a library file)
  // would otherwise end in silence.
  useEffect(
    () =>
      bridge?.onDownloadFinished?.((outcome) => {
        if (outcome.saved) ws.showNotice(ws.pickText(`已保存到下载文件夹：${outcome.name}`, `Saved to Downloads: ${outcome.name}`));
        else ws.showNotice(outcome.error || ws.pickText("保存失败", "Could not save the file"), "failure");
      }),
    [bridge, ws],
  );

  useEffect(() => {
    const paste = (e: ClipboardEvent) => void ws.handlePaste(e);
    const gone = () => ws.dispose();
    document.addEventListener("paste", paste);
    window.addEventListener("pagehide", gone);
    return () => {
      document.removeEventListener("paste", paste);
      window.removeEventListener("pagehide", gone);
    };
  }, [ws]);

  const callCore = (run: (b: QuorVexBridge) => Promise<unknown>) => {
    if (!bridge) {
      notice(ws.pickText("桌面桥接不可用", "The desktop bridge is unavailable"), "failure");
      return;
    }
    run(bridge).catch((error) => notice(failureText(error), "failure"));
  };

  const current = ws.currentItem();
  const studio = layout === "studio";
  const tabs = tabItems(plugins, view, language, watchState.running, shell.setView);

  const workspaceView = (
    <div
      className="workspace"
      data-view="workspace"
      onDragEnter={(e) => {
        if (carriesFiles(e)) ws.setDropOverlay(true);
      }}
      onDragOver={(e) => {
        if (carriesFiles(e)) e.preventDefault();
      }}
      onDragLeave={(e) => {
        const to = e.relatedTarget as Node | null;
        if (!to || !e.currentTarget.contains(to)) ws.setDropOverlay(false);
      }}
      onDrop={(e) => void ws.handlePageDrop(e.nativeEvent)}
    >
      <QueuePanel
        queue={state.queue}
        currentId={current?.id}
        importProgress={state.importProgress}
        batchProgress={state.batchProgress}
        pickText={ws.pickText}
        onChooseImages={() => void ws.chooseImages()}
        onChooseFolder={() => void ws.chooseImageFolder()}
        onPaste={() => void ws.pasteFromClipboard()}
        onLoadSample={() => void ws.loadSample()}
        onSelect={ws.selectItem}
        onRemove={ws.removeQueueItem}
        onClear={ws.clearQueue}
      />
      <section className="workspace-stage">
        {studio && state.queue.length === 0 ? (
          <div className="studio-stage">
            <StudioWelcome language={state.language} onChoose={() => void ws.chooseImages()} onSample={() => void ws.loadSample()} />
          </div>
        ) : (
          <PreviewPanel
            item={current}
            settings={state.settings}
            view={state.preview}
            pickText={ws.pickText}
            onMode={ws.setPreviewMode}
            onZoom={ws.setPreviewZoom}
            onActualPixels={ws.previewActualPixels}
            onFit={ws.previewFit}
            onPan={ws.setPreviewPan}
            onDivider={ws.setPreviewDivider}
            onChooseImages={() => void ws.chooseImages()}
            uploading={current !== undefined && uploadingId === current.id}
            onCopy={() => {
              if (current) void actions.copyResult(current);
            }}
            onUpload={() => void actions.uploadCurrentResult()}
          />
        )}
        <ResultStrip
          item={current}
          settings={state.settings}
          queueLength={state.queue.length}
          exporting={state.exporting}
          batchRunning={state.batchRunning}
          pickText={ws.pickText}
          onExportCurrent={() => {
            if (current) void actions.exportItems([current]);
          }}
          onExportAll={() => void actions.exportItems(state.queue)}
        />
      </section>
      <aside className="settings-panel">
        <SettingsPanel
          settings={state.settings}
          onSettings={ws.setSettings}
          item={current}
          presets={shellState.presets}
          activePresetId={shellState.activePresetId}
          fontList={shellState.fontList}
          exportSettings={state.exportSettings}
          pickText={ws.pickText}
          onApplyPreset={shell.applyPreset}
          onSavePreset={shell.savePreset}
          onDeletePreset={shell.deletePreset}
          onExportMode={(exportMode) => shell.setPreferences({ exportMode })}
          onExportSuffix={(exportSuffix) => shell.setPreferences({ exportSuffix })}
          onChooseExportFolder={() => {
            actions.chooseExportFolder().catch((error) => notice(failureText(error), "failure"));
          }}
          fonts={fonts}
          onWatermarkImage={(file) => void chooseWatermarkImage(file)}
          footer={
            <SettingsFooter
              item={current}
              queueLength={state.queue.length}
              batchRunning={state.batchRunning}
              exporting={state.exporting}
              pickText={ws.pickText}
              onApplyToAll={() => void ws.applyToAll()}
            />
          }
        />
      </aside>
    </div>
  );

  let content: ReactNode = workspaceView;
  if (view !== "workspace") {
    content = (
      <div className="shell-view" data-view={view}>
        {renderView(view, {
          bridge,
          language: state.language,
          theme: resolveTheme(theme, prefersDark),
          pickText: ws.pickText,
          showNotice: notice,
          plugins,
          setView: shell.setView,
          watch: { editor: watch, state: watchState },
        })}
      </div>
    );
  }

  return (
    <main className={`app-shell ${studio ? "studio-shell" : "classic-shell"} desktop-app`}>
      {/* First in the page, so "the status element" of a query is the notice. */}
      {state.notice !== null && (
        <p className="workspace-notice" role="status" data-tone={state.noticeTone}>
          <span className="workspace-notice-mark" aria-hidden="true">
            {noticeMark(state.noticeTone)}
          </span>{" "}
          {state.notice}
        </p>
      )}
      <TopBar
        language={state.language}
        version={shell.version}
        checking={shellState.checking}
        tabs={tabs}
        theme={theme}
        layout={layout}
        palette={colorTheme}
        pickText={ws.pickText}
        onBrand={() => shell.setView("workspace")}
        onCheckUpdates={() => void shell.checkUpdates(true)}
        onSettings={() => callCore((b) => b.showPreferencesWindow("general"))}
        onFloating={() => callCore((b) => b.showDropzoneWindow())}
        onTheme={(next) => shell.setPreferences({ theme: next })}
        onLayout={setLayout}
        onPalette={(next) => shell.setPreferences({ colorTheme: next })}
        onLanguage={() => shell.setPreferences({ language: language === "en" ? "zh" : "en" })}
      />
      {shellState.update?.available && bridge && (
        <UpdateNotice
          bridge={bridge}
          info={shellState.update}
          version={shell.version}
          pickText={ws.pickText}
          showNotice={notice}
          onDismiss={shell.dismissUpdate}
        />
      )}
      <div className="shell-body">{content}</div>
      {studio && (
        <StudioStatus
          count={state.queue.length}
          savingText={current?.outputBytes !== undefined ? formatBytes(current.outputBytes) : ws.pickText("等待图片", "Waiting for images")}
          language={state.language}
        />
      )}
      <input ref={input} type="file" multiple accept={imageFileAccept} hidden />
      {state.dropOverlay && <DropOverlay pickText={ws.pickText} onLeave={() => ws.setDropOverlay(false)} />}
    </main>
  );
}
