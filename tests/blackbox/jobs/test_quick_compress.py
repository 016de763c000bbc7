"""quick_compress_paths through the dispatch harness: names, records, list, templates, errors."""
import json
import os
import subprocess
import sys
import tempfile
import time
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

    def call(self, paths, settings, raw=None, env=None):
        with Harness(env=env) as h:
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
        days = {time.strftime("%Y-%m-%d", time.gmtime())}
        r = self.call([self.photo], with_(renameTemplate="{date}/{name}"), env={"TZ": "UTC"})["ok"][0]
        days.add(time.strftime("%Y-%m-%d", time.gmtime()))  # the call may straddle midnight
        self.assertIn(r["output"], {os.path.join(self.src, d + "-Photo.webp") for d in days})

    def test_list_that_cannot_be_written(self):
        r_dir = os.path.join(self.t, "r")
        os.makedirs(os.path.join(r_dir, ".quorvex-generated.txt"))
        x = os.path.join(r_dir, "x.png")
        subprocess.run(["cp", self.photo, x], check=True)
        r = self.call([x], S)["ok"][0]
        self.assertEqual(r["error"], "无法记录 Quorvex 输出文件：Is a directory (os error 21)")
        self.assertIsNone(r["output"])
        self.assertTrue(os.path.isfile(os.path.join(r_dir, "x-quorvex.webp")))

    def test_every_name_taken(self):
        f = os.path.join(self.t, "f")
        os.makedirs(f)
        x = os.path.join(f, "x.png")
        subprocess.run(["cp", self.photo, x], check=True)
        names = ["x-quorvex.webp"] + ["x-quorvex-%d.webp" % i for i in range(2, 10000)]
        for n in names:
            open(os.path.join(f, n), "w").close()
        before = sorted(os.listdir(f))
        r = self.call([x], S)["ok"][0]
        self.assertEqual(r["error"], "无法生成不冲突的文件名")
        self.assertIsNone(r["output"])
        self.assertEqual(sorted(os.listdir(f)), before)

    def test_one_path_many_times(self):
        # Pre-existing names are skipped; the copies run in parallel and each gets its own name.
        for n in ("Photo-quorvex.webp", "Photo-quorvex-3.webp"):
            open(os.path.join(self.src, n), "w").close()
        records = self.call([self.photo] * 16, S)["ok"]
        outs = [r["output"] for r in records]
        free = ["Photo-quorvex-2.webp"] + ["Photo-quorvex-%d.webp" % i for i in range(4, 19)]
        self.assertEqual(sorted(outs), sorted(os.path.join(self.src, n) for n in free))
        for o in outs:
            with open(o, "rb") as fh:
                self.assertEqual(fh.read(4), b"RIFF")
        with open(os.path.join(self.src, ".quorvex-generated.txt"), "rb") as fh:
            lines = fh.read().decode().split("\n")
        self.assertEqual(lines[-1], "")
        self.assertEqual(len(lines[:-1]), 16)
        self.assertEqual(set(lines[:-1]), set(outs))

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
