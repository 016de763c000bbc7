import { beforeEach, describe, expect, it, vi } from "vitest";

import { interfaceFontsDatabase, type InterfaceFont } from "../liquid-glass-theme/font-store";
import {
  ensureInterfaceFont,
  importInterfaceFont,
  listImportedInterfaceFonts,
  fontFailureText,
  registerInterfaceFont,
  resetInterfaceFontCaches,
} from "../liquid-glass-theme/interface-fonts";
import { FakeShell, settle } from "./fake-shell";
import {
  base64,
  dejaVu,
  dejaVuId,
  dejaVuPath,
  dejaVuSize,
  deferred,
  documentFaces,
  FakeFontFace,
  installBridge,
  installFontStubs,
  notAFont,
} from "./font-stubs";

// A real font file (760 KB) travels as a JSON number array and through IndexedDB: slow
// on a loaded machine.
vi.setConfig({ testTimeout: 30_000 });

const systemFonts = [{ family: "DejaVu Sans", path: dejaVuPath, faceIndex: 0 }];
const unavailable = "Imported interface font unavailable / 导入的界面字体不可用，请重新导入";

function shellWithSystemFonts() {
  const shell = new FakeShell("preferences");
  shell.answer("list_system_fonts", systemFonts);
  shell.answer("read_system_font", { data: base64(dejaVu()) });
  return { shell, bridge: installBridge(shell) };
}

const calls = (shell: FakeShell, name: string) => shell.calls.filter((c) => c.name === name);

function failure(promise: Promise<unknown>): Promise<string> {
  return promise.then(() => "no failure", fontFailureText);
}

// A record written straight into the database, as another window's import leaves it.
function storeDirectly(font: InterfaceFont): Promise<void> {
  return new Promise((resolve, reject) => {
    const open = indexedDB.open(interfaceFontsDatabase, 1);
    open.onupgradeneeded = () => open.result.createObjectStore("fonts", { keyPath: "id" });
    open.onerror = () => reject(open.error);
    open.onsuccess = () => {
      const tx = open.result.transaction("fonts", "readwrite");
      tx.objectStore("fonts").put(font);
      tx.oncomplete = () => {
        open.result.close();
        resolve();
      };
    };
  });
}

beforeEach(() => {
  installFontStubs();
  localStorage.clear();
});

describe("system fonts", () => {
  it("reads the listed face of the family and registers it once under the family", async () => {
    const { shell, bridge } = shellWithSystemFonts();
    await ensureInterfaceFont("DejaVu Sans", "", bridge);
    expect(calls(shell, "read_system_font").map((c) => c.args)).toEqual([
      JSON.stringify({ path: dejaVuPath, faceIndex: 0 }),
    ]);
    expect(documentFaces.map((f) => [f.family, f.status, f.bytes.length])).toEqual([
      ["DejaVu Sans", "loaded", dejaVuSize()],
    ]);
    await ensureInterfaceFont("DejaVu Sans", "", bridge);
    expect(calls(shell, "read_system_font")).toHaveLength(1);
  });

  it("makes one face for two calls at the same time", async () => {
    const { shell, bridge } = shellWithSystemFonts();
    await Promise.all([ensureInterfaceFont("DejaVu Sans", "", bridge), ensureInterfaceFont("DejaVu Sans", "", bridge)]);
    expect(FakeFontFace.made).toHaveLength(1);
    expect(documentFaces).toHaveLength(1);
    expect(calls(shell, "list_system_fonts")).toHaveLength(1);
  });

  it("tries a face again after its load was refused", async () => {
    const { shell, bridge } = shellWithSystemFonts();
    FakeFontFace.failures = 1;
    expect(await failure(ensureInterfaceFont("DejaVu Sans", "", bridge))).toBe("NetworkError: A network error occurred.");
    expect(documentFaces).toHaveLength(0);
    await ensureInterfaceFont("DejaVu Sans", "", bridge);
    expect(documentFaces.map((f) => f.family)).toEqual(["DejaVu Sans"]);
    expect(calls(shell, "read_system_font")).toHaveLength(2);
  });

  it.each([
    ["a family the system does not list", "Nope", undefined, "System font unavailable / 系统字体不可用"],
    ["a failed read of the file", "DejaVu Sans", "字体文件结构不完整", "字体文件结构不完整"],
  ])("fails for %s", async (_, family, readError, text) => {
    const { shell, bridge } = shellWithSystemFonts();
    if (readError) shell.reject("read_system_font", readError);
    expect(await failure(ensureInterfaceFont(family, "", bridge))).toBe(text);
    expect(documentFaces).toHaveLength(0);
  });

  it("leaves a family to the system without a bridge, and an empty family is done at once", async () => {
    await ensureInterfaceFont("Arial", "");
    await ensureInterfaceFont("", "quorvex-ui-" + "0".repeat(64));
    expect(FakeFontFace.made).toHaveLength(0);
  });
});

