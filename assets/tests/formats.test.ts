import { describe, expect, it } from "vitest";
import {
  base64ToBytes,
  bytesToBase64,
  detectPlatform,
  extensionForMimeType,
  droppedImagePaths,
  filterImagePaths,
  imageFilePattern,
  isSvgFile,
  keepsSvgAsSvg,
  mimeTypeForFileName,
  outputFormatOptions,
} from "../index/formats";

describe("accepted image names", () => {
  it.each([
    ["photo.JPEG", true],
    ["a.apng", true],
    ["scan.TIF", true],
    ["b.jfif", true],
    ["x.heic", true],
    ["y.Pam", true],
    ["c.pbm", false],
    ["d.pnm", false],
    ["notes.txt", false],
    ["png", false],
    ["a.png.txt", false],
  ])("%s matches: %s", (name, matches) => {
    expect(imageFilePattern.test(name)).toBe(matches);
  });
});

describe("MIME type by file name", () => {
  it.each([
    ["x.jfif", "image/jpeg"],
    ["photo.JPEG", "image/jpeg"],
    ["a.jpg", "image/jpeg"],
    ["a.apng", "image/png"],
    ["scan.TIF", "image/tiff"],
    ["a.tiff", "image/tiff"],
    ["p.heic", "image/heic"],
    ["p.HEIF", "image/heif"],
    ["c.pbm", "image/x-portable-anymap"],
    ["d.pnm", "image/x-portable-anymap"],
    ["e.pgm", "image/x-portable-anymap"],
    ["f.ppm", "image/x-portable-pixmap"],
    ["g.pam", "image/x-portable-arbitrarymap"],
    ["v.svg", "image/svg+xml"],
    ["i.ico", "image/x-icon"],
    ["png", "image/png"],
    ["README", "application/octet-stream"],
    ["archive.tar.gz", "application/octet-stream"],
    ["toString", "application/octet-stream"],
  ])("%s is %s", (name, mime) => {
    expect(mimeTypeForFileName(name)).toBe(mime);
  });

  it("maps output types back to extensions", () => {
    expect(extensionForMimeType("image/jfif")).toBe("jfif");
    expect(extensionForMimeType("image/jpeg")).toBe("jpg");
    expect(extensionForMimeType("image/svg+xml")).toBe("svg");
    expect(extensionForMimeType("keep")).toBeUndefined();
    expect(extensionForMimeType("image/heic")).toBeUndefined();
  });

  it("lists the fourteen output formats in order, without keep", () => {
    expect(outputFormatOptions.map((o) => o.extension)).toEqual([
      "webp", "jpg", "jfif", "png", "avif", "gif", "bmp", "tiff", "ico", "qoi", "tga", "ppm", "pam", "svg",
    ]);
    expect(outputFormatOptions.find((o) => o.value === "image/x-icon")?.label).toBe("ICO (≤ 256px)");
    expect(outputFormatOptions.find((o) => o.value === "image/svg+xml")?.label).toBe("SVG → SVG");
  });
});

describe("SVG tests", () => {
  it.each([
    [{ name: "a.SVG" }, "keep", true, true],
    [{ name: "blob", type: "image/svg+xml" }, "image/svg+xml", true, true],
    [{ name: "a.svg" }, "image/png", true, false],
    [{ name: "a.png", type: "image/png" }, "keep", false, false],
  ])("%o to %s", (file, format, svg, keeps) => {
    expect(isSvgFile(file)).toBe(svg);
    expect(keepsSvgAsSvg(file, format)).toBe(keeps);
  });
});

describe("file drop filter", () => {
  it("keeps image names in drop order, by the last path component", () => {
    expect(
      filterImagePaths(["/x/b.PNG", "/x/notes.txt", "C:\\pics\\a.jpg", "/x/png/readme", "/x/dir.png/", "/y/c.gif"]),
    ).toEqual(["/x/b.PNG", "C:\\pics\\a.jpg", "/y/c.gif"]);
  });

  it("hands a drop's folders on with its images, for the core to look inside", () => {
    expect(
      droppedImagePaths(["/x/b.PNG", "/x/notes.txt", "/x/Holiday 2026", "C:\\pics\\", "/x/dir.png/", "/", "/y/c.gif"]),
    ).toEqual(["/x/b.PNG", "/x/Holiday 2026", "C:\\pics\\", "/y/c.gif"]);
  });
});

describe("platform name", () => {
  it.each([
    ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)", "linux"],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15", "darwin"],
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64)", "win32"],
  ])("%s", (ua, name) => {
    expect(detectPlatform(ua)).toBe(name);
  });
});

describe("base64", () => {
  const bytesOf = (n: number) => Uint8Array.from({ length: n }, (_, i) => (i * 7 + (i >> 8)) & 0xff);

  it.each([0, 1, 2, 3, 32767, 32768, 32769, 70000])("%i bytes encode as Node does and come back", (n) => {
    const bytes = bytesOf(n);
    const text = bytesToBase64(bytes);
    expect(text).toBe(Buffer.from(bytes).toString("base64"));
    const back = base64ToBytes(text);
    expect(back).toBeInstanceOf(Uint8Array);
    expect(Buffer.from(back).equals(Buffer.from(bytes))).toBe(true);
  });

  it("encodes every byte value", () => {
    const all = Uint8Array.from({ length: 256 }, (_, i) => i);
    expect(bytesToBase64(all)).toBe(Buffer.from(all).toString("base64"));
    expect(bytesToBase64(new Uint8Array([1, 2, 255]))).toBe("AQL/");
  });

  it("refuses text that is not base64", () => {
    expect(() => base64ToBytes("**not base64**")).toThrow();
  });
});
