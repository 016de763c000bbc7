# ctest-labels: e2e
# build/quorvex started directly under Xvfb: its window, closing it, "--minimized", a second
# launch, SIGTERM and its private folders.
import os
import shlex
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
from e2e_env import PRODUCT, XW, Env, product_pids  # noqa: E402

Q = shlex.quote(PRODUCT)
# Waits (up to 60 s) until a window titled "Quorvex Lumaro" exists, then pauses for what
# must not follow (its showing); SHOWN waits until one is shown.
UP = "timeout 60 xdotool search --sync --name '^Quorvex Lumaro$' >/dev/null; sleep 1"
SHOWN = "timeout 60 xdotool search --sync --onlyvisible --name '^Quorvex Lumaro$' >/dev/null"
# Under load the first query right after the window shows can come back empty: ask again.
GEOMETRY = ("for i in $(seq 240); do g=$(xdotool search --onlyvisible --name '^Quorvex Lumaro$' "
            "getwindowgeometry 2>/dev/null | grep Geometry) && [ -n \"$g\" ] && break; sleep 0.25; done; "
            "echo \"$g\"")


class DirectRuns(unittest.TestCase):
    def setUp(self):
        self.e = Env()

    def tearDown(self):
        self.e.cleanup()

    def pids(self):
        return product_pids(self.e.t)

    def ours(self):
        return self.pids() + " | wc -l"

    def test_window_size_and_close_request(self):
        err = os.path.join(self.e.t, "err")
        rc, out = self.e.x(
            f"{Q} 2>{shlex.quote(err)} & P=$!; {SHOWN}; "
            f"{GEOMETRY}; "
            f"{XW} close 'Quorvex Lumaro'; wait $P; echo exit $?")
        self.assertEqual(rc, 0, out)
        self.assertEqual(out.splitlines(), ["  Geometry: 1120x700", "exit 0"])
        with open(err, encoding="utf-8") as f:
            lines = f.read().splitlines()
        self.assertTrue(any(l.startswith("Quorvex system tray unavailable: ") for l in lines), lines)

    def test_minimized_start_second_launch_and_sigterm(self):
        rc, out = self.e.x(
            f"{Q} --minimized & P=$!; {UP}; {XW} mapped; timeout 60 {Q} --minimized; echo second $?; "
            f"{SHOWN}; {XW} mapped; {self.ours()}; kill -TERM $P; wait $P; echo exit $?")
        self.assertEqual(rc, 0, out)
        self.assertEqual(out.splitlines(), ["[]", "second 0", '["Quorvex Lumaro"]', "1", "exit 0"])

    def test_an_unsafe_instance_folder_is_not_used(self):
        folder = os.path.join(self.e.t, "run", "com.quorvex.desktop")
        os.mkdir(folder)
        os.chmod(folder, 0o777)
        err = os.path.join(self.e.t, "err")
        rc, out = self.e.x(f"{Q} 2>{shlex.quote(err)} & P=$!; {SHOWN}; {XW} mapped; "
                           f"{XW} close 'Quorvex Lumaro'; wait $P; echo exit $?")
        self.assertEqual(rc, 0, out)
        self.assertEqual(out.splitlines(), ['["Quorvex Lumaro"]', "exit 0"])
        with open(err, encoding="utf-8") as f:
            lines = f.read().splitlines()
        refused = [l for l in lines if l.startswith("Quorvex single instance unavailable: ")]
        self.assertEqual(len(refused), 1, lines)
        self.assertIn("mode must be 0700", refused[0])
        self.assertEqual(os.listdir(folder), [])

    def test_fresh_home_gets_private_folders_and_a_private_instance_folder(self):
        # Only HOME: every folder comes from its default, and the shared temporary folder
        # holds the old instance folder name, taken first by another user.
        for name in ("XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CACHE_HOME"):
            self.e.env.pop(name)
        tmp = os.path.join(self.e.t, "tmp")
        os.mkdir(tmp, 0o1777)
        taken = os.path.join(tmp, "com.quorvex.desktop-%d" % os.getuid())
        os.mkdir(taken, 0o700)
        os.chown(taken, 65534, 65534)
        self.e.env["TMPDIR"] = tmp
        err = os.path.join(self.e.t, "err")
        rc, out = self.e.x(
            f"{Q} 2>{shlex.quote(err)} & P=$!; {SHOWN}; timeout 60 {Q} --minimized; echo second $?; "
            f"{XW} mapped; {self.ours()}; kill -TERM $P; wait $P; echo exit $?")
        self.assertEqual(rc, 0, out)
        self.assertEqual(out.splitlines(), ["second 0", '["Quorvex Lumaro"]', "1", "exit 0"])
        with open(err, encoding="utf-8") as f:
            lines = f.read().splitlines()
        self.assertEqual([l for l in lines if "single instance" in l], [])
        self.assertEqual(os.listdir(taken), [])
        for folder in (".local", ".local/share", ".local/share/com.quorvex.desktop", ".cache",
                       ".cache/com.quorvex.desktop", ".cache/com.quorvex.desktop/instance"):
            with self.subTest(folder=folder):
                mode = os.stat(os.path.join(self.e.t, folder)).st_mode & 0o7777
                self.assertEqual(oct(mode), oct(0o700))


if __name__ == "__main__":
    unittest.main()