describe("imported fonts by id", () => {
  it("registers the core's font kept under the id", async () => {
    const shell = new FakeShell("main");
    const id = dejaVuId();
    shell.answer("load_imported_fonts", [{ family: id, data: base64(dejaVu()) }]);
    const bridge = installBridge(shell);
    await ensureInterfaceFont("DejaVuSans", id, bridge);
    expect(documentFaces.map((f) => [f.family, f.bytes.length])).toEqual([[id, dejaVuSize()]]);
  });

  it("finds a font the core lost in the database", async () => {
    const shell = new FakeShell("main");
    shell.answer("load_imported_fonts", []);
    const bridge = installBridge(shell);
    const id = dejaVuId();
    await storeDirectly({ id, family: "DejaVuSans", data: dejaVu().buffer });
    await ensureInterfaceFont("DejaVuSans", id, bridge);
    expect(documentFaces.map((f) => f.family)).toEqual([id]);
  });

  it("reads the core's list once per window, so a later import is found in the database", async () => {
    const shell = new FakeShell("main");
    shell.answer("load_imported_fonts", []);
    const bridge = installBridge(shell);
    const other = "quorvex-ui-" + "a".repeat(64);
    expect(await failure(ensureInterfaceFont("Other", other, bridge))).toBe(unavailable);
    const id = dejaVuId();
    await storeDirectly({ id, family: "DejaVuSans", data: dejaVu().buffer });
    await ensureInterfaceFont("DejaVuSans", id, bridge);
    expect(calls(shell, "load_imported_fonts")).toHaveLength(1);
    expect(documentFaces.map((f) => f.family)).toEqual([id]);
  });

  it("fails with the re-import text when neither the core nor the database has it", async () => {
    const shell = new FakeShell("main");
    shell.answer("load_imported_fonts", []);
    const bridge = installBridge(shell);
    expect(await failure(ensureInterfaceFont("Gone", "quorvex-ui-" + "b".repeat(64), bridge))).toBe(unavailable);
    expect(await failure(ensureInterfaceFont("Gone", "quorvex-ui-" + "b".repeat(64)))).toBe(unavailable);
  });

  it("still finds the database record when the core cannot list its fonts", async () => {
    const shell = new FakeShell("main");
    shell.reject("load_imported_fonts", "无法读取已导入字体：broken");
    const bridge = installBridge(shell);
    const id = dejaVuId();
    await storeDirectly({ id, family: "DejaVuSans", data: dejaVu().buffer });
    await ensureInterfaceFont("DejaVuSans", id, bridge);
    expect(documentFaces.map((f) => f.family)).toEqual([id]);
  });
});

describe("registerInterfaceFont", () => {
  it("registers from a copy of the bytes, once per name", async () => {
    const bytes = dejaVu();
    const first = registerInterfaceFont("Copy", bytes);
    bytes.fill(0);
    await Promise.all([first, registerInterfaceFont("Copy", bytes)]);
    expect(FakeFontFace.made).toHaveLength(1);
    expect(FakeFontFace.made[0].bytes.slice(0, 4)).toEqual(dejaVu().slice(0, 4));
  });
});

