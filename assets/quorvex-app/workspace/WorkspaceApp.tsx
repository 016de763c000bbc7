// The main window's workspace: the queue on the left, the preview area beside it, the
// notice line, and the listeners that bring images in (system drops, import progress,
// paste, drags that start inside the page).
import { useEffect, useRef, useState, useSyncExternalStore, type DragEvent } from "react";
import type { QuorVexBridge } from "../../index/bridge";
import { imageFileAccept } from "../../index/formats";
import { DropOverlay } from "./DropOverlay";
import { QueuePanel } from "./QueuePanel";
import { chooseFromInput, createWorkspace, type Workspace } from "./workspace";

export interface WorkspaceAppProps {
  workspace?: Workspace;
  bridge?: Pick<QuorVexBridge, "onFileDrop" | "onImageImportProgress">;
  // Off while a tool view takes drops itself.
  takesFileDrops?: boolean;
}

const carriesFiles = (e: DragEvent) => Array.from(e.dataTransfer?.types ?? []).includes("Files");

export function WorkspaceApp({ workspace, bridge = window.quorVex, takesFileDrops = true }: WorkspaceAppProps) {
  const input = useRef<HTMLInputElement>(null);
  const [ws] = useState(
    () =>
      workspace ??
      createWorkspace({ openFileInput: () => (input.current ? chooseFromInput(input.current) : Promise.resolve([])) }),
  );
  const state = useSyncExternalStore(ws.subscribe, ws.getState);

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
      <section className="workspace-stage" />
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
