# ctest-labels: e2e
# The driver's user steps (click, file, screenshot) against build/quorvex-fixture: what the
# page sees of them, and what they collect.
import os
import struct
import sys
import unittest

from PIL import Image

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
from e2e_env import FIXTURE, Env, until  # noqa: E402

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"

# A button, a hidden file input and a sandboxed frame whose button reports its click to
# the page; `window.seen` collects what arrives.
PAGE = r'''main:window.seen = []; window.inputs = [];
document.body.insertAdjacentHTML("beforeend",
  '<button id="b" style="width:120px;height:40px">开始转换</button>' +
  '<input id="f" type="file" style="display:none">' +
  '<iframe id="fr" sandbox="allow-scripts" style="width:200px;height:80px"></iframe>');
document.getElementById("b").addEventListener("click", e => seen.push(e.isTrusted));
const f = document.getElementById("f");
for (const t of ["input", "change"]) f.addEventListener(t, () => inputs.push(t));
addEventListener("message", e => seen.push(e.data));
const fr = document.getElementById("fr");
fr.srcdoc = '<button id="c" style="width:100px;height:30px">c</button><script>' +
  'document.getElementById("c").addEventListener("click", e => parent.postMessage("frame:" + e.isTrusted, "*"))' +
  '</scr' + 'ipt>';
await new Promise(r => fr.addEventListener("load", r, {once: true}));
document.body.style.background = "rgb(200, 30, 30)";
return 1'''

# The three clicks and the file's two events have reached the page.
READ = ('main:' + until("seen.length>=3&&inputs.length>=2") + 'const f = document.getElementById("f").files;'
        'return [seen, inputs, f.length, f[0] && f[0].name, f[0] && f[0].size, [innerWidth, innerHeight]]')


class DriverSteps(unittest.TestCase):
    def setUp(self):
        self.e = Env()

    def tearDown(self):
        self.e.cleanup()

    def test_clicks_file_and_screenshot_as_the_page_sees_them(self):
        shot = os.path.join(self.e.t, "s.png")
        r = self.e.wd("--js", PAGE,
                      "--click", "main:#b",
                      "--click", "main:#fr >>> #c",
                      "--file", "main:#f", FONT,
                      "--click", 'main://button[normalize-space()="开始转换"]',
                      "--click", "main:#nothing-here",
                      "--shot", f"main:{shot}",
                      "--js", READ,
                      binary=FIXTURE, timeout=300)
        v = r["values"]
        self.assertEqual(v[0], 1)
        self.assertEqual(v[1:4], [None, None, None])
        self.assertEqual(v[4], None)
        self.assertIn("no such element", v[5]["error"])
        seen, inputs, count, name, size, inner = v[7]
        self.assertEqual(seen, [True, "frame:true", True])
        self.assertEqual(inputs, ["input", "change"])
        self.assertEqual([count, name, size], [1, "DejaVuSans.ttf", os.stat(FONT).st_size])
        self.assertEqual(v[6], inner)
        with open(shot, "rb") as f:
            head = f.read(24)
        self.assertEqual(head[:8], b"\x89PNG\r\n\x1a\n")
        self.assertEqual(list(struct.unpack(">II", head[16:24])), inner)
        # The shot shows the page as it is now, not a frame painted before the changes.
        with Image.open(shot) as img:
            self.assertEqual(img.convert("RGB").getpixel((inner[0] - 20, inner[1] - 20)), (200, 30, 30))


if __name__ == "__main__":
    unittest.main()
