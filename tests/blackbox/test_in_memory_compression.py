"""The in-memory compression and watermark commands through the dispatch harness."""
import base64
import io
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Harness  # noqa: E402

SETTINGS = {"mode": "manual", "quality": 80, "scale": 100, "format": "keep", "stripMetadata": True,
            "preventLarger": True, "exportMode": "same-folder", "exportSuffix": "-q"}
RESULT_KEYS = ["data", "mimeType", "extension", "width", "height", "keptOriginal"]
NOT_GIF_OR_WEBP = "当前原生动画编码仅接受 GIF 或动态 WebP"
STILL_WEBP = "该 WebP 不包含多个动画帧"


def convert(*args):
    subprocess.run(["/usr/bin/convert", *args], check=True)


def b64(data):
    return base64.b64encode(data).decode()


def settings(**changes):
    s = dict(SETTINGS)
    s.update(changes)
    return s


class InMemory(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        d = cls.tmp.name

        def path(name):
            return os.path.join(d, name)

        convert("-size", "64x48", "xc:red", "-quality", "95", path("r.jpg"))
        convert("-size", "64x48", "xc:red", path("r.png"))
        convert("-size", "64x48", "xc:red", path("r.bmp"))
        convert("-size", "1x1", "xc:red", "-define", "png:compression-level=9", "-strip", path("tiny.png"))
        convert("-delay", "10", "-size", "64x64", "xc:red", "xc:lime", "xc:blue", "-loop", "0", path("a.gif"))
        convert("-size", "64x48", "xc:red", path("s.webp"))
        convert("-size", "1000x1000", "xc:white", path("base.png"))
        convert("-size", "500x100", "xc:red", path("wm.png"))
        convert("-delay", "10", "-size", "16x16", "xc:rgb(128,128,128)", "xc:rgb(128,128,128)", "-loop", "0",
                path("g2.gif"))
        convert("-size", "1x1", "xc:none", path("clear.png"))
        with Image.open(path("a.gif")) as gif:
            frames = []
            for i in range(gif.n_frames):
                gif.seek(i)
                frames.append(gif.convert("RGBA"))
        frames[0].save(path("a.webp"), save_all=True, append_images=frames[1:], duration=100, loop=0,
                       lossless=True)
        red = Image.new("RGBA", (64, 48), (255, 0, 0, 255))
        blue = Image.new("RGBA", (64, 48), (0, 0, 255, 255))
        red.save(path("a.apng"), format="PNG", save_all=True, append_images=[blue], duration=100, loop=0)
        cls.fx = {}
        for name in os.listdir(d):
            with open(path(name), "rb") as f:
                cls.fx[name] = f.read()
        # A GIF of a logical screen descriptor and the trailer only.
        cls.fx["empty.gif"] = b"GIF89a\x10\x00\x10\x00\x00\x00\x00;"

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def setUp(self):
        self.h = Harness(timeout=120)

    def tearDown(self):
        self.h.close()

    def answer(self, command, data, name, s=None, **extra):
        args = {"data": data, "fileName": name, "settings": s or settings()}
        args.update(extra)
        return self.h.answer(self.h.call(command, args))

    def ok(self, command, fixture, name, s=None, **extra):
        a = self.answer(command, b64(self.fx[fixture]), name, s, **extra)
        self.assertIn("ok", a, (command, fixture, name))
        return a["ok"]

    def err(self, command, data, name, s=None, **extra):
        a = self.answer(command, data, name, s, **extra)
        self.assertIn("err", a, (command, name))
        return a["err"]

    # ---- compress_image_* ----------------------------------------------------------------

    def test_answer_shape_and_jpeg_quality(self):
        s = settings(preventLarger=False)
        ok = self.ok("compress_image_base64", "r.jpg", "Photo.JPEG", s)
        self.assertEqual(list(ok), RESULT_KEYS)
        self.assertEqual([ok[k] for k in RESULT_KEYS[1:]], ["image/jpeg", "jpg", 64, 48, False])
        with Image.open(io.BytesIO(base64.b64decode(ok["data"]))) as out:
            self.assertEqual(out.format, "JPEG")
            self.assertEqual(out.quantization[0][0], 6)  # luminance DC at quality 80
        raw = self.h.answer(self.h.call("compress_image_data", raw_args=json.dumps(
            {"data": list(self.fx["r.jpg"]), "fileName": "Photo.JPEG", "settings": s})))
        self.assertEqual(raw, {"id": raw["id"], "ok": ok})

    def test_name_content_and_argument_rules(self):
        cases = [
            # (command, data, name, settings, "ok" extension or error text, error is a prefix)
            ("compress_image_base64", b64(self.fx["r.png"]), "noext", None, ("ok", "png")),
            ("compress_image_base64", b64(self.fx["r.bmp"]), "noext", None, ("err", "当前原生编码不支持该图片格式")),
            ("compress_image_base64", b64(b"hello"), "noext", None,
             ("err", "The image format could not be determined")),
            ("compress_image_base64", b64(self.fx["a.apng"]), "X.APNG", None, ("ok", "png")),
            ("compress_image_base64", "", "a.png", None, ("err", "图片为空或超过 256 MB")),
            ("compress_image_data", [], "a.png", None, ("err", "图片为空或超过 256 MB")),
            ("compress_image_base64", "aGk", "a.png", None, ("prefix", "图片数据无法解码：")),
            ("compress_image_base64", b64(self.fx["r.png"])[:40] + "\n" + b64(self.fx["r.png"])[40:], "a.png",
             None, ("prefix", "图片数据无法解码：")),
            ("compress_animation_base64", "aGk", "a.gif", None, ("prefix", "动画数据无法解码：")),
            ("compress_image_data", [0, 256], "a.png", None, ("prefix", "invalid args `data`")),
        ]
        for command, data, name, s, (kind, want) in cases:
            with self.subTest(command=command, name=name, want=want):
                a = self.answer(command, data, name, s)
                if kind == "ok":
                    self.assertEqual(a.get("ok", {}).get("extension"), want, a)
                elif kind == "err":
                    self.assertEqual(a.get("err", a), want)
                else:
                    self.assertTrue(str(a.get("err", a)).startswith(want), a)

        missing = self.h.answer(self.h.call("compress_image_base64",
                                            {"data": b64(self.fx["r.png"]), "settings": settings()}))
        self.assertEqual(missing["err"], "command compress_image_base64 missing required key fileName")
        s = settings()
        del s["quality"]
        text = self.err("compress_image_base64", b64(self.fx["r.png"]), "r.png", s)
        self.assertTrue(text.startswith("invalid args "), text)
        for word in ("settings", "compress_image_base64", "quality"):
            self.assertIn(word, text)

    def test_kept_original(self):
        ok = self.ok("compress_image_base64", "tiny.png", "tiny.png", settings(mode="auto", quality=85))
        self.assertEqual((ok["keptOriginal"], ok["extension"], ok["data"]), (True, "png", b64(self.fx["tiny.png"])))
        ok = self.ok("compress_image_base64", "tiny.png", "tiny.png", settings(mode="balanced", quality=85))
        self.assertEqual((ok["keptOriginal"], ok["extension"]), (False, "webp"))

    # ---- compress_animation_* ------------------------------------------------------------

    def test_animation_refusals_and_gif_to_webp(self):
        cases = [
            (b64(self.fx["a.apng"]), "a.png", NOT_GIF_OR_WEBP),
            (b64(self.fx["s.webp"]), "s.webp", STILL_WEBP),
            (b64(self.fx["empty.gif"]), "x.gif", "file does not contain any image data"),
            ("", "a.gif", "动画图片为空或超过 256 MB"),
        ]
        for data, name, want in cases:
            with self.subTest(name=name, want=want):
                self.assertEqual(self.err("compress_animation_base64", data, name), want)
        empty = self.h.answer(self.h.call("compress_animation_data",
                                          {"data": [], "fileName": "a.gif", "settings": settings()}))
        self.assertEqual(empty["err"], "动画图片为空或超过 256 MB")

        ok = self.ok("compress_animation_base64", "a.gif", "A.GIF", settings(format="image/webp"))
        self.assertEqual([ok[k] for k in RESULT_KEYS[1:5]], ["image/webp", "webp", 64, 64])
        self.assertEqual(self.webp_frames(ok["data"]), [100, 100, 100])

    def webp_frames(self, data):
        """Frame durations of an animated WebP, read by webpmux."""
        with tempfile.NamedTemporaryFile(suffix=".webp") as f:
            f.write(base64.b64decode(data))
            f.flush()
            info = subprocess.run(["webpmux", "-info", f.name], check=True, capture_output=True,
                                  text=True).stdout
        self.assertIn("Features present: animation", info)
        rows = [line.split() for line in info.splitlines() if re.match(r"\s*\d+:", line)]
        # Columns: No., width, height, alpha, x_offset, y_offset, duration, ...
        return [int(r[6]) for r in rows]

    # ---- compress_image_with_watermark_base64 ----------------------------------------------

    def mark(self, **changes):
        m = {"data": b64(self.fx["wm.png"]), "imageScale": 10, "opacity": 100, "rotation": 0, "layout": "tile",
             "density": 100, "positionX": 50, "positionY": 50}
        m.update(changes)
        return m

    def watermark(self, fixture, name, s=None, **mark):
        return self.answer("compress_image_with_watermark_base64", b64(self.fx[fixture]), name,
                           s or settings(format="image/png", quality=100), watermark=self.mark(**mark))

    @staticmethod
    def pixels(ok, points):
        with Image.open(io.BytesIO(base64.b64decode(ok["data"]))) as im:
            rgb = im.convert("RGB")
            return ["red" if rgb.getpixel(p) == (255, 0, 0) else "white" if rgb.getpixel(p) == (255, 255, 255)
                    else rgb.getpixel(p) for p in points]

    def test_image_watermark_layouts(self):
        ok = self.watermark("base.png", "base.png")["ok"]
        self.assertEqual((ok["width"], ok["height"], ok["keptOriginal"], ok["mimeType"], ok["extension"]),
                         (1000, 1000, False, "image/png", "png"))
        # Tile steps 121 x 29; odd rows start at x = 60.
        self.assertEqual(self.pixels(ok, [(130, 10), (110, 10), (70, 35), (50, 35)]),
                         ["red", "white", "red", "white"])
        # Any other layout is the single mark at 450..549 x 490..509.
        ok = self.watermark("base.png", "base.png", layout="Tile")["ok"]
        self.assertEqual(self.pixels(ok, [(500, 500), (450, 490), (549, 509), (449, 500), (550, 500),
                                          (500, 489), (500, 510), (130, 10)]),
                         ["red", "red", "red", "white", "white", "white", "white", "white"])

    def test_image_watermark_sources_and_refusals(self):
        self.assertEqual(self.watermark("a.gif", "x.gif")["err"], "图片水印暂不支持该原图格式")
        empty = self.answer("compress_image_with_watermark_base64", "", "a.png", watermark=self.mark())
        self.assertEqual(empty.get("err"), "图片为空或超过 256 MB")
        self.assertEqual(self.watermark("base.png", "x.gif")["ok"]["extension"], "png")
        self.assertEqual(self.watermark("a.apng", "a.png")["err"], "APNG 暂不支持水印 / APNG watermarking is not supported")
        self.assertEqual(self.watermark("a.webp", "a.webp")["err"],
                         "动态 WebP 暂不支持图片水印；已停止处理以避免动画被压成静态图")
        avif = self.watermark("base.png", "base.png", settings(format="image/avif", quality=60))["ok"]
        self.assertEqual((avif["extension"], avif["mimeType"]), ("avif", "application/octet-stream"))
        self.assertTrue(self.watermark("base.png", "base.png", data="!!")["err"].startswith("图片水印无法解码："))
        self.assertEqual(self.watermark("base.png", "base.png", data=b64(b"hello"))["err"],
                         "图片水印无法读取：The image format could not be determined")
        no_density = self.mark()
        del no_density["density"]
        for bad in (no_density, self.mark(opacity=300)):
            with self.subTest(mark=sorted(bad)):
                text = self.err("compress_image_with_watermark_base64", b64(self.fx["base.png"]), "base.png",
                                settings(format="image/png"), watermark=bad)
                self.assertTrue(text.startswith("invalid args `watermark`"), text)

    # ---- compress_animation_with_watermark_base64 ------------------------------------------

    def blind(self, **changes):
        m = {"kind": "blind", "data": "", "opacity": 100, "text": " abc ", "blindStrength": 200}
        m.update(changes)
        return m

    def animation_mark(self, fixture, name, s=None, **mark):
        return self.answer("compress_animation_with_watermark_base64", b64(self.fx[fixture]), name,
                           s or settings(quality=100), watermark=self.blind(**mark))

    def test_invisible_mark_on_gif_frames(self):
        ok = self.animation_mark("g2.gif", "g2.gif")["ok"]
        self.assertEqual((ok["extension"], ok["mimeType"], ok["width"], ok["height"]), ("gif", "image/gif", 16, 16))
        with Image.open(io.BytesIO(base64.b64decode(ok["data"]))) as gif:
            self.assertEqual(gif.n_frames, 2)
            frame = gif.convert("RGB")
            points = [(0, 0), (1, 1), (2, 1), (5, 5), (6, 5), (9, 1), (10, 1), (1, 9)]
            self.assertEqual([frame.getpixel(p)[0] for p in points], [128, 120, 136, 120, 136, 136, 120, 120])

    def test_animation_watermark_refusals(self):
        cases = [
            ("g2.gif", "g2.gif", None, {"text": "   "}, "盲水印内容不能为空", False),
            ("g2.gif", "g2.gif", None, {"kind": "Blind"}, "动图水印无法读取：", True),
            ("g2.gif", "g2.gif", None, {"kind": "visible", "data": "!!"}, "动图水印无法解码：", True),
            ("g2.gif", "g2.png", None, {}, "当前原生动图水印仅接受 GIF 或动态 WebP", False),
            ("g2.gif", "g2.gif", settings(quality=100, format="image/png"), {},
             "GIF 添加水印后只能输出 GIF 或 WebP", False),
            ("s.webp", "s.webp", None, {}, STILL_WEBP, False),
            ("empty.gif", "x.gif", None, {}, "file does not contain any image data", False),
            ("a.webp", "a.webp", settings(quality=100, format="image/gif"), {}, "动态 WebP 添加水印后只能输出 WebP",
             False),
        ]
        for fixture, name, s, mark, want, prefix in cases:
            with self.subTest(name=name, mark=mark, want=want):
                text = self.animation_mark(fixture, name, s, **mark).get("err")
                if prefix:
                    self.assertTrue(text and text.startswith(want), text)
                else:
                    self.assertEqual(text, want)
        empty = self.answer("compress_animation_with_watermark_base64", "", "a.gif", watermark=self.blind())
        self.assertEqual(empty.get("err"), "动画图片为空或超过 256 MB")

    def test_visible_overlay_to_webp_and_scale(self):
        visible = {"kind": "visible", "data": b64(self.fx["clear.png"])}
        ok = self.animation_mark("a.gif", "a.gif", settings(quality=100, format="image/webp"), **visible)["ok"]
        self.assertEqual((ok["extension"], ok["mimeType"], ok["width"], ok["height"]), ("webp", "image/webp", 64, 64))
        self.assertEqual(self.webp_frames(ok["data"]), [100, 100, 100])
        for fmt, ext in (("image/webp", "webp"), ("keep", "gif")):
            with self.subTest(format=fmt):
                half = self.animation_mark("a.gif", "a.gif", settings(quality=100, format=fmt, scale=50),
                                           **visible)["ok"]
                self.assertEqual((half["extension"], half["width"], half["height"]), (ext, 32, 32))
        half = self.animation_mark("a.webp", "a.webp", settings(quality=100, scale=50), **visible)["ok"]
        self.assertEqual((half["extension"], half["width"], half["height"]), ("webp", 32, 32))
        self.assertEqual(len(self.webp_frames(half["data"])), 3)


if __name__ == "__main__":
    unittest.main()
