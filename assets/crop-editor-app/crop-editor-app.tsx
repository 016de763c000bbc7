// The crop window's root. The editor comes later.
import type { QuorVexBridge } from "../index/bridge";

export function CropEditorApp({ api = window.quorVex }: { api?: QuorVexBridge }) {
  return (
    <main className="quorvex-placeholder">
      <p className="quorvex-placeholder-label">{api?.windowLabel ?? ""}</p>
      <p>裁剪窗口界面尚未构建 / The crop window screen is not built yet.</p>
    </main>
  );
}
