"""Translucent TIFFs keep their colour: the preview the core hands the page and the
compressed results carry the file's straight colour, not colour multiplied by alpha, for
every way a TIFF may store its alpha."""
import base64
import io
import os
import struct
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
         ("associated-grey.tif", ["-colorspace", "gray", "-define", "tiff:alpha=associated"], False),
         ("associated-16bit.tif", ["-depth", "16", "-define", "tiff:alpha=associated"], False),
         # Uncompressed tiles of a size that is no multiple of 1 KiB.
         ("straight-tiled-planes.tif", ["-interlace", "plane", "-define", "tiff:tile-geometry=16x16", "-compress",
                                        "none"], True),
         ("associated-16bit-tiled-planes.tif", ["-depth", "16", "-interlace", "plane", "-define",
                                                "tiff:tile-geometry=16x16", "-compress", "none", "-define",
                                                "tiff:alpha=associated"], False)]

# Grey with alpha, which convert writes only in one plane (and does not read back in two),
# written here from 16-bit samples that are not 8-bit ones widened. name -> what
# grey_alpha_tiff is told, and whether the alpha is unassociated. Read back, they are
# compared with the 16-bit source rounded to 8 bits; colour multiplied by 16-bit alpha
# keeps enough of itself, wherever the 8-bit alpha is not 0, to come back within one step.
GREY_CASES = [("grey16.tif", {}, True),
              ("grey16-associated.tif", {"associated": True}, False),
              ("grey16-planes.tif", {"planar": True}, True),
              ("grey16-planes-associated.tif", {"planar": True, "associated": True}, False),
              ("grey16-tiles-msb.tif", {"tile": True, "big_endian": True}, True),
              ("grey16-white.tif", {"white": True}, True),
              ("grey16-white-planes.tif", {"white": True, "planar": True}, True),
              ("grey8-white-planes.tif", {"bits": 8, "white": True, "planar": True}, True)]
NAMES = [n for n, _, _ in CASES] + [n for n, _, _ in GREY_CASES]


def source_pixels():
    """Every alpha from 0 to 255 under colours that differ from pixel to pixel."""
    out = bytearray()
    for i in range(W * H):
        out += bytes([(i * 37 + 11) % 256, (i * 91 + 17) % 256, 255 - i % 200, i % 256])
    return bytes(out)


def grey_source():
    """(grey, alpha) 16-bit pairs: every 8-bit alpha, and low bits that rounding must use."""
    return [((i * 40503 + 4321) % 65536, min(65535, i * 128 + i * 53 % 128)) for i in range(W * H)]


def to_8bit(v):
    return (v * 255 + 32767) // 65535


def grey_source_rgba():
    return b"".join(bytes([to_8bit(g)] * 3 + [to_8bit(a)]) for g, a in grey_source())


def grey_alpha_tiff(bits=16, planar=False, tile=False, big_endian=False, white=False, associated=False):
    """An uncompressed grey TIFF with one alpha sample of grey_source(), in strips of the
    whole image or in 16 x 16 tiles."""
    pixels = []
    for g, a in grey_source():
        if associated:
            g = (g * a + 32767) // 65535
        if white:
            g = 65535 - g
        pixels.append((g, a) if bits == 16 else (to_8bit(g), to_8bit(a)))
    e, sample = (">" if big_endian else "<"), ("H" if bits == 16 else "B")
    planes = [[p[0] for p in pixels], [p[1] for p in pixels]] if planar else [[v for p in pixels for v in p]]
    per_pixel = 1 if planar else 2
    side = 16
    chunks = []
    for plane in planes:
        if not tile:
            chunks.append(struct.pack(e + sample * len(plane), *plane))
            continue
        for ty in range(0, H, side):
            for tx in range(0, W, side):
                values = []
                for y in range(ty, ty + side):
                    for x in range(tx, tx + side):
                        i = (y * W + x) * per_pixel
                        values += plane[i:i + per_pixel] if x < W and y < H else [0] * per_pixel
                chunks.append(struct.pack(e + sample * len(values), *values))
    data, offsets = b"", []
    for chunk in chunks:
        offsets.append(8 + len(data))
        data += chunk
    data += b"\0" * (len(data) % 2)
    ifd = 8 + len(data)
    short, long_ = 3, 4
    tags = [(256, long_, [W]), (257, long_, [H]), (258, short, [bits, bits]), (259, short, [1]),
            (262, short, [0 if white else 1]), (277, short, [2]), (284, short, [2 if planar else 1]),
            (338, short, [1 if associated else 2])]
    if tile:
        tags += [(322, short, [side]), (323, short, [side]), (324, long_, offsets),
                 (325, long_, [len(c) for c in chunks])]
    else:
        tags += [(273, long_, offsets), (278, long_, [H]), (279, long_, [len(c) for c in chunks])]
    tags.sort()
    extra_at = ifd + 2 + 12 * len(tags) + 4
    entries, extra = b"", b""
    for tag, kind, values in tags:
        packed = struct.pack(e + ("H" if kind == short else "I") * len(values), *values)
        if len(packed) <= 4:
            value = packed.ljust(4, b"\0")
        else:
            value = struct.pack(e + "I", extra_at + len(extra))
            extra += packed
        entries += struct.pack(e + "HHI", tag, kind, len(values)) + value
    header = (b"MM\0*" if big_endian else b"II*\0") + struct.pack(e + "I", ifd)
    return header + data + struct.pack(e + "H", len(tags)) + entries + struct.pack(e + "I", 0) + extra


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
        for name, options, straight in GREY_CASES:
            with open(os.path.join(cls.dir, name), "wb") as f:
                f.write(grey_alpha_tiff(**options))
            cls.want[name] = (grey_source_rgba(), 0 if straight else 1)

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
            payloads = h.ok(h.call("read_images_from_paths", {"paths": [self.path(n) for n in NAMES]}))
        self.assertEqual([p["name"] for p in payloads], NAMES)
        for name, p in zip(NAMES, payloads):
            self.assertEqual(p["previewType"], "image/png", name)
            self.check(name, base64.b64decode(p["previewData"]), "preview")

    def test_compressed_results_keep_the_files_colour(self):
        # A lossless PNG, and a TIFF again (the core writes unassociated alpha).
        outputs = [("image/png", "PNG"), ("image/tiff", "TIFF")]
        with Harness() as h:
            for name in NAMES:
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
