// The main window's root.
import { WorkspaceApp } from "./workspace/WorkspaceApp";

export function QuorvexApp() {
  return <WorkspaceApp />;
}
