# ctest-labels: e2e
# The product's GTK file dialogs, shown from a worker thread and answered with the keyboard
# under Xvfb (build/file-dialog-probe prints each answer as JSON).
import json
import os
import shlex
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
from e2e_env import BUILD, Env  # noqa: E402

PROBE = shlex.quote(os.path.join(BUILD, "file-dialog-probe"))
EXTS = "jpg,png"
FILES = ["A.JPG", "b.Jpg", "c.png", "d.txt", "e.jpeg", "f.PNG.txt"]


class FileDialogs(unittest.TestCase):
    def setUp(self):
        self.e = Env()
        self.e.env["GSETTINGS_BACKEND"] = "memory"  # the chooser's own settings; no bus here
        self.pics = os.path.join(self.e.t, "pics")
        os.mkdir(self.pics)
        for name in FILES:
            open(os.path.join(self.pics, name), "wb").close()

    def tearDown(self):
        self.e.cleanup()

    def answer(self, mode, *keys):
        """Shows the picker, sends `keys` (xdotool key names, or "type:TEXT") and answers
        the probe's JSON answer."""
        steps = []
        for k in keys:
            if k.startswith("type:"):
                steps.append(f"xdotool type --delay 10 {shlex.quote(k[5:])}")
            else:
                steps.append(f"xdotool key {k}")
            steps.append("sleep 0.4")
        script = (f"{PROBE} {mode} & P=$!; "
                  "W=$(timeout 10 xdotool search --sync --onlyvisible --classname file-dialog-probe | head -1); "
                  "xdotool windowfocus --sync $W; sleep 0.5; " + "; ".join(steps) + "; "
                  "( sleep 10; kill $P ) >/dev/null 2>&1 & K=$!; wait $P; echo exit $?; kill $K")
        rc, out = self.e.x(script, timeout=60)
        lines = out.splitlines()
        self.assertEqual((rc, lines[-1:]), (0, ["exit 0"]), out)
        return json.loads(lines[-2])

    def test_filter_shows_its_extensions_in_any_letter_case(self):
        rc, out = self.e.x(f"{PROBE} match {EXTS} " + " ".join(FILES), timeout=60)
        self.assertEqual(rc, 0, out)
        self.assertEqual(json.loads(out.splitlines()[-1]), [True, True, True, False, False, False])

    def test_image_picker_answers_every_shown_file(self):
        got = self.answer(f"images {EXTS}", "alt+Home", "ctrl+l", f"type:{self.pics}/", "Return", "ctrl+a", "alt+o")
        self.assertEqual(sorted(i["path"] for i in got),
                         [os.path.join(self.pics, n) for n in ("A.JPG", "b.Jpg", "c.png")])

    def test_folder_picker_answers_the_folder(self):
        got = self.answer("folder", "alt+Home", "ctrl+l", f"type:{self.pics}", "alt+o")
        self.assertEqual(got, [{"path": self.pics}])

    def test_cancel_answers_null(self):
        for mode in ("folder", f"images {EXTS}"):
            with self.subTest(mode):
                self.assertIsNone(self.answer(mode, "Escape"))


if __name__ == "__main__":
    unittest.main()
