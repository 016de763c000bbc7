"""Inputs the decoders used to miss, on the roads users and agents take: a TGA dropped and
compressed by name, a GIF whose version bytes are damaged, and tiny files that declare huge
images, through build/quorvex --mcp and the dispatch harness."""
import base64
import io
import json
import os
import struct
import subprocess
import sys
import tempfile
import time
import unittest

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from harness import Harness, build_dir  # noqa: E402

sys.path.insert(0, os.path.join(HERE, "..", "fixtures"))
import hostile_inputs  # noqa: E402

EXE = os.path.join(build_dir(), "quorvex")
UNKNOWN = "The image format could not be determined"
AUTO = {"mode": "auto", "quality": 80, "scale": 100, "format": "keep", "stripMetadata": True,
        "preventLarger": False, "exportMode": "same-folder", "exportSuffix": "-q"}
# The decoders answer such files at once; before, they filled the canvas for tens of seconds.
# The bound is loose so that a loaded machine cannot trip it.
REFUSAL_SECONDS = 5


class Mcp:
    """One server for a test, so each call is timed on its own."""

    def __init__(self):
        self.p = subprocess.Popen([EXE, "--mcp"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL)
        self.next_id = 1
        self.request("initialize", {"protocolVersion": "2025-11-25"})
        self.send({"jsonrpc": "2.0", "method": "notifications/initialized"})

    def send(self, message):
        self.p.stdin.write((json.dumps(message) + "\n").encode())
        self.p.stdin.flush()

    def request(self, method, params):
        id = self.next_id
        self.next_id += 1
        self.send({"jsonrpc": "2.0", "id": id, "method": method, "params": params})
        while True:
            line = self.p.stdout.readline()
            if not line:
                raise AssertionError("the server ended before answering " + method)
            m = json.loads(line)
            if m.get("id") == id:
                return m["result"]

    def tool(self, name, args):
        return self.request("tools/call", {"name": name, "arguments": args})

    def close(self):
        self.p.stdin.close()
        self.p.wait(timeout=60)
        self.p.stdout.close()


def tiny_huge_qoi():
    """30 bytes that declare 8192 x 8192."""
    return b"qoif" + struct.pack(">IIBB", 8192, 8192, 4, 0) + b"\xfd" * 8 + b"\x00" * 7 + b"\x01"


def tiny_huge_rle_bmp():
    """About 300 bytes of RLE8 that declare 2554 x 18803."""
    data = b"\x00\x02\xff\xff" * 60
    palette = bytes(16)
    info = struct.pack("<IiiHHIIiiII", 40, 2554, 18803, 1, 8, 1, len(data), 2835, 2835, 4, 0)
    offset = 14 + len(info) + len(palette)
    return b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset) + info + palette + data


def tiny_huge_tiff():
    """A Deflate TIFF of 10000 x 10000 grey whose one strip holds 100 bytes."""
    entries = [(256, 4, 10000), (257, 4, 10000), (258, 3, 8), (259, 3, 8), (262, 3, 1), (273, 4, 122),
               (277, 3, 1), (278, 4, 10000), (279, 4, 100)]
    ifd = struct.pack("<H", len(entries)) + b"".join(struct.pack("<HHII", t, k, 1, v) for t, k, v in entries)
    return b"II*\x00" + struct.pack("<I", 8) + ifd + bytes(4) + b"\x78\x9c" + bytes(98)


