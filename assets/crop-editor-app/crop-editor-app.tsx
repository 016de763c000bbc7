// The crop window's root. The editor comes later.
import type { QuorVexBridge } from "../index/bridge";
import { useInterfaceTypography, useWindowMaterial } from "../liquid-glass-theme/liquid-glass-theme";

export function CropEditorApp({ api = window.quorVex }: { api?: QuorVexBridge }) {
  useWindowMaterial();
  useInterfaceTypography(api);
  return (
    <main className="quorvex-placeholder">
      <p className="quorvex-placeholder-label">{api?.windowLabel ?? ""}</p>
      <p>裁剪窗口界面尚未构建 / The crop window screen is not built yet.</p>
    </main>
  );
}
