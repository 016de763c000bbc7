# Copying results to the pasteboard, the clipboard cache and reading the pasteboard back,
# on the fake pasteboard: entries in their order, copies and their folders, the ignore
# window and every refusal.
import base64
import glob
import os
import re
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Harness  # noqa: E402
from clip_images import png_bytes  # noqa: E402

CONVERT = "/usr/bin/convert"
XCLIP = {"exe": "/usr/bin/xclip", "name": "xclip"}
FILES = ["text/uri-list", "x-special/gnome-copied-files"]
TOO_BIG = "剪贴板图片无效或超过 128 MB"
GENERATED = re.compile(r"^clipboard-\d{13}\.(\w+)$")
SENT_GONE = "图片内容已不可用，请重试 / The image's bytes are no longer available; try again"


def png_rgba(data):
    """The pixels of a PNG this core wrote (8-bit RGBA, any filter)."""
    pos, idat, width, height = 8, b"", 0, 0
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert (depth, colour) == (8, 6), (depth, colour)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + n
    raw, stride, out, prev = zlib.decompress(idat), width * 4, bytearray(), bytearray(width * 4)
    for y in range(height):
        f, row = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = row[i - 4] if i >= 4 else 0
            b, c = prev[i], prev[i - 4] if i >= 4 else 0
            if f == 1:
                row[i] = (row[i] + a) & 255
            elif f == 2:
                row[i] = (row[i] + b) & 255
            elif f == 3:
                row[i] = (row[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                row[i] = (row[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        out += row
        prev = row
    return width, height, bytes(out)


def qoi_bytes(width, height, rgba):
    """QOI with only literal RGBA pixels (ImageMagick here cannot write QOI)."""
    body = b"".join(b"\xff" + rgba[i:i + 4] for i in range(0, len(rgba), 4))
    return b"qoif" + struct.pack(">IIBB", width, height, 4, 0) + body + b"\0" * 7 + b"\1"


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


def b64(data):
    return base64.b64encode(data).decode()


def fake_copy(targets, pixels=None):
    line = {"fake": "pasteboard", "owner": XCLIP,
            "targets": {t: ({"text": v} if isinstance(v, str) else {"base64": b64(v)}) for t, v in targets.items()}}
    if pixels is not None:
        line["pixels"] = pixels
    return line


class Fixtures:
    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="quorvex-clip-")
        os.chmod(self.dir, 0o755)
        for name in ("photo.jpg", "x.webp", "x.ppm", "x.pam", "x.ico", "x.tga", "a.png"):
            subprocess.run([CONVERT, "-size", "64x48", "xc:red", os.path.join(self.dir, name)], check=True)
        with open(os.path.join(self.dir, "x.qoi"), "wb") as f:
            f.write(qoi_bytes(2, 1, bytes([255, 0, 0, 255, 0, 0, 255, 128])))

    def path(self, name):
        return os.path.join(self.dir, name)

    def bytes(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()


def entries(state):
    return [(e["target"], base64.b64decode(e["base64"])) for e in state["pasteboard"]["entries"]]


def ignore_until(state):
    return state["ignorePasteboardUntil"]


def url_path(url):
    assert url.startswith("file://"), url
    return urllib.parse.unquote_to_bytes(url[len("file://"):]).decode("utf-8", "surrogateescape")


class ClipboardTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.fx = Fixtures()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.fx.dir, ignore_errors=True)

    def call(self, h, name, args):
        a = h.answer(h.call(name, args))
        return ("ok", a["ok"]) if "ok" in a else ("err", a["err"])

    def test_jpeg_result_item_and_its_copy(self):
        for runtime in (True, False):
            env = None if runtime else {"XDG_RUNTIME_DIR": None}
            with self.subTest(runtime=runtime), Harness(env=env) as h:
                before = time.time()
                got = self.call(h, "copy_image_path", {"path": self.fx.path("photo.jpg")})
                after = time.time()
                self.assertEqual(got, ("ok", None))
                state = h.dump()
                es = entries(state)
                self.assertEqual([t for t, _ in es], ["image/jpeg", "com.quorvex.image-result"] + FILES)
                self.assertEqual(es[0][1], self.fx.bytes("photo.jpg"))
                self.assertEqual(es[1][1], b'{"name":"photo.jpg"}')
                uri = es[2][1].decode()
                self.assertTrue(uri.endswith("\r\n"))
                self.assertEqual(es[3][1].decode(), "copy\n" + uri[:-2])
                base = (os.path.join(h.tmp, "runtime") if runtime
                        else os.path.join(h.home, ".cache", "com.quorvex.desktop"))
                m = re.fullmatch(r"file://%s/quorvex-clipboard-results/(\d+)-(\d{13})-0/photo\.jpg" % re.escape(base),
                                 uri[:-2])
                self.assertIsNotNone(m, uri)
                self.assertEqual(int(m.group(1)), h.proc.pid)
                copy = url_path(uri[:-2])
                self.assertEqual(read_file(copy), self.fx.bytes("photo.jpg"))
                self.assertEqual(stat.S_IMODE(os.stat(copy).st_mode), 0o600)
                for folder in (os.path.dirname(copy), os.path.dirname(os.path.dirname(copy))):
                    self.assertEqual(stat.S_IMODE(os.stat(folder).st_mode), 0o700, folder)
                until = ignore_until(state)
                self.assertGreaterEqual(until, int(before * 1000) + 3000 - 1)
                self.assertLessEqual(until, int(after * 1000) + 3000 + 1)

    def test_writer_formats_and_refusals(self):
        with Harness() as h:
            runtime = os.path.join(h.tmp, "runtime")
            copies = os.path.join(runtime, "quorvex-clipboard-results")
            cases = [
                ("x.webp", ["image/webp", "com.quorvex.image-result", "image/png"]),
                ("x.ppm", ["com.quorvex.pnm", "image/x-portable-anymap", "com.quorvex.image-result"] + FILES
                 + ["image/png"]),
                ("x.qoi", ["image/qoi", "com.quorvex.image-result"] + FILES + ["image/png"]),
                ("a.png", ["image/png", "com.quorvex.image-result"] + FILES),
                ("x.ico", ["image/vnd.microsoft.icon", "com.quorvex.image-result"] + FILES),
            ]
            for name, targets in cases:
                with self.subTest(name=name):
                    folders = set(os.listdir(copies)) if os.path.isdir(copies) else set()
                    self.assertEqual(self.call(h, "copy_image_path", {"path": self.fx.path(name)}), ("ok", None))
                    es = entries(h.dump())
                    self.assertEqual([t for t, _ in es], targets)
                    new = set(os.listdir(copies)) - folders if os.path.isdir(copies) else set()
                    self.assertEqual(len(new), 0 if name.endswith(".webp") else 1)
                    if targets[-1] == "image/png" and name != "a.png":
                        rendition = es[-1][1]
                        self.assertEqual(rendition[:8], b"\x89PNG\r\n\x1a\n")
                        self.assertEqual(struct.unpack(">II", rendition[16:24]), (2, 1) if name == "x.qoi" else (64, 48))

            # A name with spaces and CJK stands in the record and is percent-encoded in the URL.
            odd = os.path.join(self.fx.dir, "a b 中.png")
            shutil.copy(self.fx.path("a.png"), odd)
            self.assertEqual(self.call(h, "copy_image_path", {"path": odd}), ("ok", None))
            es = dict(entries(h.dump()))
            self.assertEqual(es["com.quorvex.image-result"].decode(), '{"name":"a b 中.png"}')
            self.assertTrue(es["text/uri-list"].decode().endswith("/a%20b%20%E4%B8%AD.png\r\n"))

            # Bytes that are no known result: cached first, refused after, pasteboard kept. A TGA
            # has no signature: only under its own name is it one.
            kept = h.dump()
            tga = [0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 24, 0, 0, 0, 0]
            sent = time.time()
            got = self.call(h, "copy_compressed_data", {"data": tga, "fileName": "x.bin"})
            self.assertEqual(got, ("err", "The image format could not be determined"))
            cached = glob.glob(os.path.join(h.home, ".cache", "com.quorvex.desktop", "clipboard", "*", "x.bin"))
            self.assertEqual(len(cached), 1)
            self.assertEqual(read_file(cached[0]), bytes(tga))
            state = h.dump()
            self.assertEqual(state["pasteboard"]["entries"], kept["pasteboard"]["entries"])
            self.assertGreaterEqual(ignore_until(state), int(sent * 1000) + 3000 - 1)
            got = self.call(h, "copy_compressed_data", {"data": tga, "fileName": "x.tga"})
            self.assertEqual(got[0], "ok", got)
            self.assertTrue(got[1].endswith("/x.tga"))
            self.assertIn("text/uri-list", [t for t, _ in entries(h.dump())])
            got = self.call(h, "copy_compressed_data", {"data": list(b"DDS \x7c\0\0\0"), "fileName": "x.dds"})
            self.assertEqual(got, ("err", "此图片格式暂不支持复制，请先转换为 PNG、JPEG 或 WebP"))
            # A valid result through copy_compressed_data answers its cached path.
            ok = self.call(h, "copy_compressed_data", {"data": list(self.fx.bytes("photo.jpg")), "fileName": "r.jpg"})
            self.assertEqual(ok[0], "ok", ok)
            self.assertTrue(ok[1].endswith("/r.jpg"))
            self.assertEqual(read_file(ok[1]), self.fx.bytes("photo.jpg"))
            self.assertEqual(entries(h.dump())[0], ("image/jpeg", self.fx.bytes("photo.jpg")))

            for op, name, args, text in [
                ("clipboard_write", "copy_image_path", {"path": self.fx.path("photo.jpg")}, "系统未能复制压缩图片"),
                ("clipboard_write", "copy_text", {"text": "x"},
                 "Unknown error while interacting with the clipboard: NSPasteboard#writeObjects: returned false"),
                ("clipboard_write", "copy_image_path", {"path": self.fx.path("photo.jpg"), "asFile": True},
                 "无法复制压缩文件：Unknown error while interacting with the clipboard: "
                 "NSPasteboard#writeObjects: returned false"),
                ("clipboard_write", "copy_image_data", {"data": list(self.fx.bytes("a.png"))},
                 "无法写入系统剪贴板：Unknown error while interacting with the clipboard: "
                 "Failed to write the image to the pasteboard (`writeObjects` returned NO)."),
            ]:
                with self.subTest(op=op, command=name):
                    h.send({"fake": "fail", "op": op, "text": "x"})
                    self.assertEqual(self.call(h, name, args), ("err", text))
                    h.send({"fake": "fail", "op": op, "text": None})

            h.send({"fake": "pasteboard", "available": False})
            unsupported = "The selected clipboard is not supported with the current system configuration."
            for name, args in [("copy_text", {"text": "x"}), ("copy_image_data", {"data": list(self.fx.bytes("a.png"))}),
                               ("copy_image_path", {"path": self.fx.path("photo.jpg"), "asFile": True}),
                               ("read_clipboard_paths", {})]:
                with self.subTest(unavailable=name):
                    self.assertEqual(self.call(h, name, args), ("err", unsupported))
            self.assertEqual(self.call(h, "copy_image_path", {"path": self.fx.path("photo.jpg")}),
                             ("err", "系统未能复制压缩图片"))

    def test_copies_folder_that_is_a_link_is_refused(self):
        with Harness() as h:
            elsewhere = os.path.join(h.tmp, "elsewhere")
            os.mkdir(elsewhere, 0o700)
            link = os.path.join(h.tmp, "runtime", "quorvex-clipboard-results")
            os.symlink(elsewhere, link)
            got = self.call(h, "copy_image_path", {"path": self.fx.path("photo.jpg")})
            self.assertEqual(got, ("err", link + " is a symbolic link"))
            self.assertEqual(os.listdir(elsewhere), [])
            self.assertEqual(h.dump()["pasteboard"]["entries"], [])

    def test_cache_and_file_copies(self):
        png = self.fx.bytes("a.png")
        with Harness() as h:
            cache = os.path.join(h.home, ".cache", "com.quorvex.desktop", "clipboard")
            for data, name, want in [
                ([], "a.png", ("err", TOO_BIG)),
                ([1, 2, 3], "a.png", ("prefix", "无法读取剪贴板图片：")),
                (list(png), "   ", ("suffix", "/quorvex-result.png")),
                (list(png), ".", ("suffix", "/quorvex-result.png")),
                (list(png), " \u3000 ", ("suffix", "/quorvex-result.png")),
                (list(png), "a/b:c.png", ("suffix", "/a-b-c.png")),
                (list(png), " x.png", ("suffix", "/ x.png")),
                ([0, 256], "a.png", ("prefix", "invalid args `data` for command `cache_image_data`")),
            ]:
                with self.subTest(name=name, size=len(data)):
                    kind, value = self.call(h, "cache_image_data", {"data": data, "fileName": name})
                    if want[0] == "err":
                        self.assertEqual((kind, value), want)
                    elif want[0] == "prefix":
                        self.assertEqual(kind, "err")
                        self.assertTrue(value.startswith(want[1]), value)
                    else:
                        self.assertEqual(kind, "ok", value)
                        self.assertTrue(value.endswith(want[1]), value)
                        self.assertTrue(re.fullmatch(re.escape(cache) + r"/\d{13}-\d+/.*", value), value)
                        self.assertEqual(read_file(value), png)
            # A PNG cut short past its header is cached (the header says it is an image),
            # and compressing it names the damage.
            cut = png[:len(png) // 2]
            kind, damaged = self.call(h, "cache_image_data", {"data": list(cut), "fileName": "cut.png"})
            self.assertEqual((kind, read_file(damaged)), ("ok", cut))
            settings = {"quality": 80, "scale": 100, "format": "image/webp", "stripMetadata": True,
                        "preventLarger": False, "exportMode": "same-folder", "exportSuffix": "-q"}
            outcome = h.ok(h.call("quick_compress_paths", {"paths": [damaged], "settings": settings}))
            self.assertIn("PNG", outcome[0].get("error", ""), outcome)
            self.assertEqual(os.listdir(os.path.dirname(damaged)), ["cut.png"])
            # Same millisecond or not, every cached file gets its own folder.
            folders = os.listdir(cache)
            self.assertEqual(len(folders), len(set(folders)))
            self.assertEqual(len(folders), 6)
            state = h.dump()
            self.assertEqual(ignore_until(state), 0)
            self.assertEqual(state["pasteboard"]["entries"], [])

            self.assertEqual(self.call(h, "copy_image_path", {"path": self.fx.dir}), ("err", "结果文件已经不存在"))
            self.assertEqual(self.call(h, "copy_image_path", {"path": self.fx.path("gone.jpg")}),
                             ("err", "结果文件已经不存在"))
            src = self.fx.path("photo.jpg")
            os.utime(src, (1_600_000_000, 1_600_000_123))
            os.chmod(src, 0o640)
            try:
                self.assertEqual(self.call(h, "copy_image_path", {"path": src, "asFile": True}), ("ok", None))
            finally:
                os.chmod(src, 0o644)
            es = entries(h.dump())
            self.assertEqual([t for t, _ in es], FILES)
            uri = es[0][1].decode()
            self.assertTrue(re.fullmatch(r"file://%s/\d{13}-\d+/photo\.jpg\r\n" % re.escape(cache), uri), uri)
            copy = url_path(uri[:-2])
            self.assertEqual(read_file(copy), self.fx.bytes("photo.jpg"))
            st = os.stat(copy)
            self.assertEqual(int(st.st_mtime), 1_600_000_123)
            self.assertEqual(stat.S_IMODE(st.st_mode), 0o640)

    def test_reader(self):
        fx = self.fx
        p = png_bytes(2, 1, bytes([255, 0, 0, 128, 0, 0, 255, 255]))
        with Harness() as h:
            def read(expect_paths=None):
                image = self.call(h, "read_clipboard_image", {})
                paths = self.call(h, "read_clipboard_paths", {})
                if expect_paths is not None:
                    self.assertEqual(paths, ("ok", expect_paths))
                return image

            def image_ok(got, data, type_, name=None):
                self.assertEqual(got[0], "ok", str(got)[:300])
                self.assertEqual(list(got[1]), ["data", "name", "type"])
                if data is not None:
                    self.assertEqual(base64.b64decode(got[1]["data"]), data)
                self.assertEqual(got[1]["type"], type_)
                if name is None:
                    self.assertRegex(got[1]["name"], GENERATED)
                else:
                    self.assertEqual(got[1]["name"], name)
                return got[1]

            h.send(fake_copy({"image/png": p}))
            image_ok(read([]), p, "image/png")
            # By address: the bytes wait there for the calling window alone, once.
            got = self.call(h, "read_clipboard_image", {"byAddress": True})
            self.assertEqual((got[0], list(got[1]), got[1]["type"]), ("ok", ["dataUrl", "name", "type"], "image/png"))
            fetches = []
            for window in ("dropzone", "main", "main"):
                n = len([l for l in h.lines if "fetched" in l])
                h.send({"fake": "fetch", "window": window, "url": got[1]["dataUrl"]})
                h.wait_for(lambda: len([l for l in h.lines if "fetched" in l]) > n, what="the fetch")
                line = [l for l in h.lines if "fetched" in l][-1]
                fetches.append((line["status"], base64.b64decode(line.get("base64", ""))))
            self.assertEqual(fetches, [(404, b""), (200, p), (404, b"")])
            # Or handed back unfetched to be cached: its window alone, once.
            url = self.call(h, "read_clipboard_image", {"byAddress": True})[1]["dataUrl"]
            cached = [h.answer(h.call("cache_image_data", {"dataAddress": url, "fileName": "c.png"}, window=window))
                      for window in ("dropzone", "main", "main")]
            self.assertEqual([cached[0].get("err"), cached[2].get("err")], [SENT_GONE] * 2)
            self.assertEqual(read_file(cached[1]["ok"]), p)
            self.assertTrue(GENERATED.match(self.call(h, "read_clipboard_image", {})[1]["name"]).group(1) == "png")

            # Our own results read back from their data and their name record.
            self.call(h, "copy_image_path", {"path": fx.path("x.webp")})
            image_ok(read(), fx.bytes("x.webp"), "image/webp", "x.webp")
            self.call(h, "copy_image_path", {"path": fx.path("x.qoi")})
            got = image_ok(read(), None, "image/png", "x.qoi")
            self.assertEqual(png_rgba(base64.b64decode(got["data"]))[2], bytes([255, 0, 0, 255, 0, 0, 255, 128]))
            copy = url_path(dict(entries(h.dump()))["text/uri-list"].decode()[:-2])
            self.assertEqual(self.call(h, "read_clipboard_paths", {}), ("ok", [os.path.realpath(copy)]))
            self.call(h, "copy_image_path", {"path": fx.path("x.ico")})
            copy = url_path(dict(entries(h.dump()))["text/uri-list"].decode()[:-2])
            image_ok(read(), fx.bytes("x.ico"), "image/vnd.microsoft.icon", os.path.basename(copy))

            # File managers' copies.
            notes = os.path.join(fx.dir, "notes.txt")
            with open(notes, "w") as f:
                f.write("hi")
            link = os.path.join(fx.dir, "link.png")
            if not os.path.lexists(link):
                os.symlink(fx.path("a.png"), link)
            uri = lambda path: "file://" + urllib.parse.quote(path)  # noqa: E731
            h.send(fake_copy({"text/uri-list": "%s\r\n%s\r\n" % (uri(link), uri(notes)), "image/png": p}))
            image_ok(read([fx.path("a.png")]), fx.bytes("a.png"), "image/png", "a.png")
            h.send(fake_copy({"x-special/gnome-copied-files": "copy\n" + uri(notes)}))
            self.assertEqual(read([]), ("ok", None))
            gone = os.path.join(fx.dir, "gone.png")
            h.send(fake_copy({"text/uri-list": uri(gone) + "\r\n"},
                             pixels={"width": 2, "height": 1, "base64": b64(bytes([1, 2, 3, 4, 5, 6, 7, 8]))}))
            got = image_ok(read([]), None, "image/png")
            self.assertEqual(png_rgba(base64.b64decode(got["data"])), (2, 1, bytes([1, 2, 3, 4, 5, 6, 7, 8])))

            jpeg = fx.bytes("photo.jpg")
            for targets, want in [
                # With our record the type order holds exactly: an empty JPEG fails the read.
                ({"image/jpeg": b"", "image/png": p, "com.quorvex.image-result": '{"name":"a.jpg"}'},
                 ("err", TOO_BIG)),
                ({"image/jpeg": b"", "image/heic": b"not read"}, ("err", TOO_BIG)),
                # WebP comes first in the type order.
                ({"image/jpeg": b"", "image/webp": fx.bytes("x.webp")}, ("ok", fx.bytes("x.webp"), "image/webp")),
                # A pixel owner's JPEG beside its PNG is a rendition, not the original.
                ({"image/png": p, "image/jpeg": jpeg}, ("ok", p, "image/png")),
                ({"image/jpeg": jpeg}, ("ok", jpeg, "image/jpeg")),
                ({"image/png": p, "com.quorvex.image-result": '{"name":"a/b?.png"}'}, ("ok", p, "image/png", "a-b-.png")),
                ({"image/png": p, "com.quorvex.image-result": '{"name":""}'}, ("ok", p, "image/png")),
                ({"image/png": p, "com.quorvex.image-result": 'not json'}, ("ok", p, "image/png")),
                ({"image/png": b"\0\0\2\0"}, ("err", "The image format could not be determined")),
                # GTK's BMP atom is read; the type comes from the bytes, not the target.
                ({"image/x-MS-bmp": fx.bytes("x.ppm")}, ("ok", fx.bytes("x.ppm"), "image/x-portable-pixmap")),
            ]:
                with self.subTest(targets=list(targets)):
                    h.send(fake_copy(targets))
                    got = self.call(h, "read_clipboard_image", {})
                    if want[0] == "err":
                        self.assertEqual(got, want)
                    else:
                        image_ok(got, want[1], want[2], want[3] if len(want) > 3 else None)

            h.send(fake_copy({}, pixels="undecodable"))
            self.assertEqual(self.call(h, "read_clipboard_image", {}),
                             ("err", "The image or the text that was about the be transferred to/from the clipboard "
                                     "could not be converted to the appropriate format."))
            h.send(fake_copy({}))
            self.assertEqual(read([]), ("ok", None))

            # A huge copied file is refused by its size, never read into memory.
            big = os.path.join(fx.dir, "big.png")
            with open(big, "wb") as f:
                f.truncate(200 << 20)

            def hwm():
                with open("/proc/%d/status" % h.proc.pid) as f:
                    return int(re.search(r"VmHWM:\s+(\d+) kB", f.read()).group(1))
            h.send(fake_copy({"text/uri-list": uri(big) + "\r\n"}))
            before = hwm()
            self.assertEqual(self.call(h, "read_clipboard_image", {}), ("err", TOO_BIG))
            self.assertLess(hwm() - before, 64 * 1024)
            os.unlink(big)


if __name__ == "__main__":
    unittest.main()
