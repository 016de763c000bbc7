"""quick_compress_paths on JPEG photos by the manual settings, through the dispatch harness.
Into a folder that is there, each photo is read as it is decoded and its output written
straight into the folder, unnamed until it is whole; into a folder not there yet, the photo
and its output go through memory. Both must leave the same files under the same names, and
a failing or damaged one nothing but its error."""
import hashlib
import json
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

from PIL import Image

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import Harness, dispatch_binary, peak_rss_kb  # noqa: E402
from image_files import convert  # noqa: E402

LIST = ".quorvex-generated.txt"
ADOBE = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc"
TRUNCATED = "JPEG image data is truncated"


def settings(folder, **changes):
    s = {"mode": "manual", "quality": 80, "scale": 100, "format": "keep", "stripMetadata": True,
         "preventLarger": False, "exportMode": "fixed-folder", "exportSuffix": "-q", "fixedFolder": folder,
         "renameTemplate": "{name}-{width}x{height}-{size}{suffix}"}
    s.update(changes)
    return s


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class JpegBatch(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.t = os.path.realpath(self.tmp.name)
        self.src = os.path.join(self.t, "src")
        os.makedirs(self.src)
        p = lambda n: os.path.join(self.src, n)  # noqa: E731
        convert("-size", "1200x900", "-seed", "3", "plasma:fractal", "-quality", "92", p("large.jpg"))
        convert("-size", "203x77", "-seed", "4", "plasma:fractal", "-quality", "90", p("odd.jpeg"))
        convert("-size", "320x240", "-seed", "5", "plasma:fractal", "-profile", ADOBE, "-quality", "90", p("adobe.jpg"))
        with Image.open(p("adobe.jpg")) as im:
            exif = Image.Exif()
            exif[274] = 6  # turned a quarter clockwise
            im.save(p("turned.jpg"), quality=90, exif=exif)
        convert("-size", "320x240", "-seed", "7", "plasma:fractal", "-colorspace", "Gray", "-quality", "90",
                p("grey.jpg"))
        convert("-size", "64x48", "xc:orange", "png:" + p("png-inside.jpg"))
        with open(p("large.jpg"), "rb") as f:
            whole = f.read()
        with open(p("damaged.jpg"), "wb") as f:
            f.write(whole[:len(whole) * 3 // 5])
        shutil.copyfile(p("odd.jpeg"), p("Upper.JPG"))
        self.photos = sorted(p(n) for n in os.listdir(self.src))
        self.before = {n: digest(n) for n in self.photos}

    def tearDown(self):
        self.tmp.cleanup()

    def batches(self, calls):
        """Answers of quick_compress_paths calls (paths, settings) made one after another."""
        answers = []
        with Harness() as h:
            for paths, s in calls:
                answers.append(h.answer(h.call("quick_compress_paths", {"paths": paths, "settings": s}),
                                        timeout=120)["ok"])
        return answers

    def assert_sources_untouched(self):
        self.assertEqual({n: digest(n) for n in self.photos}, self.before)

    def compare_roads(self, **changes):
        base = tempfile.mkdtemp(dir=self.t)
        there = os.path.join(base, "there")
        os.makedirs(there)
        # One photo a call, each into its own new folder: none finds its folder there.
        calls = [([p], settings(os.path.join(base, "new-%d" % i), **changes)) for i, p in enumerate(self.photos)]
        calls.append((self.photos, settings(there, **changes)))
        answers = self.batches(calls)
        streamed = answers[-1]
        for i, (memory, written) in enumerate(zip((a[0] for a in answers[:-1]), streamed)):
            name = os.path.basename(self.photos[i])
            with self.subTest(name):
                if memory["output"] is None:
                    self.assertEqual(written, memory)
                    continue
                self.assertEqual(os.path.dirname(written["output"]), there)
                self.assertEqual(os.path.basename(written["output"]), os.path.basename(memory["output"]))
                self.assertEqual(dict(written, output=None), dict(memory, output=None))
                self.assertEqual(digest(written["output"]), digest(memory["output"]))
                self.assertEqual(written["outputBytes"], os.path.getsize(written["output"]))
        made = sorted(os.path.basename(r["output"]) for r in streamed if r["output"])
        self.assertEqual(sorted(n for n in os.listdir(there) if n != LIST), made)
        with open(os.path.join(there, LIST)) as f:
            self.assertEqual(sorted(f.read().split()), sorted(r["output"] for r in streamed if r["output"]))
        self.assert_sources_untouched()
        return {os.path.basename(p): r for p, r in zip(self.photos, streamed)}

    def test_outputs_are_the_bytes_and_names_of_the_road_through_memory(self):
        records = self.compare_roads()
        self.assertEqual(records["damaged.jpg"]["error"], TRUNCATED)
        self.assertEqual([n for n, r in records.items() if r["error"]], ["damaged.jpg"])
        self.assertEqual(os.path.basename(records["large.jpg"]["output"]),
                         "large-1200x900-%d-q.jpg" % records["large.jpg"]["outputBytes"])
        self.assertTrue(records["Upper.JPG"]["output"].endswith("-q.jpg"), records["Upper.JPG"])
        self.assertTrue(records["odd.jpeg"]["output"].endswith("-q.jpeg"), records["odd.jpeg"])
        # An EXIF turn is applied on the way: the output stands upright.
        self.assertEqual((records["turned.jpg"]["width"], records["turned.jpg"]["height"]), (240, 320))

    def test_prevent_larger_writes_the_photo_itself_when_nothing_smaller_comes(self):
        records = self.compare_roads(preventLarger=True, quality=100)
        for n in ("large.jpg", "odd.jpeg", "adobe.jpg"):
            r = records[n]
            self.assertTrue(r["keptOriginal"], r)
            self.assertEqual(digest(r["output"]), self.before[os.path.join(self.src, n)])
        smaller = self.compare_roads(preventLarger=True, quality=30)["large.jpg"]
        self.assertFalse(smaller["keptOriginal"])
        self.assertLess(smaller["outputBytes"], smaller["originalBytes"])

    def test_a_photo_written_as_it_is_made_is_never_held_whole(self):
        noise = os.path.join(self.t, "noise.jpg")
        Image.merge("RGB", [Image.effect_noise((3000, 2000), 60 + 10 * i) for i in range(3)]).save(noise, quality=95)
        size = os.path.getsize(noise)
        growth = {}
        for road in ("there", "not there yet"):
            folder = os.path.join(self.t, road)
            if road == "there":
                os.makedirs(folder)
            with Harness() as h:
                # The first call touches what every call needs; the second's peak is the photo's.
                h.answer(h.call("quick_compress_paths",
                                {"paths": [os.path.join(self.src, "odd.jpeg")],
                                 "settings": settings(os.path.join(self.t, "warm-" + road))}), timeout=120)
                before = peak_rss_kb(h.proc.pid)
                r = h.answer(h.call("quick_compress_paths", {"paths": [noise], "settings": settings(folder)}),
                             timeout=120)["ok"][0]
                self.assertIsNone(r["error"])
                growth[road] = (peak_rss_kb(h.proc.pid) - before) * 1024
        # Through memory the photo and its output are held at once; written as made, neither.
        self.assertGreater(growth["not there yet"], size, growth)
        self.assertLess(growth["there"], size / 4, growth)

    def test_an_output_that_cannot_be_written_leaves_no_file(self):
        out = os.path.join(self.t, "out")
        os.makedirs(out)
        small = os.path.join(self.src, "odd.jpeg")
        large = os.path.join(self.src, "large.jpg")
        line = json.dumps({"id": 1, "call": "quick_compress_paths",
                           "args": {"paths": [small, large], "settings": settings(out)}})

        def limit_file_size():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (65536, 65536))

        done = subprocess.run([dispatch_binary()], input=line + "\n", capture_output=True, text=True, timeout=120,
                              preexec_fn=limit_file_size, env=dict(os.environ, HOME=self.t))
        first, second = json.loads(done.stdout.splitlines()[-1])["ok"]
        self.assertIsNone(first["error"])
        self.assertEqual(second["error"], "File too large (os error 27)")
        self.assertIsNone(second["output"])
        self.assertEqual(sorted(os.listdir(out)), sorted([LIST, os.path.basename(first["output"])]))
        self.assert_sources_untouched()


if __name__ == "__main__":
    unittest.main(verbosity=2)
