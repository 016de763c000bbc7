import { beforeEach, describe, expect, it } from "vitest";

import { createBridge } from "../index/bridge";
import { ensureWatermarkFont } from "../tarvo-desktop-app/watermark-font";
import { FakeShell } from "./fake-shell";
import { base64, dejaVu, dejaVuPath, documentFaces, installFontStubs } from "./font-stubs";

function bridge(script: (shell: FakeShell) => void) {
  const shell = new FakeShell("dropzone");
  script(shell);
  return { shell, api: createBridge(shell, { userAgent: "X11", storage: localStorage }) };
}

const system = [
  { family: "DejaVu Sans", path: dejaVuPath, faceIndex: 0 },
  { family: "Brand", path: "/fonts/brand-system.ttf", faceIndex: 2 },
];

beforeEach(() => installFontStubs());

describe("ensureWatermarkFont", () => {
  it("prefers a font imported under the family", async () => {
    const { shell, api } = bridge((s) => {
      s.answer("load_imported_fonts", [{ family: "Brand", data: base64(dejaVu()) }]);
      s.answer("list_system_fonts", system);
    });
    expect(await ensureWatermarkFont(api, "Brand")).toBe(true);
    expect(documentFaces.map((f) => f.family)).toEqual(["Brand"]);
    expect(shell.calls.map((c) => c.name)).toEqual(["load_imported_fonts"]);
  });

  it("falls back to the system font of the family", async () => {
    const { shell, api } = bridge((s) => {
      s.answer("load_imported_fonts", [{ family: "Other", data: base64(dejaVu()) }]);
      s.answer("list_system_fonts", system);
      s.answer("read_system_font", { data: base64(dejaVu()) });
    });
    expect(await ensureWatermarkFont(api, "DejaVu Sans")).toBe(true);
    expect(documentFaces.map((f) => f.family)).toEqual(["DejaVu Sans"]);
    expect(shell.calls.filter((c) => c.name === "read_system_font").map((c) => JSON.parse(c.args))).toEqual([
      { path: dejaVuPath, faceIndex: 0 },
    ]);
  });

  it("uses a font list it is given instead of scanning", async () => {
    const { shell, api } = bridge((s) => {
      s.answer("load_imported_fonts", []);
      s.answer("read_system_font", { data: base64(dejaVu()) });
    });
    expect(await ensureWatermarkFont(api, "Brand", system)).toBe(true);
    expect(shell.calls.map((c) => c.name)).toEqual(["load_imported_fonts", "read_system_font"]);
    expect(JSON.parse(shell.calls[1].args)).toEqual({ path: "/fonts/brand-system.ttf", faceIndex: 2 });
  });

  it.each([
    ["no font of the family", "Missing", true],
    ["an empty family", "", false],
  ])("registers nothing for %s", async (_name, family, asks) => {
    const { shell, api } = bridge((s) => {
      s.answer("load_imported_fonts", []);
      s.answer("list_system_fonts", system);
    });
    expect(await ensureWatermarkFont(api, family)).toBe(false);
    expect(documentFaces).toEqual([]);
    expect(shell.calls.map((c) => c.name)).toEqual(asks ? ["load_imported_fonts", "list_system_fonts"] : []);
  });

  it("rejects with the failing step's error", async () => {
    const { api } = bridge((s) => {
      s.answer("load_imported_fonts", []);
      s.answer("list_system_fonts", system);
      s.reject("read_system_font", "字体无法读取");
    });
    await expect(ensureWatermarkFont(api, "DejaVu Sans")).rejects.toBe("字体无法读取");
  });
});
