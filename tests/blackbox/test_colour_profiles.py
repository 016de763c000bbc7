"""Colour spaces through the in-memory compression command and the MCP server: pictures
tagged with another colour space than sRGB (ICC profiles in JPEG, PNG, WebP, TIFF and AVIF,
a CMYK JPEG, PNG gamma and chromaticities, HEIC and AVIF coded primaries) come out as sRGB
with the colours of the original; sRGB, untagged and broken-profile inputs give the bytes of
the untagged file."""
import base64
import io
import os
import struct
import subprocess
import sys
import tempfile
import unittest

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import colour_fixtures as cf  # noqa: E402
from harness import Harness  # noqa: E402
from test_mcp_tools import run_calls  # noqa: E402

W, H = 96, 64
OUTPUTS = [("image/jpeg", 90), ("image/webp", 90), ("image/png", 100), ("image/avif", 90)]
LOSSY_BOUND, LOSSLESS_BOUND = 1.5, 0.5


def settings(fmt, quality):
    return {"mode": "manual", "quality": quality, "scale": 100, "format": fmt, "stripMetadata": True,
            "preventLarger": False, "exportMode": "same-folder", "exportSuffix": "-q"}


def encoded(image, fmt, **options):
    out = io.BytesIO()
    image.save(out, fmt, **options)
    return out.getvalue()


def gama(file_gamma):
    return (b"gAMA", struct.pack(">I", int(round(file_gamma * 100000))))


def chrm(chromaticities):
    return (b"cHRM", b"".join(struct.pack(">I", int(round(v * 100000))) for xy in chromaticities for v in xy))


def linear16(rgb8):
    c = rgb8.astype(np.float64) / 255.0
    lin = np.where(c <= 0.04045, c / 12.92, ((c + 0.055) / 1.055) ** 2.4)
    return np.round(lin * 65535).astype(np.uint16)


def through(tool, data, tmp):
    """PNG bytes of `data` decoded by an outside tool (for AVIF and HEIC)."""
    src, dst = os.path.join(tmp, "in.bin"), os.path.join(tmp, "out.png")
    with open(src, "wb") as f:
        f.write(data)
    subprocess.run(tool + [src, dst], check=True, capture_output=True)
    with open(dst, "rb") as f:
        return f.read()


def decoded(data, tmp):
    """sRGB pixels of an output; it must carry no profile."""
    if data[4:12] in (b"ftypavif", b"ftypavis"):
        data = through(["avifdec"], data, tmp)
    with Image.open(io.BytesIO(data)) as im:
        assert not im.info.get("icc_profile"), "output carries a profile"
        return np.asarray(im.convert("RGB"))


def as_stored(data, tmp):
    """The pixels of an input as stored, read without any colour management."""
    if data[4:12] == b"ftypavif":
        data = through(["avifdec", "--ignore-icc"], data, tmp)
    elif data[4:12] == b"ftypheic":
        data = through(["heif-convert"], data, tmp)
    with Image.open(io.BytesIO(data)) as im:
        # CMYK has no uncorrected RGB to compare with.
        return None if im.mode == "CMYK" else np.asarray(im.convert("RGB"))


