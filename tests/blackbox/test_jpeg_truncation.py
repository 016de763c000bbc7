"""A JPEG cut short, among good files: libjpeg would fill the missing rows grey and only
warn, so the cut file was written out as if whole. It is refused as truncated on the row
road (JPEG kept as JPEG) and the whole decode (WebP out) alike, through the
dispatch harness and build/quorvex --mcp, while the good files beside it are written; a
file that lacks only its EOI marker, or carries junk after it, still compresses."""
import base64
import json
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from harness import Harness, build_dir  # noqa: E402

EXE = os.path.join(build_dir(), "quorvex")
TRUNCATED = "JPEG image data is truncated"
MANUAL = {"mode": "manual", "quality": 70, "scale": 100, "format": "keep", "stripMetadata": True,
          "preventLarger": False, "exportMode": "same-folder", "exportSuffix": "-q"}
ROADS = [("row road", MANUAL), ("to WebP", dict(MANUAL, format="image/webp"))]


def jpeg(path, *options):
    # Tall, so that the last MCU row holds well under 1 % of the data.
    subprocess.run(["/usr/bin/convert", "-seed", "5", "-size", "160x2400", "plasma:fractal", "-quality", "90",
                    *options, path], check=True)
    with open(path, "rb") as f:
        return f.read()


def cut(data, fraction):
    return data[:int(len(data) * fraction)]


class JpegTruncation(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        d = cls.dir = os.path.realpath(cls.tmp.name)
        baseline = jpeg(os.path.join(d, "good.jpg"))
        progressive = jpeg(os.path.join(d, "good-progressive.jpg"), "-interlace", "JPEG")
        assert baseline.endswith(b"\xff\xd9") and progressive.endswith(b"\xff\xd9")
        # name: (bytes, refused)
        cls.cases = {
            "cut-1.jpg": (cut(baseline, 0.01), True),
            "cut-50.jpg": (cut(baseline, 0.50), True),
            "cut-99.jpg": (cut(baseline, 0.99), True),
            "progressive-cut-50.jpg": (cut(progressive, 0.50), True),
            "no-eoi.jpg": (baseline[:-2], False),
            "progressive-no-eoi.jpg": (progressive[:-2], False),
            "trailing-junk.jpg": (baseline + b"\x00camera trailer" * 40, False),
        }
        for name, (data, _) in cls.cases.items():
            with open(os.path.join(d, name), "wb") as f:
                f.write(data)
        cls.good = ["good.jpg", "good-progressive.jpg"]

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def batch(self):
        """The good files around each case, as a user's batch has them."""
        names = [self.good[0]]
        for name in self.cases:
            names += [name, self.good[1]]
        return names

    def test_dispatch_refuses_cut_files_and_compresses_the_rest(self):
        with Harness(timeout=300) as h:
            for road, settings in ROADS:
                for name in self.batch():
                    with self.subTest(road=road, name=name):
                        with open(self.path(name), "rb") as f:
                            data = f.read()
                        got = h.answer(h.call("compress_image_base64", {
                            "data": base64.b64encode(data).decode(), "fileName": name, "settings": settings}))
                        refused = self.cases.get(name, (None, False))[1]
                        if refused:
                            self.assertEqual(got.get("err"), TRUNCATED, list(got))
                        else:
                            self.assertIn("ok", got, got.get("err"))
                            self.assertGreater(len(base64.b64decode(got["ok"]["data"])), 1000)

    def test_mcp_names_the_cut_files_and_writes_the_rest(self):
        lines = []
        for i, (tool, extra) in enumerate([("quorvex_compress", {"mode": "manual", "quality": 70}),
                                           ("quorvex_convert", {"format": "image/webp"})]):
            args = dict(extra, paths=[self.path(n) for n in self.batch()], outputDirectory=self.path("out%d" % i))
            lines.append({"jsonrpc": "2.0", "id": 10 + i, "method": "tools/call",
                          "params": {"name": tool, "arguments": args}})
        messages = [{"jsonrpc": "2.0", "id": 1, "method": "initialize", "params": {"protocolVersion": "2025-11-25"}},
                    {"jsonrpc": "2.0", "method": "notifications/initialized"}] + lines
        out = subprocess.run([EXE, "--mcp"], input="".join(json.dumps(m) + "\n" for m in messages).encode(),
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=300, check=True).stdout
        answers = {m["id"]: m["result"] for m in map(json.loads, out.decode().splitlines()) if "id" in m}
        for i in range(len(lines)):
            result = answers[10 + i]
            self.assertFalse(result["isError"], result)
            items = result["structuredContent"]["results"]
            self.assertEqual([it["source"] for it in items], [self.path(n) for n in self.batch()])
            for name, item in zip(self.batch(), items):
                with self.subTest(call=i, name=name):
                    if self.cases.get(name, (None, False))[1]:
                        self.assertEqual((item["output"], item["error"]), (None, TRUNCATED), item)
                    else:
                        self.assertIsNone(item["error"], item)
                        self.assertTrue(os.path.getsize(item["output"]) > 1000, item)


if __name__ == "__main__":
    unittest.main()
