# ctest-labels: e2e
# A real crop window: opened centred at its size with its minimum size, and closed with the
# window manager's close message, which answers the waiting opener with null.
import json
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
from e2e_env import FIXTURE, XW, Env  # noqa: E402

TITLE = "裁剪图片 · Quorvex"


class CropWindow(unittest.TestCase):
    def setUp(self):
        self.e = Env()
        self.folder = os.path.join(self.e.t, "e")
        os.makedirs(self.folder)
        self.wide = os.path.join(self.folder, "wide.png")
        subprocess.run(["/usr/bin/convert", "-size", "100x50", "xc:blue", self.wide], check=True)

    def tearDown(self):
        self.e.cleanup()

    def test_opens_centred_and_closes_with_null(self):
        r = self.e.wd(
            "--js", 'main:window.a = s.invoke("open_crop_editor", {path: %s})'
                    '.then(v => ["ok", v], e => ["err", e]); return 1' % json.dumps(self.wide),
            # Named before it is mapped and placed: the check waits for the place it reads.
            "--run", f'for i in $(seq 300); do xwininfo -name "{TITLE}" 2>/dev/null | grep -q "upper-left X:  480" '
                     '&& break; sleep 0.2; done; '
                     f'xwininfo -name "{TITLE}" | grep -E "upper-left|Width|Height"; '
                     'mkdir -p test-out; import -window root test-out/d6-crop-window.png',
            "--run", f'xprop -id $(xwininfo -name "{TITLE}" | awk "/Window id/{{print \\$4}}") '
                     'WM_NORMAL_HINTS | grep minimum',
            "--run", f"{XW} close '{TITLE}'",
            "--js", "main:return await window.a",
            binary=FIXTURE)
        _, geometry, hints, _, answer = r["values"]
        numbers = dict(re.findall(r"(Absolute upper-left X|Absolute upper-left Y|Width|Height):\s+(\d+)", geometry))
        self.assertEqual(numbers, {"Absolute upper-left X": "480", "Absolute upper-left Y": "210",
                                   "Width": "960", "Height": "660"}, geometry)
        self.assertIn("program specified minimum size: 700 by 480", hints)
        self.assertEqual(answer, ["ok", None])
        self.assertEqual([w["label"] for w in r["windows"]], ["main"])
        self.assertEqual([n for n in os.listdir(self.folder) if "-edited" in n], [])


if __name__ == "__main__":
    unittest.main()
