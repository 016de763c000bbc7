import { act } from "react";
import { createRoot } from "react-dom/client";
import { describe, expect, it } from "vitest";
import { QuorvexApp } from "../quorvex-app/quorvex-app";
import { QuorvexDesktopApp } from "../tarvo-desktop-app/tarvo-desktop-app";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

async function rendered(element: React.ReactElement) {
  const root = document.createElement("div");
  await act(async () => createRoot(root).render(element));
  return root.textContent;
}

describe("placeholder roots", () => {
  it("say which screen is not built yet, with the window label", async () => {
    expect(await rendered(<QuorvexApp />)).toBe("main主窗口界面尚未构建 / The main window screen is not built yet.");
  });

  it("tell a desktop page without the bridge so", async () => {
    expect(await rendered(<QuorvexDesktopApp />)).toBe("Quorvex desktop bridge is unavailable.");
  });
});
