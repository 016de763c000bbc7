"""The libraries only some work needs are opened by the first call that needs them: a batch
that only compresses runs without the SVG, HEIF, network, keyring or desktop libraries, and
an SVG and a HEIC among the photos bring exactly theirs in and convert."""

import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Harness  # noqa: E402

SVG = ("librsvg-2", "libcairo")
HEIF = ("libheif",)
NEVER_HERE = ("libcurl", "libssh2", "libcrypto", "libsecret-1", "libnotify", "libkeybinder-3.0",
              "libdbusmenu-glib", "libgtk-3")


def mapped(pid, names):
    """Those of the named libraries the process has mapped."""
    with open("/proc/%d/maps" % pid) as f:
        files = {os.path.basename(line.split()[-1]) for line in f if "/" in line}
    return {n for n in names if any(f.startswith(n + ".so") for f in files)}


class LateLibraries(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        t = os.path.realpath(self.tmp.name)
        self.out = os.path.join(t, "out")
        os.makedirs(self.out)
        self.photo = os.path.join(t, "photo.jpg")
        subprocess.run(["/usr/bin/convert", "-size", "320x240", "plasma:fractal", self.photo], check=True)
        self.svg = os.path.join(t, "vector.svg")
        with open(self.svg, "w") as f:
            f.write('<svg xmlns="http://www.w3.org/2000/svg" width="40" height="30">'
                    '<rect width="40" height="30" fill="teal"/></svg>')
        self.heic = os.path.join(t, "phone.heic")
        subprocess.run(["/usr/bin/convert", "-size", "64x48", "gradient:red-blue", self.heic + ".png"], check=True)
        subprocess.run(["heif-enc", "-q", "60", "-o", self.heic, self.heic + ".png"], check=True,
                       capture_output=True)

    def tearDown(self):
        self.tmp.cleanup()

    def compress(self, h, paths, fmt):
        settings = {"mode": "manual", "quality": 80, "scale": 100, "format": fmt, "stripMetadata": True,
                    "preventLarger": False, "exportMode": "fixed-folder", "exportSuffix": "-q",
                    "fixedFolder": self.out, "targetSizeKb": 0}
        return h.ok(h.call("quick_compress_paths", {"paths": paths, "settings": settings}))

    def test_opened_by_the_first_call_that_needs_them(self):
        everything = SVG + HEIF + NEVER_HERE
        with Harness() as h:
            pid = h.proc.pid
            self.compress(h, [], "image/jpeg")
            self.assertEqual(mapped(pid, everything), set(), "at start")
            outcomes = self.compress(h, [self.photo], "image/webp")
            self.assertEqual([o["error"] for o in outcomes], [None], outcomes)
            self.assertEqual(mapped(pid, everything), set(), "after compressing a JPEG")

            outcomes = self.compress(h, [self.svg, self.photo, self.heic], "image/png")
            self.assertEqual([o["error"] for o in outcomes], [None] * 3, outcomes)
            self.assertEqual(mapped(pid, everything), set(SVG + HEIF))
        for name, size in (("vector-q.png", "40x30"), ("photo-q.png", "320x240"), ("phone-q.png", "64x48")):
            look = subprocess.run(["/usr/bin/identify", "-format", "%m %wx%h", os.path.join(self.out, name)],
                                  capture_output=True, text=True, check=True).stdout
            self.assertEqual(look, "PNG " + size, name)


if __name__ == "__main__":
    unittest.main()
