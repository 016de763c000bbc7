"""Image intake through the dispatch harness: entries with thumbnails and progress events,
payloads with previews, the pickers, failures in the middle of a batch."""
import base64
import io
import json
import os
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import Harness  # noqa: E402

from PIL import Image  # noqa: E402

ENTRY_KEYS = ["name", "type", "path", "originalBytes", "width", "height", "animated",
              "thumbnailType", "thumbnailData"]
PROGRESS = "image-import:progress"
FILTER_LOG = ("dialog images 图片 jpg,jpeg,jfif,png,apng,webp,gif,avif,bmp,tif,tiff,ico,qoi,"
              "tga,heic,heif,svg,ppm,pam")


def identify(b64, tmpdir):
    """'WEBP 420x315' for base64 image data."""
    path = os.path.join(tmpdir, "identify.bin")
    with open(path, "wb") as f:
        f.write(base64.b64decode(b64))
    out = subprocess.run(["/usr/bin/identify", "-format", "%m %wx%h", path],
                         check=True, capture_output=True, text=True).stdout
    return out.strip()


def save(path, size=(64, 48), colour=(200, 30, 60), fmt=None, **kw):
    Image.new("RGB", size, colour).save(path, fmt, **kw)
    return path


def qoi(image):
    """A QOI file of an RGBA image, every pixel written as a full RGBA op."""
    out = bytearray(b"qoif" + struct.pack(">IIBB", image.width, image.height, 4, 0))
    rgba = image.tobytes()
    for i in range(0, len(rgba), 4):
        out += b"\xff" + rgba[i:i + 4]
    return bytes(out + b"\x00" * 7 + b"\x01")


def progress(h):
    return [(e["payload"]["current"], e["payload"]["total"]) for e in h.events
            if e["event"] == PROGRESS]


