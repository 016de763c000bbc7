// The main window's root. Its screens come later; until then it says so plainly.
// The image decoder is part of the window from the start, and with it the image worker
// and its WebAssembly module.
import "./decode-image";

export function QuorvexApp() {
  return (
    <main className="quorvex-placeholder">
      <p className="quorvex-placeholder-label">{window.quorVex?.windowLabel ?? "main"}</p>
      <p>主窗口界面尚未构建 / The main window screen is not built yet.</p>
    </main>
  );
}
