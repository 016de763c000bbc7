// The root of the preferences and floating results windows. Their screens come later;
// the preferences window already offers the interface text controls.
import {
  InterfaceTypographyControls,
  useInterfaceTypography,
  useWindowMaterial,
} from "../liquid-glass-theme/liquid-glass-theme";
import { loadDesktopSettings } from "../tarvo-store/tarvo-store";

export function QuorvexDesktopApp() {
  const bridge = window.quorVex;
  useWindowMaterial();
  useInterfaceTypography(bridge);
  if (!bridge) return <p className="quorvex-placeholder">Quorvex desktop bridge is unavailable.</p>;
  return (
    <main className="quorvex-placeholder">
      <p className="quorvex-placeholder-label">{bridge.windowLabel}</p>
      <p>桌面窗口界面尚未构建 / This desktop window screen is not built yet.</p>
      {bridge.windowLabel === "preferences" && (
        <InterfaceTypographyControls language={loadDesktopSettings().language} bridge={bridge} />
      )}
    </main>
  );
}