class DecoderRoads(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.t = os.path.realpath(self.tmp.name)
        self.addCleanup(self.tmp.cleanup)

    def p(self, name):
        return os.path.join(self.t, name)

    def write(self, name, data):
        with open(self.p(name), "wb") as f:
            f.write(data)
        return self.p(name)

    def magick_rgba(self, path):
        out = subprocess.run(["/usr/bin/convert", path, "-auto-orient", "-depth", "8", "rgba:-"],
                             check=True, capture_output=True).stdout
        return out

    def test_a_dropped_tga_previews_and_compresses_and_mcp_compresses_it(self):
        subprocess.run(["/usr/bin/convert", "-size", "128x128", "plasma:fractal", self.p("plain.tga")], check=True)
        subprocess.run(["/usr/bin/convert", "-size", "40x30", "gradient:red-blue", "-alpha", "set", "-channel", "A",
                        "-fx", "i/w", "+channel", "-compress", "RLE", self.p("Soft.TGA")], check=True)
        names = ["plain.tga", "Soft.TGA"]
        sizes = {"plain.tga": (128, 128), "Soft.TGA": (40, 30)}
        with Harness(timeout=120) as h:
            payloads = h.ok(h.call("read_images_from_paths", {"paths": [self.p(n) for n in names]}))
            self.assertEqual([p["name"] for p in payloads], names)
            for name, payload in zip(names, payloads):
                self.assertEqual(payload["type"], "image/x-tga", name)
                self.assertEqual((payload["previewType"], payload["width"], payload["height"]),
                                 ("image/png", *sizes[name]), name)
                shown = Image.open(io.BytesIO(base64.b64decode(payload["previewData"]))).convert("RGBA")
                self.assertEqual(shown.tobytes(), self.magick_rgba(self.p(name)), name)
                # The page compresses what was dropped by its name.
                ok = h.ok(h.call("compress_image_base64",
                                 {"data": payload["data"], "fileName": payload["name"], "settings": AUTO}))
                self.assertIn(ok["extension"], ("webp", "png", "jpg"), name)
                self.assertEqual((ok["width"], ok["height"]), sizes[name], name)
                with Image.open(io.BytesIO(base64.b64decode(ok["data"]))) as out:
                    self.assertEqual(out.size, sizes[name], name)

        mcp = Mcp()
        try:
            info = mcp.tool("quorvex_inspect", {"path": self.p("plain.tga")})["structuredContent"]
            self.assertEqual((info["format"], info["width"], info["height"], info["frames"]), ("Tga", 128, 128, 1))
            r = mcp.tool("quorvex_compress", {"paths": [self.p(n) for n in names], "format": "image/webp",
                                              "outputDirectory": self.p("out")})
            self.assertFalse(r["isError"], r)
            for name, outcome in zip(names, r["structuredContent"]["results"]):
                self.assertIsNone(outcome["error"], name)
                self.assertEqual((outcome["width"], outcome["height"]), sizes[name], name)
                with Image.open(outcome["output"]) as out:
                    self.assertEqual((out.format, out.size), ("WEBP", sizes[name]), name)
        finally:
            mcp.close()

    def test_a_gif_with_damaged_version_bytes_is_refused_by_every_road_with_inspects_text(self):
        subprocess.run(["/usr/bin/convert", "-size", "16x16", "xc:red", self.p("ok.gif")], check=True)
        with open(self.p("ok.gif"), "rb") as f:
            good = f.read()
        damaged = self.write("damaged.gif", b"GIF8Xa" + good[6:])
        mcp = Mcp()
        try:
            inspected = mcp.tool("quorvex_inspect", {"path": damaged})
            self.assertTrue(inspected["isError"])
            text = inspected["content"][0]["text"]
            self.assertEqual(text, UNKNOWN)
            for tool, extra in (("quorvex_compress", {}), ("quorvex_compress", {"mode": "manual", "format": "keep"}),
                                ("quorvex_convert", {"format": "image/png"})):
                r = mcp.tool(tool, {"paths": [damaged], "outputDirectory": self.p("out"), **extra})
                outcome = r["structuredContent"]["results"][0]
                self.assertEqual(outcome["error"], text, (tool, extra))
                self.assertIsNone(outcome["output"], (tool, extra))
        finally:
            mcp.close()
        self.assertFalse(os.path.exists(self.p("out")) and os.listdir(self.p("out")))
        with Harness(timeout=120) as h:
            # Manual with a target the file already meets is where an animation used to go out unread.
            met = dict(AUTO, mode="manual", targetSizeKb=64)
            for command, s in (("compress_image_base64", AUTO), ("compress_image_base64", dict(AUTO, mode="manual")),
                               ("compress_animation_base64", AUTO), ("compress_animation_base64", met),
                               ("compress_image_base64", met)):
                err = h.err(h.call(command, {"data": base64.b64encode(b"GIF8Xa" + good[6:]).decode(),
                                             "fileName": "damaged.gif", "settings": s}))
                self.assertEqual(err, text, (command, s["mode"]))

    def test_tiny_files_that_declare_huge_images_are_refused_at_once(self):
        cases = [("huge.qoi", tiny_huge_qoi(), "QOI pixel data is truncated"),
                 ("huge.bmp", tiny_huge_rle_bmp(), "BMP run-length data is truncated"),
                 # Under the memory limit, with no coded data after the scan header.
                 ("huge.jpg", hostile_inputs.jpeg_huge_sof(9000), "JPEG image data is truncated"),
                 ("huge.tif", tiny_huge_tiff(), "TIFF image data is truncated")]
        self.assertEqual(len(cases[0][1]), 30)
        self.assertLess(len(cases[1][1]), 400)
        mcp = Mcp()
        try:
            for name, data, text in cases:
                path = self.write(name, data)
                start = time.monotonic()
                r = mcp.tool("quorvex_compress", {"paths": [path], "mode": "auto", "outputDirectory": self.p("out")})
                took = time.monotonic() - start
                self.assertEqual(r["structuredContent"]["results"][0]["error"], text, name)
                self.assertLess(took, REFUSAL_SECONDS, name)
        finally:
            mcp.close()
        with Harness(timeout=120) as h:
            for name, data, text in cases:
                for command in ("compress_image_base64", "compress_image_data"):
                    args = {"data": base64.b64encode(data).decode() if command.endswith("base64") else list(data),
                            "fileName": name, "settings": AUTO}
                    start = time.monotonic()
                    err = h.err(h.call(command, args))
                    took = time.monotonic() - start
                    self.assertEqual(err, text, (name, command))
                    self.assertLess(took, REFUSAL_SECONDS, (name, command))


if __name__ == "__main__":
    unittest.main()
