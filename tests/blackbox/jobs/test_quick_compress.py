"""quick_compress_paths through the dispatch harness: names, records, list, templates, errors."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import Harness  # noqa: E402

S = {"quality": 80, "scale": 100, "format": "image/webp", "stripMetadata": True,
     "preventLarger": False, "exportMode": "overwrite", "exportSuffix": "   "}
KEYS = ["source", "output", "originalBytes", "outputBytes", "width", "height", "keptOriginal", "error"]


def with_(**changes):
    s = dict(S)
    s.update(changes)
    return s


class QuickCompress(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.t = os.path.realpath(self.tmp.name)
        self.src = os.path.join(self.t, "src")
        os.makedirs(self.src)
        os.makedirs(os.path.join(self.t, "link"))
        self.photo = os.path.join(self.src, "Photo.png")
        subprocess.run(["/usr/bin/convert", "-size", "64x48", "xc:red", self.photo], check=True)
        with open(os.path.join(self.src, "notes.txt"), "w") as f:
            f.write("x\n")
        os.symlink(self.photo, os.path.join(self.t, "link", "l.png"))

    def tearDown(self):
        self.tmp.cleanup()

    def call(self, paths, settings, raw=None):
        with Harness() as h:
            if raw is not None:
                i = h.call("quick_compress_paths", raw_args=raw)
            else:
                i = h.call("quick_compress_paths", {"paths": paths, "settings": settings})
            return h.answer(i, timeout=120)

    def test_names_order_links_and_errors(self):
        link = os.path.join(self.t, "link", "l.png")
        notes = os.path.join(self.src, "notes.txt")
        ans = self.call([self.photo, self.photo, notes, self.src, link], S)
        records = ans["ok"]
        self.assertEqual(len(records), 5)
        self.assertEqual(list(records[0].keys()), KEYS)
        outs = {records[i]["output"] for i in (0, 1, 4)}
        want = {os.path.join(self.src, n) for n in ("Photo-quorvex.webp", "Photo-quorvex-2.webp", "Photo-quorvex-3.webp")}
        self.assertEqual(outs, want)
        size = os.path.getsize(self.photo)
        for i in (0, 1, 4):
            r = records[i]
            self.assertEqual((r["width"], r["height"], r["originalBytes"]), (64, 48, size))
            with open(r["output"], "rb") as f:
                self.assertEqual(f.read(4), b"RIFF")
        self.assertEqual(records[4]["source"], link)
        for i, p in ((2, notes), (3, self.src)):
            self.assertEqual(records[i], {"source": p, "output": None, "originalBytes": None, "outputBytes": None,
                                          "width": None, "height": None, "keptOriginal": False,
                                          "error": "不是支持的图片文件"})
        with open(os.path.join(self.src, ".quorvex-generated.txt"), "rb") as f:
            lines = f.read().decode().split("\n")
        self.assertEqual(lines[-1], "")
        self.assertEqual(set(lines[:-1]), want)
        self.assertEqual(os.listdir(os.path.join(self.t, "link")), ["l.png"])

    def test_fixed_folder_and_templates(self):
        r = self.call([self.photo], with_(exportMode="fixed-folder"))["ok"][0]
        self.assertEqual(r["error"], "固定输出文件夹尚未设置")
        deep = os.path.join(self.t, "o", "deep")
        r = self.call([self.photo], with_(exportMode="fixed-folder", fixedFolder=deep))["ok"][0]
        self.assertEqual(r["output"], os.path.join(deep, "Photo-quorvex.webp"))
        with open(os.path.join(deep, ".quorvex-generated.txt")) as f:
            self.assertEqual(f.read(), os.path.join(deep, "Photo-quorvex.webp") + "\n")
        r = self.call([self.photo], with_(renameTemplate="{name}_{width}x{height}.{ext}", format="keep"))["ok"][0]
        self.assertEqual(r["output"], os.path.join(self.src, "Photo_64x48.png"))
        r = self.call([self.photo], with_(renameTemplate="{name}{suffix}.jpg"))["ok"][0]
        self.assertEqual(r["output"], os.path.join(self.src, "Photo-quorvex.jpg.webp"))

    def test_dangling_link_is_skipped(self):
        d = os.path.join(self.t, "d")
        os.makedirs(d)
        x = os.path.join(d, "x.png")
        subprocess.run(["cp", self.photo, x], check=True)
        os.symlink(os.path.join(self.t, "nowhere", "t.webp"), os.path.join(d, "x-quorvex.webp"))
        r = self.call([x], S)["ok"][0]
        self.assertEqual(r["output"], os.path.join(d, "x-quorvex-2.webp"))
        self.assertFalse(os.path.exists(os.path.join(self.t, "nowhere")))

    def test_argument_errors_create_nothing(self):
        before = sorted(os.listdir(self.src))
        self.assertEqual(self.call([], S), {"id": 1, "ok": []})
        self.assertEqual(self.call(None, None, raw=json.dumps({"paths": [self.photo]}))["err"],
                         "command quick_compress_paths missing required key settings")
        no_quality = dict(S)
        del no_quality["quality"]
        self.assertIn("quality", self.call([self.photo], no_quality)["err"])
        raw = '{"paths":["%s"],"settings":{"quality":80,"quality":81,%s}}' % (
            self.photo, json.dumps(S)[1:-1].replace('"quality": 80, ', ""))
        self.assertIn("quality", self.call(None, None, raw=raw)["err"])
        self.assertIn("paths", self.call("x", S)["err"])
        self.assertEqual(sorted(os.listdir(self.src)), before)


if __name__ == "__main__":
    unittest.main(verbosity=2)