class ColourProfiles(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        d = cls.tmp.name
        original = cf.picture(W, H)
        cls.original = original
        with open(cf.ADOBE_RGB, "rb") as f:
            adobe_icc = f.read()
        with open(cf.SRGB, "rb") as f:
            srgb_icc = f.read()
        with open(cf.CMYK, "rb") as f:
            cmyk_icc = f.read()
        # Large enough for three APP2 chunks in a JPEG.
        p3_icc = cf.matrix_profile("Display P3", cf.P3, "srgb", padding=150_000)
        adobe = cf.from_srgb(original, adobe_icc)
        p3 = cf.from_srgb(original, p3_icc)
        cmyk = cf.from_srgb(original, cmyk_icc, "CMYK")
        adobe_gamma = cf.from_srgb(original, cf.matrix_profile("Adobe", cf.ADOBE, 2.2))
        grey = Image.fromarray(original).convert("L")
        with open(cf.GREY_LINEAR, "rb") as f:
            grey_icc = f.read()

        p3_png = os.path.join(d, "p3.png")
        p3.save(p3_png)
        adobe_png = os.path.join(d, "adobe.png")
        adobe.save(adobe_png)
        icc_path = os.path.join(d, "adobe.icc")
        with open(icc_path, "wb") as f:
            f.write(adobe_icc)

        def tool(*args):
            out = args[-1]
            subprocess.run(list(args), check=True, capture_output=True)
            with open(out, "rb") as f:
                return f.read()

        # name: (input bytes, file name, the sRGB pixels it shows, lossless input)
        cls.tagged = {
            "Adobe RGB JPEG": (encoded(adobe, "JPEG", quality=98, subsampling=0, icc_profile=adobe_icc), "a.jpg", original, False),
            "Display P3 JPEG in three APP2 chunks": (encoded(p3, "JPEG", quality=98, subsampling=0, icc_profile=p3_icc), "p.jpg",
                                                     original, False),
            "CMYK JPEG with its profile": (encoded(cmyk, "JPEG", quality=98, subsampling=0, icc_profile=cmyk_icc), "c.jpg",
                                           cf.to_srgb(cmyk, cmyk_icc), False),
            "grey JPEG with a linear grey profile": (encoded(grey, "JPEG", quality=98, icc_profile=grey_icc), "g.jpg",
                                                     cf.to_srgb(grey, grey_icc), False),
            "Display P3 PNG (iCCP)": (encoded(p3, "PNG", icc_profile=p3_icc), "p.png", original, True),
            "Adobe RGB WebP (ICCP)": (encoded(adobe, "WEBP", lossless=True, icc_profile=adobe_icc), "a.webp",
                                      original, True),
            "Adobe RGB TIFF (tag 34675)": (encoded(adobe, "TIFF", icc_profile=adobe_icc), "a.tif", original, True),
            "linear 16-bit PNG (gAMA 1.0)": (cf.png(linear16(original), 16, [gama(1.0)]), "l.png", original, True),
            "Adobe primaries PNG (gAMA and cHRM)": (
                cf.png(np.asarray(adobe_gamma), 8, [gama(1 / 2.2), chrm(cf.ADOBE)]), "c.png", original, True),
            "Adobe RGB AVIF (ICC)": (tool("avifenc", "--ignore-icc", "--icc", icc_path, "--min", "0", "--max", "2",
                                          adobe_png, os.path.join(d, "a.avif")), "a.avif", original, False),
            "Display P3 AVIF (CICP 12/13/1)": (tool("avifenc", "--ignore-icc", "--cicp", "12/13/1", "--min", "0",
                                                    "--max", "2", p3_png, os.path.join(d, "p.avif")), "p.avif",
                                               original, False),
            "Display P3 HEIC (nclx)": (tool("heif-enc", "-q", "95", "--colour_primaries", "12",
                                            "--transfer_characteristic", "13", "--matrix_coefficients", "6",
                                            p3_png, "-o", os.path.join(d, "p.heic")), "p.heic", original, False),
        }

        plain = Image.fromarray(original)
        app2 = b"\xff\xe2" + struct.pack(">H", 2 + 14 + 40) + b"ICC_PROFILE\0\x01\x01" + b"\x5a" * 40
        plain_jpeg = encoded(plain, "JPEG", quality=90)
        # name: (untagged bytes, [the same pixels tagged as sRGB or with a broken profile], file name)
        cls.untagged = {
            "JPEG": (plain_jpeg, [encoded(plain, "JPEG", quality=90, icc_profile=srgb_icc),
                                  plain_jpeg[:2] + app2 + plain_jpeg[2:]], "s.jpg"),
            "PNG": (cf.png(original, 8, []), [cf.png(original, 8, [(b"sRGB", b"\0")]),
                                            cf.png(original, 8, [gama(0.45455), chrm(((0.3127, 0.329), (0.64, 0.33),
                                                                                     (0.3, 0.6), (0.15, 0.06)))]),
                                            encoded(plain, "PNG", icc_profile=srgb_icc),
                                            encoded(plain, "PNG", icc_profile=b"\1" * 200)], "s.png"),
            "WebP": (encoded(plain, "WEBP", lossless=True),
                     [encoded(plain, "WEBP", lossless=True, icc_profile=srgb_icc)], "s.webp"),
        }

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def setUp(self):
        self.h = Harness(timeout=120)

    def tearDown(self):
        self.h.close()

    def compress(self, data, name, fmt, quality):
        a = self.h.answer(self.h.call("compress_image_base64", {
            "data": base64.b64encode(data).decode(), "fileName": name, "settings": settings(fmt, quality)}))
        self.assertIn("ok", a, (name, fmt))
        return base64.b64decode(a["ok"]["data"])

    def test_tagged_inputs_come_out_in_srgb(self):
        for case, (data, name, reference, lossless) in self.tagged.items():
            stored = as_stored(data, self.tmp.name)
            if stored is not None:
                with self.subTest(case=case, check="fixture differs untreated"):
                    self.assertGreater(cf.delta_e(stored, reference), LOSSY_BOUND)
            for fmt, quality in OUTPUTS:
                with self.subTest(case=case, output=fmt):
                    out = decoded(self.compress(data, name, fmt, quality), self.tmp.name)
                    self.assertEqual(out.shape, reference.shape)
                    bound = LOSSLESS_BOUND if lossless and fmt == "image/png" else LOSSY_BOUND
                    self.assertLessEqual(cf.delta_e(out, reference), bound)

    def test_mcp_conversion_of_a_tagged_photo(self):
        data, name, reference, _ = self.tagged["Adobe RGB JPEG"]
        src, out = os.path.join(self.tmp.name, name), os.path.join(self.tmp.name, "mcp")
        with open(src, "wb") as f:
            f.write(data)
        (result,), _ = run_calls([("quorvex_convert", {"paths": [src], "format": "image/webp", "quality": 90,
                                                       "outputDirectory": out})])
        self.assertFalse(result.get("isError"), result)
        made = [n for n in os.listdir(out) if n.endswith(".webp")]
        self.assertEqual(len(made), 1, os.listdir(out))
        with open(os.path.join(out, made[0]), "rb") as f:
            self.assertLessEqual(cf.delta_e(decoded(f.read(), self.tmp.name), reference), LOSSY_BOUND)

    def test_srgb_untagged_and_broken_profiles_keep_the_untagged_bytes(self):
        for case, (plain, variants, name) in self.untagged.items():
            for fmt, quality in OUTPUTS:
                want = self.compress(plain, name, fmt, quality)
                for i, data in enumerate(variants):
                    with self.subTest(case=case, variant=i, output=fmt):
                        self.assertEqual(self.compress(data, name, fmt, quality), want)


if __name__ == "__main__":
    unittest.main()
