// The root of the preferences and floating results windows. The preferences screen comes
// later; until then its window offers the interface text controls.
import {
  InterfaceTypographyControls,
  useInterfaceTypography,
  useWindowMaterial,
} from "../liquid-glass-theme/liquid-glass-theme";
import type { QuorVexBridge } from "../index/bridge";
import { loadDesktopSettings } from "../tarvo-store/tarvo-store";
import { FloatingResults } from "./floating-results";

function PreferencesWindow({ api }: { api: QuorVexBridge }) {
  return (
    <main className="quorvex-placeholder">
      <p className="quorvex-placeholder-label">{api.windowLabel}</p>
      <p>桌面窗口界面尚未构建 / This desktop window screen is not built yet.</p>
      <InterfaceTypographyControls language={loadDesktopSettings().language} bridge={api} />
    </main>
  );
}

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