describe("importInterfaceFont", () => {
  const dejaVuFile = (name = "DejaVuSans.ttf") => new File([dejaVu()], name);

  it("keeps one record and one core file for a font imported twice", async () => {
    const shell = new FakeShell("preferences");
    const bridge = installBridge(shell);
    const id = dejaVuId();
    const first = await importInterfaceFont(dejaVuFile(), bridge);
    const again = await importInterfaceFont(dejaVuFile(), bridge);
    expect([first.id, first.family, again.id]).toEqual([id, "DejaVuSans", id]);
    const stored = await listImportedInterfaceFonts();
    expect(stored.map((f) => [f.id, f.family])).toEqual([[id, "DejaVuSans"]]);
    expect(Object.prototype.toString.call(stored[0].data)).toBe("[object ArrayBuffer]");
    expect(stored[0].data.byteLength).toBe(dejaVuSize());
    const saves = calls(shell, "save_imported_font").map((c) => JSON.parse(c.args).payload);
    expect(saves.map((p) => [p.family, p.data.length])).toEqual([
      [id, dejaVuSize()],
      [id, dejaVuSize()],
    ]);
    expect(saves[0].data.slice(0, 4)).toEqual([0, 1, 0, 0]);
    expect(documentFaces.map((f) => f.family)).toEqual([id]);
  });

  it("is found again by id from the database in a window that has not seen it", async () => {
    const font = await importInterfaceFont(dejaVuFile("Mine.woff2"));
    resetInterfaceFontCaches();
    documentFaces.length = 0;
    await ensureInterfaceFont(font.family, font.id);
    expect([font.family, documentFaces.map((f) => f.family)]).toEqual(["Mine", [font.id]]);
  });

  it.each([
    ["an empty file named .TTF", new File([], "a.TTF"), "Font must be between 1 byte and 32 MB / 字体文件不能为空且不超过 32 MB"],
    ["a collection file", new File([dejaVu()], "b.otc"), "Use TTF, OTF, WOFF or WOFF2 / 请使用 TTF、OTF、WOFF 或 WOFF2 字体"],
    ["a name without extension", new File([dejaVu()], "ttf"), "Use TTF, OTF, WOFF or WOFF2 / 请使用 TTF、OTF、WOFF 或 WOFF2 字体"],
    ["bytes no face accepts", new File([notAFont], "c.otf"), "NetworkError: A network error occurred."],
  ])("refuses %s before anything is stored", async (_, file, text) => {
    const shell = new FakeShell("preferences");
    const bridge = installBridge(shell);
    expect(await failure(importInterfaceFont(file, bridge))).toBe(text);
    expect(shell.calls).toEqual([]);
    expect(await listImportedInterfaceFonts()).toEqual([]);
  });

  it.each([
    [33_554_432 + 1, "Font must be between 1 byte and 32 MB / 字体文件不能为空且不超过 32 MB"],
    [33_554_432, "no failure"],
  ])("takes a file of %s bytes or says why not", async (size, text) => {
    // The limit is checked on the file's size before its bytes are read.
    const file = new File([dejaVu()], "big.woff");
    Object.defineProperty(file, "size", { value: size });
    expect(await failure(importInterfaceFont(file))).toBe(text);
  });

  it("cuts the family to 200 code units and drops only the last extension", async () => {
    const font = await importInterfaceFont(new File([dejaVu()], "x".repeat(230) + ".v2.ttf"));
    expect(font.family).toBe("x".repeat(200));
    const short = await importInterfaceFont(new File([dejaVu(), new Uint8Array([1])], "My.Font.v2.otf"));
    expect(short.family).toBe("My.Font.v2");
  });

  it("stores nothing when the core refuses the font", async () => {
    const shell = new FakeShell("preferences");
    shell.reject("save_imported_font", "字体文件无效或超过 64 MB");
    const bridge = installBridge(shell);
    expect(await failure(importInterfaceFont(dejaVuFile(), bridge))).toBe("字体文件无效或超过 64 MB");
    expect(await listImportedInterfaceFonts()).toEqual([]);
  });
});

describe("font storage", () => {
  it("fails with the database's error when it cannot be opened", async () => {
    const refused = deferred<void>();
    const broken = {
      open: () => {
        const request = { error: new DOMException("Storage refused", "UnknownError") } as unknown as IDBOpenDBRequest;
        setTimeout(() => {
          (request.onerror as () => void)();
          refused.resolve();
        }, 0);
        return request;
      },
    };
    (globalThis as { indexedDB: unknown }).indexedDB = broken;
    const listing = failure(listImportedInterfaceFonts());
    await refused.promise;
    await settle();
    expect(await listing).toBe("UnknownError: Storage refused");
  });
});
