"""edit_floating_image and save_floating_result through the dispatch harness: names, pixels,
layouts, the dimension and input checks, failed writes that leave nothing, saved copies."""
import filecmp
import json
import os
import resource
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Harness, build_dir  # noqa: E402
from image_files import convert, png_header, size_of  # noqa: E402

LIST = ".quorvex-generated.txt"
DIMENSIONS = "裁剪范围或输出尺寸无效 / Invalid crop or output dimensions"
ANIMATED = "动图暂不支持裁剪；原始动画保持不变 / Cropping animated images is not supported"


def run_with_file_limit(home, line):
    """The harness with writes past 1,024 bytes failing (EFBIG) instead of killing it; its
    last answer line."""
    def limit_file_size():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (1024, 1024))

    out = subprocess.run([os.path.join(build_dir(), "quorvex-dispatch")], input=line + "\n",
                         capture_output=True, text=True, timeout=120, preexec_fn=limit_file_size,
                         env=dict(os.environ, HOME=home))
    return json.loads(out.stdout.strip().splitlines()[-1])


def edited(folder):
    return sorted(n for n in os.listdir(folder) if "-edited" in n)


class ImageEdits(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.t = os.path.realpath(self.tmp.name)
        self.e = os.path.join(self.t, "e")
        os.makedirs(self.e)
        self.photo = os.path.join(self.e, "photo.jpg")
        convert("-size", "64x48", "xc:red", self.photo)
        self.noise = os.path.join(self.e, "noise.png")
        convert("-size", "64x48", "xc:", "+noise", "Random", self.noise)

    def tearDown(self):
        self.tmp.cleanup()

    def edit(self, h, path, edit, raw=None, timeout=None):
        text = raw if raw is not None else json.dumps(edit)
        return h.answer(h.call("edit_floating_image",
                               raw_args='{"path":%s,"edit":%s}' % (json.dumps(path), text)), timeout)

    def test_edits_are_named_numbered_and_listed(self):
        with Harness() as h:
            first = self.edit(h, self.photo, [0, 0, 10, 10, 10, 10])
            second = self.edit(h, self.photo, {"x": 0, "y": 0, "width": 10, "height": 10,
                                               "outputWidth": 10, "outputHeight": 10})
            stretched = self.edit(h, self.photo, [0, 0, 64, 48, 128, 48])
        a, b, c = (os.path.join(self.e, n) for n in
                   ("photo-edited.png", "photo-edited-2.png", "photo-edited-3.png"))
        self.assertEqual(first, {"id": 1, "ok": a})
        self.assertEqual(second, {"id": 2, "ok": b})
        self.assertEqual(stretched, {"id": 3, "ok": c})
        self.assertEqual([size_of(a), size_of(b), size_of(c)], ["10x10", "10x10", "128x48"])
        with open(os.path.join(self.e, LIST), encoding="utf-8") as f:
            self.assertEqual(f.read(), a + "\n" + b + "\n" + c + "\n")

    def test_an_unscaled_crop_keeps_every_pixel(self):
        reference = os.path.join(self.t, "reference.png")
        convert(self.noise, "-crop", "20x10+5+6", "+repage", reference)
        with Harness() as h:
            out = self.edit(h, self.noise, [5, 6, 20, 10, 20, 10])["ok"]
        diff = subprocess.run(["/usr/bin/compare", "-metric", "AE", out, reference, "null:"],
                              capture_output=True, text=True)
        self.assertEqual(diff.stderr.strip(), "0")
        self.assertEqual(png_header(out)[:3], (20, 10, png_header(self.noise)[2]))

    def test_layouts_follow_the_source(self):
        grey = os.path.join(self.e, "grey.jpg")
        convert("-size", "40x30", "xc:gray", grey)
        grey_alpha = os.path.join(self.e, "ga.png")
        convert("-size", "40x30", "xc:gray", "-alpha", "set", "-channel", "A", "-evaluate", "set", "50%",
                "+channel", "-define", "png:color-type=4", grey_alpha)
        deep = os.path.join(self.e, "deep.png")
        convert("-size", "40x30", "gradient:white-blue", "-depth", "16", deep)
        self.assertEqual(png_header(grey_alpha)[3], 4)
        self.assertEqual(png_header(deep)[2:], (16, 2))
        # (source, edit, bit depth, colour type): unscaled crops keep depth, scaled ones are 8-bit.
        cases = [
            (grey, [0, 0, 40, 30, 40, 30], 8, 0),
            (grey, [0, 0, 40, 30, 80, 15], 8, 0),
            (grey_alpha, [1, 1, 20, 20, 20, 20], 8, 4),
            (grey_alpha, [1, 1, 20, 20, 33, 7], 8, 4),
            (deep, [0, 0, 40, 30, 40, 30], 16, 2),
            (deep, [0, 0, 40, 30, 50, 50], 8, 2),
        ]
        with Harness() as h:
            for source, edit, depth, colour in cases:
                with self.subTest(source=os.path.basename(source), edit=edit):
                    out = self.edit(h, source, edit)["ok"]
                    self.assertEqual(png_header(out), (edit[4], edit[5], depth, colour))

    def test_dimension_checks(self):
        refused = [[64, 0, 1, 1, 1, 1], [10, 0, 55, 1, 1, 1], [0, 0, 0, 1, 1, 1], [0, 48, 1, 1, 1, 1],
                   [0, 0, 1, 49, 1, 1], [0, 0, 1, 1, 0, 1], [0, 0, 1, 1, 16385, 1], [0, 0, 1, 1, 8000, 8001],
                   [0, 0, 1, 1, 16384, 3907], [4294967295, 0, 1, 1, 1, 1], [1, 0, 4294967295, 1, 1, 1]]
        accepted = [[63, 0, 1, 1, 1, 1], [10, 0, 54, 1, 1, 1], [0, 0, 1, 1, 16384, 1], [0, 47, 64, 1, 2, 2]]
        with Harness() as h:
            for edit in refused:
                with self.subTest(edit=edit):
                    self.assertEqual(self.edit(h, self.photo, edit).get("err"), DIMENSIONS)
            self.assertEqual(edited(self.e), [])
            for edit in accepted:
                with self.subTest(edit=edit):
                    self.assertIn("ok", self.edit(h, self.photo, edit))
        self.assertEqual(len(edited(self.e)), len(accepted))

    def test_largest_outputs_pass(self):
        with Harness() as h:
            for edit in ([0, 0, 1, 1, 8000, 8000], [0, 0, 1, 1, 16384, 3906]):
                with self.subTest(edit=edit):
                    # 64 MP each: a sanitizer build on a loaded machine takes minutes for one.
                    out = self.edit(h, self.photo, edit, timeout=300)["ok"]
                    self.assertEqual(png_header(out)[:2], (edit[4], edit[5]))
                    os.unlink(out)

    def test_input_errors(self):
        gif = os.path.join(self.e, "still.gif")
        convert("-size", "8x8", "xc:red", gif)
        meta = os.path.join(self.e, "meta.png")
        convert("-size", "8x8", "xc:red", "-set", "comment", "acTL", meta)
        text = os.path.join(self.e, "notes.png")
        with open(text, "w") as f:
            f.write("not an image")
        with Harness() as h:
            for path in (gif, meta):
                with self.subTest(path=path):
                    self.assertEqual(self.edit(h, path, [0, 0, 1, 1, 1, 1]).get("err"), ANIMATED)
            cases = [
                ("[0,0,10,10,10]", "invalid args `edit` for command `edit_floating_image`: invalid length 5"),
                ('{"x":0,"y":0,"width":1,"height":1,"outputWidth":1}', "missing field `outputHeight`"),
                ('{"x":0,"x":0,"y":0,"width":1,"height":1,"outputWidth":1,"outputHeight":1}',
                 "duplicate field `x`"),
                ('{"x":1.5,"y":0,"width":1,"height":1,"outputWidth":1,"outputHeight":1}',
                 "invalid args `edit`"),
                ("[0,0,-1,1,1,1]", "invalid args `edit`"),
                ("null", "invalid args `edit`"),
            ]
            for raw, expected in cases:
                with self.subTest(edit=raw):
                    self.assertIn(expected, self.edit(h, self.photo, None, raw=raw).get("err", ""))
            missing = h.answer(h.call("edit_floating_image", {"path": self.photo}))
            self.assertEqual(missing.get("err"), "command edit_floating_image missing required key edit")
            self.assertEqual(self.edit(h, os.path.join(self.e, "gone.png"), [0, 0, 1, 1, 1, 1]).get("err"),
                             "No such file or directory (os error 2)")
            self.assertTrue(self.edit(h, text, [0, 0, 1, 1, 1, 1]).get("err"))
        self.assertEqual(edited(self.e), [])

    def test_a_failed_record_removes_the_file(self):
        r = os.path.join(self.t, "r")
        os.makedirs(os.path.join(r, LIST))
        photo = os.path.join(r, "photo.jpg")
        with open(self.photo, "rb") as src, open(photo, "wb") as dst:
            dst.write(src.read())
        with Harness() as h:
            self.assertEqual(self.edit(h, photo, [0, 0, 10, 10, 10, 10]).get("err"),
                             "无法记录 Quorvex 输出文件：Is a directory (os error 21)")
        self.assertEqual(sorted(os.listdir(r)), [LIST, "photo.jpg"])

    def test_a_failed_write_removes_the_file(self):
        big = os.path.join(self.e, "big.png")
        convert("-size", "200x200", "xc:", "+noise", "Random", big)
        line = json.dumps({"id": 1, "call": "edit_floating_image",
                           "args": {"path": big, "edit": [0, 0, 200, 200, 200, 200]}})
        self.assertEqual(run_with_file_limit(self.t, line), {"id": 1, "err": "File too large (os error 27)"})
        self.assertEqual(edited(self.e), [])


class SavedCopies(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.t = os.path.realpath(self.tmp.name)
        self.e = os.path.join(self.t, "e")
        os.makedirs(self.e)
        self.wide = os.path.join(self.e, "wide.png")
        convert("-size", "100x50", "xc:blue", self.wide)

    def tearDown(self):
        self.tmp.cleanup()

    def save(self, h, path, folder):
        return h.answer(h.call("save_floating_result", {"path": path, "folder": folder}))

    def test_copies_take_a_free_name_and_are_not_listed(self):
        new = os.path.join(self.t, "new", "sub")
        big = os.path.join(self.t, "big.bin")
        with open(big, "wb") as f:
            f.write(os.urandom(3 * 1024 * 1024 + 17))  # more than one copy piece
        os.umask(0o022)
        with Harness() as h:
            here = self.save(h, self.wide, self.e)
            again = self.save(h, self.wide, self.e)
            elsewhere = self.save(h, self.wide, new)
            any_file = self.save(h, big, new)
        self.assertEqual(here["ok"], os.path.join(self.e, "wide-2.png"))
        self.assertEqual(again["ok"], os.path.join(self.e, "wide-3.png"))
        self.assertEqual(elsewhere["ok"], os.path.join(new, "wide.png"))
        self.assertEqual(any_file["ok"], os.path.join(new, "big.bin"))
        for copy, source in ((here["ok"], self.wide), (elsewhere["ok"], self.wide), (any_file["ok"], big)):
            self.assertTrue(filecmp.cmp(copy, source, shallow=False), copy)
        self.assertEqual(os.stat(here["ok"]).st_mode & 0o777, 0o644)
        self.assertFalse(os.path.exists(os.path.join(self.e, LIST)))
        self.assertFalse(os.path.exists(os.path.join(new, LIST)))

    def test_refusals(self):
        with Harness() as h:
            cases = [
                (os.path.join(self.e, ".."), self.e, "Invalid result filename"),
                ("/", self.e, "Invalid result filename"),
                ("", self.e, "Invalid result filename"),
                (os.path.join(self.e, "gone.png"), self.e, "No such file or directory (os error 2)"),
                (self.t + "/e/.", self.t, "Is a directory (os error 21)"),
            ]
            for path, folder, text in cases:
                with self.subTest(path=path):
                    self.assertEqual(self.save(h, path, folder).get("err"), text)
        self.assertEqual(sorted(os.listdir(self.t)), ["e"])

    def test_a_failed_copy_removes_the_file(self):
        big = os.path.join(self.t, "big.bin")
        with open(big, "wb") as f:
            f.write(os.urandom(4096))
        out_dir = os.path.join(self.t, "out")
        line = json.dumps({"id": 1, "call": "save_floating_result", "args": {"path": big, "folder": out_dir}})
        self.assertEqual(run_with_file_limit(self.t, line), {"id": 1, "err": "File too large (os error 27)"})
        self.assertEqual(os.listdir(out_dir), [])


if __name__ == "__main__":
    unittest.main()
