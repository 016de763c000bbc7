// The main window's workspace: the queue on the left, the preview area beside it, the
// notice line, and the listeners that bring images in (system drops, import progress,
// paste, drags that start inside the page), and the result actions behind the strip's and
// the toolbar's buttons.
import { useEffect, useRef, useState, useSyncExternalStore, type DragEvent } from "react";
import type { QuorVexBridge } from "../../index/bridge";
import { imageFileAccept } from "../../index/formats";
import { subscribeUploadingRecord, uploadingRecordId } from "../library/library-store";
import { DropOverlay } from "./DropOverlay";
import { PreviewPanel } from "./PreviewPanel";
import { QueuePanel } from "./QueuePanel";
import { bindResultActions, pageResultContext, type ResultActions, type ResultBridge } from "./result-actions";
import { ResultStrip } from "./ResultStrip";
import { SettingsFooter } from "./SettingsFooter";
import { createPageWatchEditor, useWatchEditor } from "../watcher/page-editor";
import type { WatchBridge, WatchEditor } from "../watcher/watch-tasks";
import { chooseFromInput, createWorkspace, type Workspace } from "./workspace";

export interface WorkspaceAppProps {
  workspace?: Workspace;
  // The core road of the result actions; the page's bridge unless given.
  actionsBridge?: ResultBridge;
  bridge?: Pick<QuorVexBridge, "onFileDrop" | "onImageImportProgress"> & Partial<WatchBridge>;
  watchEditor?: WatchEditor;
  // Off while a tool view takes drops itself.
  takesFileDrops?: boolean;
}

const carriesFiles = (e: DragEvent) => Array.from(e.dataTransfer?.types ?? []).includes("Files");

const watchBridge = (bridge: WorkspaceAppProps["bridge"]): WatchBridge | undefined =>
  bridge && typeof bridge.onWatcherEvent === "function" ? (bridge as WatchBridge) : undefined;

export function WorkspaceApp({
  workspace,
  actionsBridge = window.quorVex,
  bridge = window.quorVex,
  takesFileDrops = true,
  watchEditor,
}: WorkspaceAppProps) {
  const input = useRef<HTMLInputElement>(null);
  const [{ ws, actions }] = useState(() => {
    let bound: ResultActions | undefined;
    const ws =
      workspace ??
      createWorkspace({
        openFileInput: () => (input.current ? chooseFromInput(input.current) : Promise.resolve([])),
        // Each item "Apply to all" finishes lands in the library.
        saveResultToLibrary: (item) => bound?.saveResultToLibrary(item, item.outputBlob ?? item.file) ?? Promise.resolve(),
      });
    bound = bindResultActions(pageResultContext(ws, actionsBridge as ResultBridge));
    return { ws, actions: bound };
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
      }),
  );
  useWatchEditor(watch);

  const uploadingId = useSyncExternalStore(subscribeUploadingRecord, uploadingRecordId);

  // Once per window: the saved upload profile becomes the window's upload target.
  const started = useRef(false);
  useEffect(() => {
    if (started.current || !actionsBridge) return;
    started.current = true;
    void actions.loadUploadTargetAtStart();
  }, [actions, actionsBridge]);

  useEffect(() => {
    if (!bridge || !takesFileDrops) return;
    return bridge.onFileDrop((event) => void ws.handleFileDrop(event));
  }, [bridge, takesFileDrops, ws]);

  useEffect(() => bridge?.onImageImportProgress((progress) => ws.setImportProgress(progress)), [bridge, ws]);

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

  const current = ws.currentItem();
  return (
    <main
      className="workspace"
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
        <SettingsFooter
          item={current}
          queueLength={state.queue.length}
          batchRunning={state.batchRunning}
          exporting={state.exporting}
          pickText={ws.pickText}
          onApplyToAll={() => void ws.applyToAll()}
        />
      </aside>
      <input ref={input} type="file" multiple accept={imageFileAccept} hidden />
      {state.notice !== null && (
        <p className="workspace-notice" role="status">
          <span aria-hidden="true">✓</span> {state.notice}
        </p>
      )}
      {state.dropOverlay && <DropOverlay pickText={ws.pickText} onLeave={() => ws.setDropOverlay(false)} />}
    </main>
  );
}
