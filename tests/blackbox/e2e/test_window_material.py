# ctest-labels: e2e
# The window surface for real: the web view's background behind the page, seen in a
# screenshot of the X screen (white root, no compositor) before and after the call.
import json
import os
import shlex
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
from e2e_env import FIXTURE, HERE, PY, Env  # noqa: E402

PIXELS = f"{PY} {shlex.quote(os.path.join(HERE, 'window_pixels.py'))}"
MAIN = "Quorvex Lumaro"
DROPZONE = "Quorvex Results"


def record(radius):
    return {"backend": "opaque", "enabled": False, "reducedTransparency": False, "radius": radius}


class Material(unittest.TestCase):
    def setUp(self):
        self.e = Env()
        self.addCleanup(self.e.cleanup)

    def shot(self, name, *windows):
        out = shlex.quote(os.path.join(self.e.t, name))
        return f"sleep 1; {PIXELS} {out} " + " ".join(shlex.quote(w) for w in windows)

    def test_backgrounds_of_main_and_floating_window(self):
        r = self.e.wd(
            "--run", self.shot("before.png", MAIN),
            "--js", 'main:return await s.invoke("set_window_material", {enabled: false})',
            "--run", self.shot("after.png", MAIN),
            "--js", 'main:return await s.invoke("show_dropzone_window")',
            "--js", 'dropzone:return await s.invoke("set_window_material", {enabled: false, radius: 24})',
            "--run", self.shot("dropzone.png", MAIN, DROPZONE),
            binary=FIXTURE, server_args=("-wr",))
        before, material, after, _, dz_material, dz = r["values"]
        before, after, dz = json.loads(before), json.loads(after), json.loads(dz)
        self.assertEqual(before[MAIN]["pixel"], [233, 238, 234], before)
        self.assertEqual(material, record(18.0))
        self.assertEqual(after[MAIN]["pixel"], [0, 0, 0], after)
        self.assertEqual(dz_material, record(24.0))
        win = dz[DROPZONE]
        self.assertEqual(win["depth"], 32, win)
        self.assertEqual(win["centre"], [0, 0, 0], win)
        self.assertEqual(win["pixel"], [0, 0, 0], win)
        self.assertIn([255, 255, 255], dz["root"], dz)


if __name__ == "__main__":
    unittest.main()
