# ctest-labels: e2e
# A real XDND drag of files into the main window: the interface gets enter, over and the
# drop's local paths (never a remote file URI or a name made lossy); the page's DOM gets
# nothing.
import os
import shlex
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
from e2e_env import DRAG, Env  # noqa: E402


class Drop(unittest.TestCase):
    def setUp(self):
        self.e = Env()

    def tearDown(self):
        self.e.cleanup()

    def test_native_drop_reaches_only_the_shell(self):
        t = self.e.t
        open(os.path.join(t, "a b.png"), "wb").close()
        # A name that is not UTF-8 beside the name its lossy text form would give.
        open(os.path.join(os.fsencode(t), b"\xff.png"), "wb").close()
        open(os.path.join(t, "\ufffd.png"), "wb").close()
        uris = [f"file://{t}/a%20b.png", "https://x.test/c.png", f"file://{t}/%FF.png",
                "file://otherhost/etc/passwd"]
        r = self.e.wd(
            "--js", 'main:window.d=[]; await s.window.onDragDrop(e=>d.push(e)); '
                    'for (const t of ["dragenter","dragover","drop"]) '
                    'document.addEventListener(t,()=>d.push("dom:"+t),true); return 1',
            "--run", f"{DRAG} {' '.join(shlex.quote(u) for u in uris)} --to 'Quorvex Lumaro'; echo drag $?",
            "--js", "main:return d")
        self.assertEqual(r["values"][1], "drag 0")
        d = r["values"][2]
        self.assertEqual(d[0], {"type": "enter"})
        self.assertIn({"type": "over"}, d)
        self.assertEqual(d[-1], {"type": "drop", "paths": [f"{t}/a b.png"]})
        self.assertNotIn({"type": "leave"}, d)
        self.assertEqual([x for x in d if isinstance(x, str)], [])


if __name__ == "__main__":
    unittest.main()
