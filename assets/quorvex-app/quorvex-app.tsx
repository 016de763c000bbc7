// The main window's root.
import { useWindowMaterial } from "../liquid-glass-theme/window-material";
import { WorkspaceApp } from "./workspace/WorkspaceApp";

export function QuorvexApp() {
  useWindowMaterial();
  return <WorkspaceApp />;
}
