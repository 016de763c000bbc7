"""quorvex_create_cover through build/quorvex --mcp, checked pixel by pixel."""
import hashlib
import json
import os
import subprocess
import sys
import tempfile
import unittest

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../fixtures/mcp"))
import make_fixtures  # noqa: E402

BUILD = os.environ.get("QUORVEX_BUILD_DIR", os.path.join(HERE, "../../build"))
EXE = os.path.join(BUILD, "quorvex")
INIT = {"jsonrpc": "2.0", "id": 0, "method": "initialize", "params": {"protocolVersion": "2024-11-05"}}


def call_all(calls):
    lines = [json.dumps(INIT), json.dumps({"jsonrpc": "2.0", "method": "notifications/initialized"})]
    for i, args in enumerate(calls, 1):
        lines.append(json.dumps({"jsonrpc": "2.0", "id": i, "method": "tools/call",
                                 "params": {"name": "quorvex_create_cover", "arguments": args}}))
    p = subprocess.run([EXE, "--mcp"], input=("\n".join(lines) + "\n").encode(), capture_output=True, timeout=120)
    answers = {}
    for line in p.stdout.decode().splitlines():
        m = json.loads(line)
        if m.get("id"):
            answers[m["id"]] = m["result"]
    return [answers[i] for i in range(1, len(calls) + 1)]


def near(a, b, tol=1):
    return all(abs(x - y) <= tol for x, y in zip(a, b))


