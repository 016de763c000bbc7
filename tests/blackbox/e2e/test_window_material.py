# ctest-labels: e2e
# The window surface for real: the web view's background behind the page, seen in a
# screenshot of the X screen (white root, no compositor) before and after the call. The
# floating window is opened from the menu-bar item, on a private session bus.
import json
import os
import shlex
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
from e2e_env import BUILD, FIXTURE, HERE, PY, W, XVFB  # noqa: E402
from tray_env import SNI, WAIT_REGISTERED, WATCHER, TrayEnv  # noqa: E402

PIXELS = f"{PY} {shlex.quote(os.path.join(HERE, 'window_pixels.py'))}"
MAIN = "Quorvex Lumaro"
DROPZONE = "Quorvex Results"


def record(radius):
    return {"backend": "opaque", "enabled": False, "reducedTransparency": False, "radius": radius}


class Material(unittest.TestCase):
    def setUp(self):
        self.e = TrayEnv()
        self.addCleanup(self.e.cleanup)

    def shot(self, name, until, *windows):
        out = shlex.quote(os.path.join(self.e.t, name))
        return f"{PIXELS} --until {until} {out} " + " ".join(shlex.quote(w) for w in windows)

    def wd(self, *steps):
        args = " ".join(shlex.quote(s) for s in steps)
        inner = (f"({WATCHER} > $T/w.log 2>&1) & sleep 0.5; "
                 f"{W} --binary {shlex.quote(FIXTURE)} {args}")
        p = subprocess.run(["dbus-run-session", "--", *XVFB, "-screen 0 1920x1080x24 -wr",
                            "sh", "-c", inner], env=self.e.env, cwd=BUILD, capture_output=True, timeout=300)
        out = p.stdout.decode("utf-8", "replace")
        lines = [l for l in out.splitlines() if l.startswith("{")]
        self.assertTrue(p.returncode == 0 and lines, out + p.stderr.decode("utf-8", "replace"))
        return json.loads(lines[-1])["values"]

    def test_backgrounds_of_main_and_floating_window(self):
        values = self.wd(
            "--run", self.shot("before.png", "233,238,234", MAIN),
            "--js", 'main:return await s.invoke("set_window_material", {enabled: false})',
            "--run", self.shot("after.png", "0,0,0", MAIN),
            # The next step waits for the floating window's page.
            "--run", f"{WAIT_REGISTERED}; {SNI} click 打开悬浮窗; echo clicked",
            "--js", 'dropzone:return await s.invoke("set_window_material", {enabled: false, radius: 24})',
            "--run", self.shot("dropzone.png", "0,0,0", DROPZONE, MAIN))
        before, material, after, clicked, dz_material, dz = values
        before, after, dz = json.loads(before), json.loads(after), json.loads(dz)
        self.assertEqual(before[MAIN]["pixel"], [233, 238, 234], before)
        self.assertEqual(material, record(18.0))
        self.assertEqual(after[MAIN]["pixel"], [0, 0, 0], after)
        self.assertEqual(after[MAIN]["centre"], [0, 0, 0], after)
        self.assertEqual(clicked, "clicked")
        self.assertEqual(dz_material, record(24.0))
        win = dz[DROPZONE]
        self.assertEqual(win["depth"], 32, win)
        self.assertEqual(win["pixel"], [0, 0, 0], win)
        self.assertEqual(win["centre"], [0, 0, 0], win)
        self.assertIn([255, 255, 255], dz["root"], dz)


if __name__ == "__main__":
    unittest.main()
