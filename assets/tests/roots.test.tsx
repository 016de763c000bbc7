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

describe("roots", () => {
  it("show the main window's workspace", async () => {
    const main = await rendered(<QuorvexApp />);
    expect(main).toContain("任务队列");
    expect(main).toContain("队列还是空的");
    expect(main).not.toContain("not built yet");
  });

  it("tell a desktop page without the bridge so", async () => {
    expect(await rendered(<QuorvexDesktopApp />)).toBe("Quorvex desktop bridge is unavailable.");
  });
});