class Cover(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.f = os.path.join(self.tmp.name, "f")
        make_fixtures.make(self.f)
        self.src = os.path.join(self.f, "src.png")

    def tearDown(self):
        self.tmp.cleanup()

    def test_default_and_numbering(self):
        r = call_all([{"imagePath": self.src}] * 3)
        out = os.path.join(self.f, "src-cover.png")
        self.assertFalse(r[0]["isError"], r[0])
        self.assertEqual(r[0]["structuredContent"], {"bytes": os.stat(out).st_size, "format": "png", "height": 800,
                                                     "path": out, "transparentBackground": True, "width": 1200})
        self.assertEqual(r[1]["structuredContent"]["path"], os.path.join(self.f, "src-cover-1.png"))
        self.assertEqual(r[2]["structuredContent"]["path"], os.path.join(self.f, "src-cover-2.png"))
        im = Image.open(out)
        self.assertEqual((im.size, im.mode), ((1200, 800), "RGBA"))
        px = im.convert("RGBA").getpixel
        self.assertEqual(px((600, 400)), (200, 50, 50, 255))
        self.assertEqual(px((600, 192)), (200, 50, 50, 255))
        self.assertEqual(px((10, 10)), (0, 0, 0, 0))
        self.assertLess(px((392, 192))[3], 40)
        s = px((600, 610))
        self.assertTrue(near(s[:3], (91, 33, 182)), s)
        self.assertTrue(60 <= s[3] <= 110, s)
        self.assertEqual(px((600, 700))[3], 0)

    def test_configurations(self):
        r = call_all([
            {"imagePath": self.src, "outputPath": self.f + "/cfg-a.png",
             "config": {"transparent": False, "bgColor": "#000000", "enableShadow": False, "borderRadius": 0}},
            {"imagePath": self.src, "outputPath": self.f + "/cfg-b.png",
             "config": {"borderType": "solid", "borderWidth": 10, "borderColor": "#00ff00",
                        "enableShadow": False, "borderRadius": 0}},
            {"imagePath": os.path.join(self.f, "src2.png"), "outputPath": self.f + "/cfg-c.png",
             "config": {"borderRadius": 1000, "enableShadow": False, "crop": {"centerX": 0}}},
            {"imagePath": self.src, "outputPath": self.f + "/cfg-d.png",
             "config": {"innerSize": "nan", "zoom": "inf", "shadowBlur": 0.9}},
        ])
        for x in r:
            self.assertFalse(x["isError"], x)
        self.assertFalse(r[0]["structuredContent"]["transparentBackground"])
        a = Image.open(self.f + "/cfg-a.png").convert("RGBA").getpixel
        self.assertEqual(a((0, 0)), (0, 0, 0, 255))
        self.assertEqual(a((392, 192)), (200, 50, 50, 255))
        self.assertEqual(a((391, 192)), (0, 0, 0, 255))
        b = Image.open(self.f + "/cfg-b.png").convert("RGBA").getpixel
        self.assertEqual(b((397, 400)), (0, 255, 0, 255))
        self.assertEqual(b((600, 400)), (200, 50, 50, 255))
        # A circle, cropped at the left edge: all red inside, corners of the square empty.
        c = Image.open(self.f + "/cfg-c.png").convert("RGBA").getpixel
        self.assertEqual(c((600, 400)), (255, 0, 0, 255))
        self.assertEqual(c((400, 200))[3], 0)
        self.assertEqual(c((600, 200)), (255, 0, 0, 255))
        self.assertEqual(r[3]["structuredContent"]["width"], 1200)
        d = Image.open(self.f + "/cfg-d.png").convert("RGBA").getpixel
        self.assertEqual(d((600, 700))[3], 0)  # no shadow

    def test_errors_touch_nothing(self):
        before = sorted(os.listdir(self.f))
        cases = [
            ({"config": {"canvasW": 4097}}, "canvas dimensions exceed 4096 per edge or 16 megapixels"),
            ({"config": {"transparent": "false", "bgColor": "#fff"}}, "color must be #RRGGBB or #RRGGBBAA"),
            ({"config": {"transparent": "false", "bgColor": "#zzzzzz"}}, "invalid hex color"),
            ({"config": {"enableShadow": False, "shadowColor": "red"}}, "color must be #RRGGBB or #RRGGBBAA"),
            ({"outputPath": "/"}, "outputPath must include a directory"),
            ({"outputPath": "rel.png"}, "outputPath must be absolute"),
            ({"outputPath": self.f + "//./src.png/"}, "outputPath must not overwrite source image"),
            ({"config": {"canvasW": 0}, "outputPath": "rel.png"}, "canvas dimensions exceed 4096 per edge or 16 megapixels"),
            ({"presetPath": "rel.json"}, "presetPath must be absolute"),
            # A size with a fraction is refused, never drawn at the default size.
            ({"config": {"canvasW": 1920.5}}, "canvas dimensions exceed 4096 per edge or 16 megapixels"),
            ({"config": {"canvasH": 1e-1}}, "canvas dimensions exceed 4096 per edge or 16 megapixels"),
            ({"config": {"canvasW": -1920}}, "canvas dimensions exceed 4096 per edge or 16 megapixels"),
            ({"config": {"canvasW": 4294967296}}, "canvas dimensions exceed 4096 per edge or 16 megapixels"),
        ]
        r = call_all([dict(imagePath=self.src, **a) for a, _ in cases] + [{"imagePath": "x.png"}, {}])
        for (args, text), got in zip(cases, r):
            self.assertTrue(got["isError"], args)
            self.assertEqual(got["content"][0]["text"], text, args)
        self.assertEqual(r[-2]["content"][0]["text"], "imagePath must be absolute")
        self.assertEqual(r[-1]["content"][0]["text"], "imagePath is required")
        self.assertEqual(sorted(os.listdir(self.f)), before)

    def test_integral_float_sizes(self):
        # Written as floats by the client, read as the integers they are.
        r = call_all([
            {"imagePath": self.src, "outputPath": self.f + "/w.png", "config": {"canvasW": 1920.0, "canvasH": 1.08e3}},
            {"imagePath": self.src, "outputPath": self.f + "/p.png", "config": {"canvasW": 640}},
        ])
        for x in r:
            self.assertFalse(x["isError"], x)
        got = r[0]["structuredContent"]
        self.assertEqual((got["width"], got["height"]), (1920, 1080))
        self.assertEqual(Image.open(self.f + "/w.png").size, (1920, 1080))
        self.assertEqual(Image.open(self.f + "/p.png").size, (640, 800))

    def test_preset_layers_and_new_folders(self):
        preset = os.path.join(self.f, "p.json")
        with open(preset, "w") as f:
            json.dump({"ui": {"transparent": False, "bgColor": "#000000"}, "crop": {"centerX": 0}}, f)
        bad = os.path.join(self.f, "bad.json")
        with open(bad, "w") as f:
            f.write("{")
        out = os.path.join(self.tmp.name, "new/dir/c.png")
        r = call_all([
            {"imagePath": os.path.join(self.f, "src2.png"), "presetPath": preset, "outputPath": out,
             "config": {"bgColor": "#ffffff", "enableShadow": False}},
            {"imagePath": self.src, "presetPath": bad},
            {"imagePath": os.path.join(self.f, "v.svg"), "outputPath": os.path.join(self.tmp.name, "s/c.png")},
        ])
        svg = r[2]["structuredContent"]
        self.assertEqual((svg["width"], svg["height"]), (1200, 800))
        self.assertEqual(Image.open(svg["path"]).convert("RGBA").getpixel((600, 400)), (0x33, 0x66, 0xcc, 255))
        self.assertFalse(r[0]["isError"], r[0])
        self.assertEqual(r[0]["structuredContent"]["path"], out)
        px = Image.open(out).convert("RGBA").getpixel
        self.assertEqual(px((0, 0)), (255, 255, 255, 255))  # call config wins
        self.assertEqual(px((600, 400)), (255, 0, 0, 255))  # preset crop at the left edge
        self.assertTrue(r[1]["content"][0]["text"].startswith("invalid preset JSON: "), r[1])


if __name__ == "__main__":
    unittest.main()