class Fixtures(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        os.chmod(self.tmp.name, 0o755)
        self.t = os.path.realpath(self.tmp.name)

    def tearDown(self):
        self.tmp.cleanup()

    def p(self, *parts):
        return os.path.join(self.t, *parts)

    def look(self, b64):
        return identify(b64, self.t)

    def batch(self, paths, h=None):
        """The answer {entries, failures} for the paths."""
        if h is not None:
            return h.ok(h.call("read_image_entries_from_paths", {"paths": paths}))
        with Harness() as h:
            return h.ok(h.call("read_image_entries_from_paths", {"paths": paths}))

    def entries(self, paths, h=None):
        batch = self.batch(paths, h)
        self.assertEqual(batch["failures"], [])
        return batch["entries"]


class Entries(Fixtures):
    def test_events_entries_and_grants(self):
        a = save(self.p("a.png"), fmt="PNG")
        b = save(self.p("b.jpg"), fmt="JPEG")
        with open(self.p("notes.txt"), "w") as f:
            f.write("not an image")
        with Harness() as h:
            i = h.call("read_image_entries_from_paths", {"paths": [a, self.p("notes.txt"), b]})
            batch = h.ok(i)
            entries = batch["entries"]
            granted = h.dump()["grantedFiles"]
            # Every event comes before the answer, in order.
            lines = [l for l in h.lines if l.get("event") == PROGRESS or l.get("id") == i]
        self.assertEqual([l.get("payload") for l in lines[:-1]],
                         [{"current": c, "total": 3} for c in range(4)])
        self.assertEqual([list(l["payload"]) for l in lines[:-1]], [["current", "total"]] * 4)
        self.assertEqual(list(lines[-1]), ["id", "ok"])
        self.assertEqual((list(batch), batch["failures"]), (["entries", "failures"], []))
        self.assertEqual(len(entries), 2)
        for e in entries:
            self.assertEqual(list(e), ENTRY_KEYS)
        ea, eb = entries
        self.assertEqual({k: v for k, v in ea.items() if k != "thumbnailData"},
                         {"name": "a.png", "type": "image/png", "path": os.path.realpath(a),
                          "originalBytes": os.stat(a).st_size, "width": 64, "height": 48,
                          "animated": False, "thumbnailType": "image/webp"})
        self.assertEqual(self.look(ea["thumbnailData"]), "WEBP 1400x1050")
        self.assertEqual((eb["name"], eb["type"], eb["width"], eb["height"]),
                         ("b.jpg", "image/jpeg", 64, 48))
        self.assertEqual(self.look(eb["thumbnailData"]), "WEBP 420x315")
        self.assertEqual(sorted(granted), sorted([os.path.realpath(a), os.path.realpath(b)]))

    def test_linked_path_is_entered_by_its_canonical_path(self):
        a = save(self.p("a.png"), fmt="PNG")
        os.symlink(a, self.p("alias.png"))
        entries = self.entries([self.p("alias.png")])
        self.assertEqual((entries[0]["name"], entries[0]["path"]), ("a.png", a))

    def test_empty_folder_gives_one_event(self):
        os.mkdir(self.p("empty"))
        with Harness() as h:
            h.send({"fake": "dialog", "answers": [[self.p("empty")]]})
            self.assertEqual(h.answer(h.call("select_image_folder_entries")), {"id": 1, "ok": {"entries": [], "failures": []}})
            self.assertEqual(progress(h), [(0, 0)])
            self.assertIn("dialog folder", h.dump()["log"])

    def test_sizes_and_thumbnail_boxes(self):
        ex = Image.Exif()
        ex[0x0112] = 6
        turned = save(self.p("turned.jpg"), (4000, 3000), fmt="JPEG", exif=ex.tobytes())
        w = save(self.p("w.png"), (100, 50), fmt="PNG")
        t = save(self.p("t.png"), (1, 5000), fmt="PNG")
        a = save(self.p("a.png"), fmt="PNG")
        with open(self.p("v.svg"), "w") as f:
            f.write('<svg xmlns="http://www.w3.org/2000/svg" width="10" height="20">'
                    '<rect width="10" height="20" fill="red"/></svg>')
        save(self.p("h-src.png"), fmt="PNG")
        subprocess.run(["heif-enc", "-q", "60", "-o", self.p("h.heic"), self.p("h-src.png")],
                       check=True, capture_output=True)
        with Harness() as h:
            (e0,) = self.entries([turned], h)
            skipped_first = self.entries([self.p("notes.txt"), w, t], h)
            twice = self.entries([a, a], h)
            vector, photo = self.entries([self.p("v.svg"), self.p("h.heic")], h)
        self.assertEqual((e0["width"], e0["height"]), (3000, 4000))
        self.assertEqual(self.look(e0["thumbnailData"]), "WEBP 1050x1400")
        self.assertEqual([self.look(e["thumbnailData"]) for e in skipped_first],
                         ["WEBP 420x210", "WEBP 1x420"])
        self.assertEqual([self.look(e["thumbnailData"]) for e in twice],
                         ["WEBP 1400x1050", "WEBP 420x315"])
        self.assertEqual({k: v for k, v in twice[0].items() if k != "thumbnailData"},
                         {k: v for k, v in twice[1].items() if k != "thumbnailData"})
        self.assertEqual((vector["type"], vector["width"], vector["height"]), ("image/svg+xml", 10, 20))
        self.assertEqual(self.look(vector["thumbnailData"]), "WEBP 700x1400")
        self.assertEqual((photo["type"], photo["width"], photo["height"]), ("image/heic", 64, 48))
        self.assertEqual(self.look(photo["thumbnailData"]), "WEBP 420x315")

    def test_only_the_first_24_positions_get_thumbnails(self):
        paths = [save(self.p("i%02d.png" % n), (8, 8), fmt="PNG") for n in range(30)]
        entries = self.entries(paths)
        self.assertEqual(len(entries), 30)
        for n, e in enumerate(entries):
            self.assertEqual(e["name"], "i%02d.png" % n)
            if n < 24:
                self.assertEqual(e["thumbnailType"], "image/webp", n)
                self.assertEqual(self.look(e["thumbnailData"]),
                                 "WEBP 1400x1400" if n == 0 else "WEBP 420x420")
            else:
                self.assertEqual((e["thumbnailType"], e["thumbnailData"]), ("", ""), n)

    def test_animated_flag(self):
        one = Image.new("RGB", (8, 8), (255, 0, 0))
        two = Image.new("RGB", (8, 8), (0, 0, 255))
        one.save(self.p("one.gif"))
        one.save(self.p("plain.png"))
        one.save(self.p("an.png"), save_all=True, append_images=[two], duration=100, loop=0)
        one.save(self.p("x.png"), "JPEG")
        one.save(self.p("still.webp"))
        one.save(self.p("an.webp"), save_all=True, append_images=[two], duration=100, loop=0)
        one.save(self.p("b.bmp"))
        cases = [("one.gif", True), ("plain.png", False), ("an.png", True), ("x.png", True),
                 ("still.webp", False), ("an.webp", True), ("b.bmp", False)]
        entries = self.entries([self.p(n) for n, _ in cases])
        self.assertEqual([(e["name"], e["animated"]) for e in entries], cases)
        x = entries[3]
        self.assertEqual((x["type"], x["width"], x["height"]), ("image/png", 8, 8))


class Payloads(Fixtures):
    def test_read_by_path_with_previews(self):
        os.mkdir(self.p("dir.png"))
        with open(self.p("t.txt"), "w") as f:
            f.write("text")
        ok = save(self.p("ok.jpg"), fmt="JPEG")
        save(self.p("p.ppm"), (12, 7), fmt="PPM")
        save(self.p("h-src.png"), fmt="PNG")
        subprocess.run(["heif-enc", "-q", "60", "-o", self.p("h.heic"), self.p("h-src.png")],
                       check=True, capture_output=True)
        paths = [self.p(n) for n in ("dir.png", "missing.png", "t.txt", "ok.jpg", "p.ppm", "h.heic")]
        with Harness() as h:
            payloads = h.ok(h.call("read_images_from_paths", {"paths": paths}))
            self.assertEqual(progress(h), [])
            granted = h.dump()["grantedFiles"]
            self.assertEqual(h.answer(h.call("read_images_from_paths", {"paths": []})),
                             {"id": 2, "ok": []})
        self.assertEqual([p["name"] for p in payloads], ["ok.jpg", "p.ppm", "h.heic"])
        jpeg, ppm, heic = payloads
        self.assertEqual(list(jpeg), ["name", "type", "path", "data"])
        with open(ok, "rb") as f:
            self.assertEqual(jpeg["data"], base64.b64encode(f.read()).decode())
        self.assertEqual((jpeg["type"], jpeg["path"]), ("image/jpeg", ok))
        self.assertEqual(list(ppm), ["name", "type", "path", "data", "previewData", "previewType",
                                     "width", "height"])
        self.assertEqual((ppm["type"], ppm["previewType"], ppm["width"], ppm["height"]),
                         ("image/x-portable-pixmap", "image/png", 12, 7))
        self.assertEqual(self.look(ppm["previewData"]), "PNG 12x7")
        with open(self.p("h.heic"), "rb") as f:
            self.assertEqual(heic["data"], base64.b64encode(f.read()).decode())
        self.assertEqual((heic["type"], heic["previewType"], heic["width"], heic["height"]),
                         ("image/heic", "image/png", 64, 48))
        self.assertEqual(self.look(heic["previewData"]), "PNG 64x48")
        self.assertEqual(sorted(granted), sorted([ok, self.p("p.ppm"), self.p("h.heic")]))

    def test_formats_the_web_view_cannot_show_come_with_their_exact_pixels(self):
        rgb = Image.frombytes("RGB", (40, 30), bytes((i * 37 + i // 120 * 11) % 256 for i in range(40 * 30 * 3)))
        rgba = rgb.convert("RGBA")
        rgba.putalpha(Image.frombytes("L", (40, 30), bytes(i % 256 for i in range(40 * 30))))
        rgb.save(self.p("scan.tif"), compression="tiff_lzw")
        rgba.save(self.p("alpha.tif"))
        # Orientation 6: shown turned a quarter clockwise.
        rgb.save(self.p("turned.tif"), tiffinfo={274: 6})
        with open(self.p("icon.qoi"), "wb") as f:
            f.write(qoi(rgba))
        rgb.save(self.p("jpeg-inside.tif"), "JPEG")
        # A TIFF header whose first directory lies past the end of the file.
        with open(self.p("broken.tif"), "wb") as f:
            f.write(b"II*\x00" + struct.pack("<I", 4096) + bytes(64))
        # name -> the preview's mode, the image it shows and the bands compared exactly, or
        # None for a payload without preview keys.
        cases = [("scan.tif", ("RGB", rgb, "RGB")), ("alpha.tif", ("RGBA", rgba, "RGBA")),
                 ("turned.tif", ("RGB", rgb.transpose(Image.Transpose.ROTATE_270), "RGB")),
                 ("icon.qoi", ("RGBA", rgba, "RGBA")), ("jpeg-inside.tif", None), ("broken.tif", None)]
        with Harness() as h:
            payloads = h.ok(h.call("read_images_from_paths", {"paths": [self.p(n) for n, _ in cases]}))
        self.assertEqual([p["name"] for p in payloads], [n for n, _ in cases])
        for (name, want), p in zip(cases, payloads):
            with open(self.p(name), "rb") as f:
                self.assertEqual(p["data"], base64.b64encode(f.read()).decode(), name)
            if want is None:
                self.assertEqual(list(p), ["name", "type", "path", "data"], name)
                continue
            mode, pixels, bands = want
            self.assertEqual((p["previewType"], p["width"], p["height"]),
                             ("image/png", pixels.width, pixels.height), name)
            shown = Image.open(io.BytesIO(base64.b64decode(p["previewData"])))
            self.assertEqual((shown.format, shown.mode, shown.size), ("PNG", mode, pixels.size), name)
            for band in bands:
                self.assertEqual(shown.getchannel(band).tobytes(), pixels.getchannel(band).tobytes(),
                                 f"{name} {band}")

    def test_by_address_the_bytes_wait_for_the_asking_window_once(self):
        save(self.p("ok.jpg"), fmt="JPEG")
        Image.frombytes("RGB", (30, 20), bytes(i % 251 for i in range(30 * 20 * 3))).save(
            self.p("scan.tif"), compression="tiff_lzw")
        save(self.p("p.ppm"), (12, 7), fmt="PPM")
        save(self.p("h-src.png"), fmt="PNG")
        subprocess.run(["heif-enc", "-q", "60", "-o", self.p("h.heic"), self.p("h-src.png")],
                       check=True, capture_output=True)
        paths = [self.p(n) for n in ("ok.jpg", "scan.tif", "p.ppm", "missing.png", "h.heic")]

        def fetch(h, url, window):
            count = len([line for line in h.lines if "fetched" in line])
            h.send({"fake": "fetch", "window": window, "url": url})
            h.wait_for(lambda: len([line for line in h.lines if "fetched" in line]) > count, what="the fetch")
            return [line for line in h.lines if "fetched" in line][-1]

        with Harness() as h:
            inline = h.ok(h.call("read_images_from_paths", {"paths": paths}))
            held = h.ok(h.call("read_images_from_paths", {"paths": paths, "byAddress": True}, window="dropzone"))
            granted = h.dump()["grantedFiles"]
            self.assertEqual(len(held), 4)
            for want, got in zip(inline, held):
                name = want["name"]
                # The same payload, each byte field named by an address instead.
                renamed = {"data": "dataUrl", "previewData": "previewUrl"}
                self.assertEqual(list(got), [renamed.get(k, k) for k in want], name)
                for key in ("name", "type", "path", "previewType", "width", "height"):
                    self.assertEqual(got.get(key), want.get(key), name)
                for text_key, url_key, type_key in (("data", "dataUrl", "type"),
                                                     ("previewData", "previewUrl", "previewType")):
                    if text_key not in want:
                        continue
                    url = got[url_key]
                    self.assertRegex(url, r"^quorvex://localhost/\.result/[0-9a-f]{32}$")
                    # Another window's asking takes nothing away.
                    self.assertEqual(fetch(h, url, "main")["status"], 404, name)
                    fetched = fetch(h, url, "dropzone")
                    self.assertEqual((fetched["status"], fetched["mimeType"], fetched["base64"]),
                                     (200, want[type_key], want[text_key]), f"{name} {url_key}")
                    self.assertEqual(fetch(h, url, "dropzone")["status"], 404, name)  # once only
        self.assertEqual([p["name"] for p in held], ["ok.jpg", "scan.tif", "p.ppm", "h.heic"])
        self.assertEqual(["previewUrl" in p for p in held], [False, True, True, True])
        self.assertEqual(sorted(granted), sorted(p for p in paths if "missing" not in p))

    def test_only_image_content_is_read_and_granted(self):
        real = save(self.p("real.png"), fmt="PNG")
        with open(self.p("secret"), "w") as f:
            f.write("root:$y$j9T$abc:19000:0:99999:7:::\n")
        # A PNG signature, then a hole up to one byte over the engine's input cap.
        with open(self.p("big.png"), "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n")
            f.truncate((256 << 20) + 1)
        Image.new("RGB", (5, 3), (1, 2, 3)).save(self.p("t.tga"))
        os.symlink(self.p("secret"), self.p("shadow.png"))
        os.symlink(real, self.p("cat.png"))
        os.symlink("/etc/passwd", self.p("passwd.tga"))
        os.mkfifo(self.p("pipe.png"))
        os.mkfifo(self.p("pipe.bmp"))
        # name -> the canonical path read and granted, or None when it is left out
        cases = [("shadow.png", None), ("big.png", None), ("pipe.png", None), ("passwd.tga", None),
                 ("cat.png", real), ("t.tga", self.p("t.tga")), ("pipe.bmp", None)]
        with Harness() as h:
            payloads = h.ok(h.call("read_images_from_paths", {"paths": [self.p(n) for n, _ in cases]}))
            granted = h.dump()["grantedFiles"]
        wanted = [path for _, path in cases if path]
        self.assertEqual([p["path"] for p in payloads], wanted)
        self.assertEqual(sorted(granted), sorted(wanted))
        with open(real, "rb") as f:
            self.assertEqual(payloads[0]["data"], base64.b64encode(f.read()).decode())

    def test_heic_named_file_without_heif_content_has_no_preview(self):
        save(self.p("fake.heic"), fmt="PNG")
        with Harness() as h:
            (p,) = h.ok(h.call("read_images_from_paths", {"paths": [self.p("fake.heic")]}))
        self.assertEqual(list(p), ["name", "type", "path", "data"])

    def test_image_picker(self):
        save(self.p("p.ppm"), (12, 7), fmt="PPM")
        ok = save(self.p("ok.jpg"), fmt="JPEG")
        with Harness() as h:
            h.send({"fake": "dialog", "answers": [[self.p("p.ppm"), self.p("t.txt")],
                                                  [ok, {"unconvertible": "no local path"}],
                                                  None]})
            (ppm,) = h.ok(h.call("select_images"))
            self.assertEqual(h.err(h.call("select_images")), "no local path")
            self.assertEqual(h.ok(h.call("select_images")), [])
            state = h.dump()
        self.assertEqual(list(ppm), ["name", "type", "path", "data"])
        self.assertEqual(state["log"].count(FILTER_LOG), 3)
        # The file before the failing item was read and granted.
        self.assertEqual(sorted(state["grantedFiles"]), sorted([self.p("p.ppm"), ok]))


class FailureInTheMiddle(Fixtures):
    def make_ten(self):
        paths = [save(self.p("p%d.png" % n), (8, 8), fmt="PNG") for n in range(10)]
        os.chmod(paths[5], 0)
        return paths

    def test_entries_name_each_unreadable_file_and_keep_the_rest(self):
        save(self.p("good.jpg"), fmt="JPEG")
        with open(self.p("good.jpg"), "rb") as f:
            whole = f.read()
        os.makedirs(self.p("dropped", "deeper"))
        save(self.p("dropped", "inside.png"), (8, 8), fmt="PNG")
        save(self.p("dropped", "deeper", "more.png"), (8, 8), fmt="PNG")
        Image.new("RGB", (5, 3), (1, 2, 3)).save(self.p("real.tga"))
        files = {"cut.jpg": whole[:300], "notes.tga": b"just some notes\n", "empty.png": b"",
                 "short.png": b"\x89PNG\r\n\x1a\n\x00\x00"}
        for name, content in files.items():
            with open(self.p(name), "wb") as f:
                f.write(content)
        save(self.p("locked.png"), (8, 8), fmt="PNG")
        os.chmod(self.p("locked.png"), 0)
        # given name -> the entries it brings (a folder its tree, sorted by path), or the
        # failure's text; None: left out unnamed
        cases = [("good.jpg", ["good.jpg"]), ("cut.jpg", "JPEG header is truncated"),
                 ("notes.tga", "TGA header is truncated"), ("empty.png", "PNG header is truncated"),
                 ("short.png", "PNG header is truncated"), ("locked.png", "Permission denied (os error 13)"),
                 ("dropped", ["more.png", "inside.png"]), ("missing.png", None), ("readme.txt", None),
                 ("good.jpg", ["good.jpg"])]
        paths = [self.p(n) for n, _ in cases] + [self.p("real.tga")]
        with Harness(as_nobody=True) as h:
            batch = h.ok(h.call("read_image_entries_from_paths", {"paths": paths}))
            granted = sorted(h.dump()["grantedFiles"])
            events = progress(h)
        entries, failures = batch["entries"], batch["failures"]
        # A TGA the engine decodes is an entry; one it cannot is named with the format's text.
        tga_read = bool(entries) and entries[-1]["name"] == "real.tga"
        if tga_read:
            entries = entries[:-1]
        else:
            self.assertEqual(failures[-1], {"name": "real.tga", "path": self.p("real.tga"),
                                            "error": "The image format could not be determined"})
            failures = failures[:-1]
        self.assertEqual([e["name"] for e in entries],
                         [n for _, want in cases if isinstance(want, list) for n in want])
        self.assertEqual(failures, [{"name": n, "path": self.p(n), "error": want}
                                    for n, want in cases if isinstance(want, str)])
        self.assertEqual(granted, sorted({e["path"] for e in entries} | ({self.p("real.tga")} if tga_read else set())))
        # The folder counts each of its images; every path ends with an event.
        self.assertEqual(events, [(c, 12) for c in range(13)])

    def test_payloads_stop_at_the_unreadable_file(self):
        paths = self.make_ten()
        with Harness(as_nobody=True) as h:
            self.assertEqual(h.err(h.call("read_images_from_paths", {"paths": paths})),
                             "Permission denied (os error 13)")
            self.assertEqual(progress(h), [])
            self.assertEqual(sorted(h.dump()["grantedFiles"]), paths[:5])

    def test_unlistable_subfolder_is_left_out_of_the_scan(self):
        os.makedirs(self.p("tree", "locked"))
        os.chmod(self.p("tree"), 0o755)
        save(self.p("tree", "a.png"), (8, 8), fmt="PNG")
        save(self.p("tree", "locked", "b.png"), (8, 8), fmt="PNG")
        os.chmod(self.p("tree", "locked"), 0o700)
        with Harness(as_nobody=True) as h:
            h.send({"fake": "dialog", "answers": [[self.p("tree")]]})
            entries = h.ok(h.call("select_image_folder_entries"))["entries"]
        self.assertEqual([e["name"] for e in entries], ["a.png"])


class Pickers(Fixtures):
    def test_select_folder(self):
        for d in ("in", "out"):
            os.mkdir(self.p(d))
        os.symlink(self.p("out"), self.p("link"))
        with Harness() as h:
            h.send({"fake": "dialog", "answers": [[self.p("in")], [self.p("link")], None,
                                                  [self.p("in")], [{"unconvertible": "gone"}]]})
            self.assertEqual(h.err(h.call("select_folder", {"kind": "Input"})), "不支持的文件夹类型")
            after_unknown = h.dump()
            self.assertEqual(after_unknown["log"].count("dialog folder"), 1)
            self.assertIsNone(after_unknown["selectedFolders"]["input"])
            self.assertEqual(h.ok(h.call("select_folder", {"kind": "export"})), self.p("out"))
            self.assertIsNone(h.ok(h.call("select_folder", {"kind": "input"})))
            self.assertEqual(h.ok(h.call("select_folder", {"kind": "input"})), self.p("in"))
            self.assertEqual(h.err(h.call("select_folder", {"kind": "output"})), "gone")
            # A missing kind is refused before any dialog is shown.
            self.assertEqual(h.err(h.call("select_folder", {})),
                             "command select_folder missing required key kind")
            state = h.dump()
        self.assertEqual(state["selectedFolders"],
                         {"input": self.p("in"), "output": None, "export": self.p("out")})
        self.assertEqual(state["log"].count("dialog folder"), 5)

    def test_cancelled_pickers(self):
        with Harness() as h:
            h.send({"fake": "dialog", "answers": [None, None, None]})
            self.assertEqual(h.ok(h.call("select_images")), [])
            for command in ("select_image_entries", "select_image_folder_entries"):
                self.assertEqual(h.ok(h.call(command)), {"entries": [], "failures": []}, command)
            self.assertEqual(progress(h), [])

    def test_entry_pickers(self):
        a = save(self.p("a.png"), fmt="PNG")
        b = save(self.p("b.jpg"), fmt="JPEG")
        tree = self.p("tree")
        os.makedirs(os.path.join(tree, "sub"))
        for name in ("B.png", "a.jpg", ".hidden.png", os.path.join("sub", "x.jpg")):
            save(os.path.join(tree, name), (8, 8), fmt="PNG" if name.endswith("png") else "JPEG")
        with open(os.path.join(tree, "notes.txt"), "w") as f:
            f.write("text")
        os.symlink(os.path.join(tree, "B.png"), os.path.join(tree, "l.png"))
        with Harness() as h:
            h.send({"fake": "dialog", "answers": [[a, {"unconvertible": "x"}, b], [tree],
                                                  [{"unconvertible": "gone"}]]})
            picked = h.ok(h.call("select_image_entries"))["entries"]
            self.assertEqual(progress(h), [(0, 2), (1, 2), (2, 2)])
            del h.events[:]
            scanned = h.ok(h.call("select_image_folder_entries"))["entries"]
            self.assertEqual(progress(h), [(c, 4) for c in range(5)])
            del h.events[:]
            self.assertEqual(h.err(h.call("select_image_folder_entries")), "gone")
            self.assertEqual(progress(h), [])
            log = h.dump()["log"]
        self.assertEqual([e["name"] for e in picked], ["a.png", "b.jpg"])
        self.assertEqual([e["name"] for e in scanned], [".hidden.png", "a.jpg", "B.png", "x.jpg"])
        self.assertEqual([l for l in log if l.startswith("dialog")],
                         [FILTER_LOG, "dialog folder", "dialog folder"])


class PoisonedLocks(Fixtures):
    def test_poisoned_texts(self):
        a = save(self.p("a.png"), fmt="PNG")
        with Harness() as h:
            h.send({"poison": "grantedFiles"})
            h.send({"poison": "selectedFolders"})
            h.send({"fake": "dialog", "answers": [[self.tmp.name], [a]]})
            self.assertEqual(h.err(h.call("select_folder", {"kind": "input"})), "文件夹状态不可用")
            self.assertEqual(h.err(h.call("select_images")), "文件授权状态不可用")
            self.assertEqual(h.err(h.call("read_images_from_paths", {"paths": [a]})),
                             "文件授权状态不可用")
            self.assertEqual(progress(h), [])
            self.assertEqual(h.err(h.call("read_image_entries_from_paths", {"paths": [a, a]})),
                             "文件授权状态不可用")
            # The first event goes out before the lock is tried.
            self.assertEqual(progress(h), [(0, 2)])


if __name__ == "__main__":
    unittest.main()
