// The root of the preferences and floating results windows. Their screens come later.
export function QuorvexDesktopApp() {
  const bridge = window.quorVex;
  if (!bridge) return <p className="quorvex-placeholder">Quorvex desktop bridge is unavailable.</p>;
  return (
    <main className="quorvex-placeholder">
      <p className="quorvex-placeholder-label">{bridge.windowLabel}</p>
      <p>桌面窗口界面尚未构建 / This desktop window screen is not built yet.</p>
    </main>
  );
}
