# ctest-labels: e2e
# The installed executable, started from where `make install` put it, under Xvfb: its main
# window's WM_CLASS is the one its desktop entry's StartupWMClass names, so the desktop
# matches the window to the entry (and shows the entry's name and icon for it).
import os
import re
import shlex
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(HERE, "..", "..", "e2e"))
from e2e_env import Env, shown  # noqa: E402
from test_install import ID, desktop_entry, install  # noqa: E402

PREFIX = "/opt/quorvex"


class InstalledWindow(unittest.TestCase):
    def setUp(self):
        self.e = Env()
        self.addCleanup(self.e.cleanup)

    def test_main_window_class_is_the_entrys(self):
        root = install(self, PREFIX) + PREFIX
        entry = desktop_entry(os.path.join(root, "share/applications/%s.desktop" % ID))
        exe = os.path.join(root, "bin/quorvex")
        # Started by its own name, and through a link of another name (GTK would name the
        # class after the name it was started by).
        link = os.path.join(self.e.t, "image-tool")
        os.symlink(exe, link)
        for program in (exe, link):
            with self.subTest(program=os.path.basename(program)):
                script = (f"{shlex.quote(program)} & P=$!; {shown('Quorvex Lumaro')} >/dev/null; "
                          "W=$(xdotool search --onlyvisible --name '^Quorvex Lumaro$' | head -1); "
                          "xprop -id \"$W\" WM_CLASS; kill $P; wait $P")
                rc, out = self.e.x(script, timeout=240)
                found = re.search(r'WM_CLASS\(STRING\) = "([^"]*)", "([^"]*)"', out)
                self.assertIsNotNone(found, out + self.e.last_stderr[-2000:])
                self.assertEqual(found.groups(), ("quorvex", entry["StartupWMClass"]))

if __name__ == "__main__":
    unittest.main()
