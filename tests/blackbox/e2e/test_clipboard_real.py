# ctest-labels: e2e
# The copy and read commands against the real X11 CLIPBOARD, read back with xclip while
# the application owns the selection, and other owners' copies read by the application.
import base64
import json
import os
import shlex
import subprocess
import sys
import unittest
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
from e2e_env import FIXTURE, HERE, PY, Env  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from clip_images import png_bytes  # noqa: E402

CONVERT = "/usr/bin/convert"
OUT = "xclip -selection clipboard -o"


def rgba_of(data):
    from PIL import Image
    import io
    with Image.open(io.BytesIO(data)) as im:
        return im.size, im.convert("RGBA").tobytes()


class RealClipboard(unittest.TestCase):
    def setUp(self):
        self.e = Env()
        self.t = self.e.t

    def tearDown(self):
        self.e.cleanup()

    def path(self, name):
        return os.path.join(self.t, name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def background(self, command, tag):
        """A --run step starting `command` in the background, its PID kept for the kill."""
        pid = shlex.quote(self.path(tag + ".pid"))
        out = shlex.quote(self.path(tag + ".out"))
        return (f"{command} >{out} 2>&1 & echo $! >{pid}; "
                f"for i in $(seq 600); do [ -s {out} ] && break; sleep 0.1; done; sleep 0.3; echo started")

    def kill(self, tag):
        return f"kill $(cat {shlex.quote(self.path(tag + '.pid'))}) 2>/dev/null; sleep 0.2; echo killed"

    def test_copies_and_reads_through_the_x11_clipboard(self):
        for name, size, colour in (("photo.jpg", "64x48", "red"), ("b.png", "8x8", "blue"),
                                   ("a.png", "4x4", "green"), ("j.jpg", "16x16", "yellow"),
                                   ("c.ppm", "3x2", "purple")):
            subprocess.run([CONVERT, "-size", size, "xc:" + colour, self.path(name)], check=True)
        with open(self.path("p.png"), "wb") as f:
            f.write(png_bytes(2, 2, bytes([9, 8, 7, 255] * 4)))
        two = png_bytes(2, 1, bytes([255, 0, 0, 128, 0, 0, 255, 255]))
        photo = json.dumps(self.path("photo.jpg"))
        bytes_js = "Array.from(atob(%s), c => c.charCodeAt(0))" % json.dumps(base64.b64encode(two).decode())
        q = shlex.quote
        clip = os.path.join(HERE, "clip_source.py")
        steps = [
            "--js", f'main:return await s.invoke("copy_image_path", {{path: {photo}}})',
            "--run", f"{OUT} -t TARGETS",
            "--run", f"{OUT} -t com.quorvex.image-result",
            "--run", f"{OUT} -t image/jpeg | cmp - {q(self.path('photo.jpg'))} && echo same",
            "--run", f"{OUT} -t text/uri-list",
            "--js", 'main:return await s.invoke("read_clipboard_image")',
            "--js", 'main:return await s.invoke("copy_text", {text: "你好 clipboard"})',
            "--run", OUT,
            "--js", f'main:return await s.invoke("copy_image_data", {{data: {bytes_js}}})',
            "--run", f"{OUT} -t TARGETS",
            "--run", f"{OUT} -t image/png | base64 -w0",
            "--run", self.background(f"xclip -quiet -selection clipboard -t image/png -i {q(self.path('b.png'))}",
                                     "x1"),
            "--js", 'main:return await s.invoke("read_clipboard_image")',
            "--run", self.kill("x1") + "; " + self.background(
                f"printf 'file://%s\\r\\n' {q(self.path('a.png'))} | "
                "xclip -quiet -selection clipboard -t text/uri-list -i", "x2"),
            "--js", 'main:return await s.invoke("read_clipboard_paths")',
            "--run", self.kill("x2") + "; " + self.background(
                f"{PY} {q(clip)} image/png={q(self.path('p.png'))} image/jpeg={q(self.path('j.jpg'))}", "c1"),
            "--js", 'main:return await s.invoke("read_clipboard_image")',
            "--run", self.kill("c1") + "; " + self.background(
                f"{PY} {q(clip)} image/x-portable-pixmap={q(self.path('c.ppm'))}", "c2"),
            "--js", 'main:return await s.invoke("read_clipboard_image")',
            "--run", self.kill("c2"),
        ]
        r = self.e.wd(*steps, binary=FIXTURE)
        v = r["values"]
        self.assertIsNone(v[0])
        targets = v[1].split()
        for t in ("image/jpeg", "com.quorvex.image-result", "text/uri-list", "x-special/gnome-copied-files"):
            self.assertIn(t, targets)
        self.assertNotIn("image/png", targets)
        self.assertEqual(v[2], '{"name":"photo.jpg"}')
        self.assertEqual(v[3], "same")
        copy = urllib.parse.unquote(v[4].strip()[len("file://"):])
        self.assertTrue(copy.startswith(self.path("run/quorvex-clipboard-results/")), copy)
        with open(copy, "rb") as f:
            self.assertEqual(f.read(), self.read("photo.jpg"))
        self.assertEqual(os.stat(os.path.dirname(copy)).st_mode & 0o777, 0o700)
        self.assertEqual(v[5], {"data": base64.b64encode(self.read("photo.jpg")).decode(),
                                "name": "photo.jpg", "type": "image/jpeg"})

        self.assertIsNone(v[6])
        self.assertEqual(v[7], "你好 clipboard")
        self.assertIsNone(v[8])
        image_targets = [t for t in v[9].split() if t.startswith("image/")]
        self.assertEqual(image_targets, ["image/png"])
        self.assertEqual(rgba_of(base64.b64decode(v[10])), ((2, 1), bytes([255, 0, 0, 128, 0, 0, 255, 255])))

        self.assertEqual(v[12]["type"], "image/png")
        self.assertEqual(base64.b64decode(v[12]["data"]), self.read("b.png"))
        self.assertEqual(v[14], [self.path("a.png")])
        self.assertEqual(base64.b64decode(v[16]["data"]), self.read("p.png"))
        self.assertEqual(v[16]["type"], "image/png")
        self.assertEqual(v[18]["type"], "image/png")
        self.assertRegex(v[18]["name"], r"^clipboard-\d{13}\.png$")
        ppm_size, ppm_pixels = rgba_of(self.read("c.ppm"))
        self.assertEqual(rgba_of(base64.b64decode(v[18]["data"])), (ppm_size, ppm_pixels))


if __name__ == "__main__":
    unittest.main()
