"""compress_image_file through the dispatch harness: a granted file compressed by path, its
result kept at an address for the asking window and fetched once; anything the page may not
read, or a file that changed since the page read it, answers null (the page then sends its
bytes). prepare_image_file ahead of it changes none of its results, a changed file included."""
import base64
import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Harness  # noqa: E402

SETTINGS = {"mode": "manual", "quality": 60, "scale": 100, "format": "keep", "stripMetadata": True,
            "preventLarger": True, "exportMode": "same-folder", "exportSuffix": "-q"}
ADDRESS = re.compile(r"^quorvex://localhost/\.result/[0-9a-f]{32}$")


def convert(*args):
    subprocess.run(["/usr/bin/convert", *args], check=True)


class FileCompression(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        d = cls.dir = os.path.realpath(cls.tmp.name)
        convert("-size", "96x64", "plasma:fractal", "-quality", "95", os.path.join(d, "photo.jpg"))
        convert("-seed", "3", "-size", "320x200", "plasma:fractal", "-quality", "89", os.path.join(d, "big.jpg"))
        convert("-size", "40x30", "gradient:red-blue", os.path.join(d, "wide.png"))
        convert("-size", "40x30", "xc:lime", os.path.join(d, "flat.webp"))
        convert("-size", "40x30", "xc:navy", os.path.join(d, "flat.bmp"))
        with open(os.path.join(d, "broken.jpg"), "wb") as f:
            with open(os.path.join(d, "photo.jpg"), "rb") as src:
                f.write(src.read()[:300])  # a JPEG header and too little else

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def setUp(self):
        self.h = Harness(timeout=120)
        self.addCleanup(self.h.close)

    def path(self, name):
        return os.path.join(self.dir, name)

    def grant(self, *names):
        self.h.send({"fake": "grant", "paths": [self.path(n) for n in names]})

    def by_file(self, path, settings=SETTINGS, window=None, size=None):
        if size is None:
            size = os.path.getsize(path)
        return self.h.answer(self.h.call("compress_image_file", {"path": path, "size": size, "settings": settings},
                                         window=window))

    def fetch(self, url, window="main"):
        count = len([l for l in self.h.lines if "fetched" in l])
        self.h.send({"fake": "fetch", "window": window, "url": url})
        self.h.wait_for(lambda: len([l for l in self.h.lines if "fetched" in l]) > count, what="the fetch")
        return [l for l in self.h.lines if "fetched" in l][-1]

    def test_the_result_matches_the_bytes_road_and_is_served_once(self):
        # Each file and settings as compress_image_base64 answers them for the same bytes.
        cases = [("photo.jpg", SETTINGS), ("photo.jpg", dict(SETTINGS, format="image/webp", preventLarger=False)),
                 ("wide.png", dict(SETTINGS, mode="lossless")), ("flat.webp", SETTINGS),
                 ("photo.jpg", dict(SETTINGS, resize=True, resizeMode="exact", maxWidth=48, maxHeight=32)),
                 ("flat.bmp", SETTINGS), ("broken.jpg", SETTINGS)]
        self.grant(*{name for name, _ in cases})
        for name, settings in cases:
            with self.subTest(name=name, settings=settings):
                with open(self.path(name), "rb") as f:
                    data = f.read()
                text = self.h.answer(self.h.call("compress_image_base64", {
                    "data": base64.b64encode(data).decode(), "fileName": name, "settings": settings}))
                got = self.by_file(self.path(name), settings)
                if "err" in text:
                    self.assertEqual(got, {"id": got["id"], "err": text["err"]})
                    continue
                self.assertIn("ok", got, got)
                ok, want = got["ok"], text["ok"]
                self.assertEqual(list(ok), ["url"] + list(want)[1:])
                self.assertEqual({k: v for k, v in ok.items() if k != "url"},
                                 {k: v for k, v in want.items() if k != "data"})
                self.assertRegex(ok["url"], ADDRESS)
                fetched = self.fetch(ok["url"])
                self.assertEqual(fetched["status"], 200, fetched)
                self.assertEqual(fetched["mimeType"], want["mimeType"])
                self.assertEqual(fetched["base64"], want["data"])
                self.assertEqual(self.fetch(ok["url"])["status"], 404)  # once only

    def test_only_the_asking_window_gets_the_result(self):
        self.grant("photo.jpg")
        first = self.by_file(self.path("photo.jpg"), window="dropzone")["ok"]["url"]
        second = self.by_file(self.path("photo.jpg"), window="dropzone")["ok"]["url"]
        self.assertNotEqual(first, second)
        self.assertEqual(self.fetch(first, window="main")["status"], 404)
        self.assertEqual(self.fetch(first.replace("localhost", "other"), window="dropzone")["status"], 404)
        other_name = first[:-4] + ("0000" if not first.endswith("0000") else "1111")
        self.assertEqual(self.fetch(other_name, window="dropzone")["status"], 404)
        # Another window's asking took nothing away.
        self.assertEqual(self.fetch(first, window="dropzone")["status"], 200)
        self.assertEqual(self.fetch(second, window="dropzone")["status"], 200)

    def test_what_the_page_may_not_read_or_that_changed_answers_null(self):
        outside = tempfile.mkdtemp()
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", outside], check=True))
        secret = os.path.join(outside, "secret.jpg")
        convert("-size", "8x8", "xc:red", secret)
        changing = self.path("changing.jpg")
        convert("-size", "8x8", "xc:blue", changing)
        self.addCleanup(os.unlink, changing)
        gone = self.path("gone.jpg")
        convert("-size", "8x8", "xc:blue", gone)
        self.grant("photo.jpg", "changing.jpg", "gone.jpg")
        read_size = os.path.getsize(changing)
        convert("-size", "16x16", "plasma:fractal", changing)  # rewritten after the page read it
        size_of_gone = os.path.getsize(gone)
        os.unlink(gone)
        cases = [
            ("a file never granted", secret, None),
            ("a path that climbs from a granted folder to one never granted",
             os.path.join(self.dir, "..", os.path.basename(outside), "secret.jpg"), None),
            ("a granted file rewritten since", changing, read_size),
            ("a granted file that is gone", gone, size_of_gone),
            ("a granted file of another size than the page read", self.path("photo.jpg"),
             os.path.getsize(self.path("photo.jpg")) + 1),
        ]
        for what, path, size in cases:
            with self.subTest(what):
                self.assertEqual(self.by_file(path, size=size), {"id": self.h._next_id - 1, "ok": None})
        # Another spelling of a granted file is that file.
        spelled = self.dir + "//./" + "photo.jpg"
        self.assertRegex(self.by_file(spelled)["ok"]["url"], ADDRESS)

    def test_arguments_are_checked(self):
        self.grant("photo.jpg")
        missing = self.h.answer(self.h.call("compress_image_file", {"path": self.path("photo.jpg"),
                                                                    "settings": SETTINGS}))
        self.assertEqual(missing["err"], "command compress_image_file missing required key size")
        bad = self.by_file(self.path("photo.jpg"), dict(SETTINGS, quality="high"))
        self.assertTrue(bad["err"].startswith("invalid args `settings` for command `compress_image_file`"), bad)

    def by_text(self, name, settings):
        with open(self.path(name), "rb") as f:
            data = f.read()
        return self.h.answer(self.h.call("compress_image_base64", {
            "data": base64.b64encode(data).decode(), "fileName": name, "settings": settings}))

    def result_after_prepare(self, name, settings, prepared, size=None):
        """The fetched result of compress_image_file after prepare_image_file, and whether the
        prepare kept anything; `prepared` is a callable run between the two."""
        path = self.path(name)
        size = os.path.getsize(path) if size is None else size
        kept = self.h.answer(self.h.call("prepare_image_file", {"path": path, "size": size}))
        prepared()
        got = self.by_file(path, settings)
        self.assertIn("ok", got, got)
        return kept, self.fetch(got["ok"]["url"])["base64"]

    def test_a_prepared_file_compresses_to_the_bytes_it_always_does(self):
        self.grant("big.jpg", "wide.png")
        cases = [
            ("big.jpg", SETTINGS, True),
            ("big.jpg", dict(SETTINGS, quality=92, preventLarger=False), True),
            ("big.jpg", dict(SETTINGS, format="image/jpeg", stripMetadata=False), True),
            ("big.jpg", dict(SETTINGS, resize=True, resizeMode="exact", maxWidth=160, maxHeight=100), True),
            ("big.jpg", dict(SETTINGS, format="image/webp", preventLarger=False), True),
            ("big.jpg", dict(SETTINGS, mode="lossless"), True),
            ("wide.png", SETTINGS, False),
        ]
        for name, settings, keeps in cases:
            with self.subTest(name=name, settings=settings):
                want = self.by_text(name, settings)["ok"]["data"]
                kept, got = self.result_after_prepare(name, settings, lambda: None)
                self.assertEqual(kept, {"id": kept["id"], "ok": keeps})
                self.assertEqual(got, want)
                # Handed over once: the next compression decodes afresh, to the same bytes.
                self.assertEqual(self.fetch(self.by_file(self.path(name), settings)["ok"]["url"])["base64"], want)
        # Not kept: a file never granted, or of another size than the page read.
        path = self.path("big.jpg")
        for what, args in (("not granted", {"path": self.path("photo.jpg"), "size": os.path.getsize(path)}),
                           ("another size", {"path": path, "size": os.path.getsize(path) - 1})):
            with self.subTest(what):
                self.assertEqual(self.h.answer(self.h.call("prepare_image_file", args))["ok"], False)

    def test_a_file_changed_after_its_prepare_is_decoded_afresh(self):
        changing = self.path("changing-big.jpg")
        with open(self.path("big.jpg"), "rb") as f:
            original = f.read()
        # Other content of the same size, so that the page's size still fits.
        altered = bytearray(original)
        at = next(i for i in range(len(altered) * 2 // 3, len(altered))
                  if altered[i] not in (0xFF, 0xFE) and altered[i - 1] != 0xFF)
        altered[at] ^= 0x01
        altered = bytes(altered)
        self.addCleanup(lambda: os.path.exists(changing) and os.unlink(changing))

        def rewrite_in_place():
            # The same time and inode: only the bytes tell.
            st = os.stat(changing)
            with open(changing, "r+b") as f:
                f.write(altered)
            os.utime(changing, ns=(st.st_atime_ns, st.st_mtime_ns))

        def replace():
            with open(changing + ".new", "wb") as f:
                f.write(altered)
            os.replace(changing + ".new", changing)

        want = self.text_result(altered)
        self.assertNotEqual(want, self.text_result(original))
        for what, change in (("rewritten in place, its time put back", rewrite_in_place), ("replaced", replace)):
            with self.subTest(what):
                with open(changing, "wb") as f:
                    f.write(original)
                self.grant("changing-big.jpg")
                kept, got = self.result_after_prepare("changing-big.jpg", SETTINGS, change)
                self.assertTrue(kept["ok"])
                self.assertEqual(got, want)

    def text_result(self, data):
        return self.h.answer(self.h.call("compress_image_base64", {
            "data": base64.b64encode(data).decode(), "fileName": "a.jpg", "settings": SETTINGS}))["ok"]["data"]

if __name__ == "__main__":
    unittest.main()
