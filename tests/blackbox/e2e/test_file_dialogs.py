# ctest-labels: e2e
# The product's GTK file dialogs, shown from a worker thread and answered with the keyboard
# under Xvfb: through build/file-dialog-probe, which prints each answer as JSON, and through
# the product's picker commands.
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


def answer_dialog(search, keys):
    """Shell commands that wait for the dialog window found by xdotool `search`, focus it and
    send `keys` (xdotool key names, or "type:TEXT")."""
    steps = []
    for k in keys:
        if k.startswith("type:"):
            steps.append(f"xdotool type --delay 10 {shlex.quote(k[5:])}")
        else:
            steps.append(f"xdotool key {k}")
        steps.append("sleep 0.4")
    return (f"W=$(timeout 60 xdotool search --sync --onlyvisible {search} | head -1); "
            "xdotool windowfocus --sync $W; sleep 0.5; " + "; ".join(steps))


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
        """Shows the picker, sends `keys` and answers the probe's JSON answer."""
        script = (f"{PROBE} {mode} & P=$!; " + answer_dialog("--classname file-dialog-probe", keys) + "; "
                  "( sleep 60; kill $P ) >/dev/null 2>&1 & K=$!; wait $P; echo exit $?; kill $K")
        rc, out = self.e.x(script, timeout=180)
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


    def test_product_pickers(self):
        # The dialog has no title of its own: X shows the program's name (the test executable's here).
        pick = lambda *keys: answer_dialog("--name '^quorvex(-automation)?$'", keys)  # noqa: E731
        r = self.e.wd(
            "--js", 'main:window.p = s.invoke("select_folder", {kind: "input"}).then(v => ["ok", v], '
                    'e => ["err", e]); return 1',
            "--run", pick("alt+Home", "ctrl+l", f"type:{self.pics}", "alt+o"),
            "--js", "main:return await window.p",
            "--js", 'main:window.p = s.invoke("select_images").then(v => ["ok", v.map(i => [i.name, i.path])], '
                    'e => ["err", e]); return 1',
            "--run", pick("alt+Home", "ctrl+l", f"type:{self.pics}/", "Return", "ctrl+a", "alt+o"),
            "--js", "main:return await window.p",
            "--js", 'main:window.p = s.invoke("select_images").then(v => ["ok", v], e => ["err", e]); return 1',
            "--run", pick("Escape"),
            "--js", "main:return await window.p")
        v = r["values"]
        self.assertEqual(v[2], ["ok", self.pics])
        self.assertEqual(v[5][0], "ok")
        # The product's image filter takes .jpeg too.
        self.assertEqual(sorted(v[5][1]),
                         [[n, os.path.join(self.pics, n)] for n in ("A.JPG", "b.Jpg", "c.png", "e.jpeg")])
        self.assertEqual(v[8], ["ok", []])


if __name__ == "__main__":
    unittest.main()
