// The root of the preferences and floating results windows.
import { useInterfaceTypography, useWindowMaterial } from "../liquid-glass-theme/liquid-glass-theme";
import type { QuorVexBridge } from "../index/bridge";
import { FloatingResults } from "./floating-results";
import { PreferencesWindow } from "./preferences-window";

export function QuorvexDesktopApp({ api = window.quorVex }: { api?: QuorVexBridge }) {
  // The root's effects run after its children's: the material request is the last of the
  // start-up calls.
  useWindowMaterial();
  useInterfaceTypography(api);
  if (!api) return <p className="quorvex-placeholder">Quorvex desktop bridge is unavailable.</p>;
  if (api.windowLabel === "dropzone") return <FloatingResults api={api} />;
  if (api.windowLabel === "preferences") return <PreferencesWindow api={api} />;
  return (
    <main className="quorvex-placeholder">
      <p className="quorvex-placeholder-label">{api.windowLabel}</p>
      <p>桌面窗口界面尚未构建 / This desktop window screen is not built yet.</p>
    </main>
  );
}
