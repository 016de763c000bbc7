"""Translucent TIFFs keep their colour: the preview the core hands the page and the
compressed results carry the file's straight colour, not colour multiplied by alpha, for
every way a TIFF may store its alpha."""
import base64
import io
import os
import subprocess
import sys
import tempfile
import unittest

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Harness  # noqa: E402

W, H = 32, 16
SETTINGS = {"mode": "lossless", "quality": 100, "scale": 100, "format": "image/png", "stripMetadata": True,
            "preventLarger": False, "exportMode": "same-folder", "exportSuffix": "-q"}

# name -> what /usr/bin/convert is told besides the pixels, and whether the file holds the
# pixels themselves (unassociated alpha) or colour multiplied by alpha, which loses detail
# where alpha is low: read back, those are compared with convert's own reading of the file,
# within one step of rounding.
CASES = [("straight.tif", [], True),
         ("straight-16bit.tif", ["-depth", "16"], True),
         ("straight-planes.tif", ["-interlace", "plane", "-compress", "zip"], True),
         ("associated.tif", ["-define", "tiff:alpha=associated"], False),
         ("associated-grey.tif", ["-colorspace", "gray", "-define", "tiff:alpha=associated"], False)]


def source_pixels():
    """Every alpha from 0 to 255 under colours that differ from pixel to pixel."""
    out = bytearray()
    for i in range(W * H):
        out += bytes([(i * 37 + 11) % 256, (i * 91 + 17) % 256, 255 - i % 200, i % 256])
    return bytes(out)


def rgba_of_image(data):
    with Image.open(io.BytesIO(data)) as im:
        return im.size, im.convert("RGBA").tobytes()


def mismatches(got, want, tolerance):
    """(pixel, channel, got, want) where they differ by more than `tolerance`; colour is
    not compared where alpha is 0 (nothing of it shows)."""
    out = []
    for i in range(0, len(want), 4):
        for c in range(4):
            if c < 3 and want[i + 3] == 0:
                continue
            limit = 0 if c == 3 else tolerance
            if abs(got[i + c] - want[i + c]) > limit:
                out.append((i // 4, "RGBA"[c], got[i + c], want[i + c]))
    return out


class TranslucentTiff(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.dir = os.path.realpath(cls.tmp.name)
        raw = os.path.join(cls.dir, "source.rgba")
        with open(raw, "wb") as f:
            f.write(source_pixels())
        cls.want = {}
        for name, options, straight in CASES:
            path = os.path.join(cls.dir, name)
            subprocess.run(["/usr/bin/convert", "-size", f"{W}x{H}", "-depth", "8", f"rgba:{raw}", *options, path],
                           check=True)
            if straight:
                cls.want[name] = (source_pixels(), 0)
            else:
                read = subprocess.run(["/usr/bin/convert", path, "-depth", "8", "rgba:-"], check=True,
                                      capture_output=True).stdout
                cls.want[name] = (read, 1)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def check(self, name, data, road):
        size, got = rgba_of_image(data)
        self.assertEqual(size, (W, H), f"{name} {road}")
        want, tolerance = self.want[name]
        self.assertEqual(mismatches(got, want, tolerance)[:8], [], f"{name} {road}")

    def test_the_preview_shows_the_files_colour(self):
        with Harness() as h:
            payloads = h.ok(h.call("read_images_from_paths", {"paths": [self.path(n) for n, _, _ in CASES]}))
        self.assertEqual([p["name"] for p in payloads], [n for n, _, _ in CASES])
        for (name, _, _), p in zip(CASES, payloads):
            self.assertEqual(p["previewType"], "image/png", name)
            self.check(name, base64.b64decode(p["previewData"]), "preview")

    def test_compressed_results_keep_the_files_colour(self):
        # A lossless PNG, and a TIFF again (the core writes unassociated alpha).
        outputs = [("image/png", "PNG"), ("image/tiff", "TIFF")]
        with Harness() as h:
            for name, _, _ in CASES:
                with open(self.path(name), "rb") as f:
                    data = base64.b64encode(f.read()).decode()
                for fmt, kind in outputs:
                    answer = h.ok(h.call("compress_image_base64", {
                        "data": data, "fileName": name, "settings": dict(SETTINGS, format=fmt)}))
                    result = base64.b64decode(answer["data"])
                    with Image.open(io.BytesIO(result)) as im:
                        self.assertEqual(im.format, kind, f"{name} {fmt}")
                    self.check(name, result, f"compressed to {kind}")


if __name__ == "__main__":
    unittest.main()
