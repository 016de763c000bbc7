"""A quick-compress batch hands each image's large buffers to the next one: a batch of four
photos on one worker takes far fewer fresh pages than four batches of one, and every output
is byte for byte what a batch of that photo alone writes, with a damaged member named and
the rest written (AVIF and WebP)."""

import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Harness, sanitized  # noqa: E402

TRUNCATED = "JPEG image data is truncated"


def minor_faults(pid):
    with open("/proc/%d/stat" % pid) as f:
        return int(f.read().rsplit(")", 1)[1].split()[7])


def make_jpeg(path, size, seed):
    subprocess.run(["/usr/bin/convert", "-seed", str(seed), "-size", size, "plasma:fractal", "-quality", "90",
                    path], check=True)


class BatchBlockReuse(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        t = os.path.realpath(self.tmp.name)
        self.src = os.path.join(t, "in")
        self.out = os.path.join(t, "out")
        os.makedirs(self.src)
        os.makedirs(self.out)
        self.a = os.path.join(self.src, "a.jpg")
        self.b = os.path.join(self.src, "b.jpg")
        self.small = os.path.join(self.src, "small.jpg")
        self.damaged = os.path.join(self.src, "damaged.jpg")
        # Large enough that the encoder's largest buffers are mapped apart from the heap.
        self.large = os.path.join(self.src, "large.jpg")
        make_jpeg(self.large, "2400x1800", 4)
        make_jpeg(self.a, "1600x1200", 1)
        make_jpeg(self.b, "1600x1200", 2)
        make_jpeg(self.small, "640x480", 3)
        with open(self.b, "rb") as f:
            whole = f.read()
        with open(self.damaged, "wb") as f:
            f.write(whole[: len(whole) * 2 // 5])
        # One worker, so every image after the first can take the blocks the one before freed.
        self.affinity = os.sched_getaffinity(0)
        os.sched_setaffinity(0, {min(self.affinity)})
        self.h = Harness(timeout=300)

    def tearDown(self):
        self.h.close()
        os.sched_setaffinity(0, self.affinity)
        self.tmp.cleanup()

    def batch(self, paths, fmt="image/avif"):
        settings = {"mode": "manual", "quality": 80, "scale": 100, "format": fmt, "stripMetadata": True,
                    "preventLarger": False, "exportMode": "fixed-folder", "exportSuffix": "-q",
                    "fixedFolder": self.out, "targetSizeKb": 0}
        before = minor_faults(self.h.proc.pid)
        outcomes = self.h.ok(self.h.call("quick_compress_paths", {"paths": paths, "settings": settings}))
        return outcomes, minor_faults(self.h.proc.pid) - before

    def output_bytes(self, outcome):
        self.assertIsNone(outcome["error"], outcome)
        with open(outcome["output"], "rb") as f:
            return f.read()

    def test_later_images_reuse_the_first_ones_pages_and_write_the_same_bytes(self):
        self.batch([self.small])  # the process's one-time set-up
        alone, one = self.batch([self.large])
        reference = self.output_bytes(alone[0])
        outcomes, four = self.batch([self.large] * 4)
        for o in outcomes:
            self.assertEqual(self.output_bytes(o), reference)
        # Without reuse each image maps and touches those buffers afresh.
        print("%d minor faults for one photo, %d for four" % (one, four), file=sys.stderr)
        if not sanitized():
            self.assertLess(four, 2 * one)

    def test_a_mixed_batch_writes_what_each_photo_alone_writes(self):
        # WebP as well: its rows go from the decoder into the encoder's picture a strip at a time.
        for fmt in ("image/avif", "image/webp"):
            with self.subTest(fmt):
                references = {}
                for path in (self.a, self.b, self.small):
                    outcomes, _ = self.batch([path], fmt)
                    references[path] = self.output_bytes(outcomes[0])
                order = [self.a, self.small, self.damaged, self.b, self.a, self.small, self.b]
                outcomes, _ = self.batch(order, fmt)
                self.assertEqual(len(outcomes), len(order))
                for path, o in zip(order, outcomes):
                    if path == self.damaged:
                        self.assertEqual(o["error"], TRUNCATED)
                        self.assertFalse(o["output"])
                    else:
                        self.assertEqual(self.output_bytes(o), references[path], path)

if __name__ == "__main__":
    unittest.main()
