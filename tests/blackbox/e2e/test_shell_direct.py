# ctest-labels: e2e
# build/quorvex started directly under Xvfb: its window, closing it, "--minimized", a second
# launch and SIGTERM.
import os
import shlex
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
from e2e_env import QUORVEX, XW, Env  # noqa: E402

Q = shlex.quote(QUORVEX)


class DirectRuns(unittest.TestCase):
    def setUp(self):
        self.e = Env()

    def tearDown(self):
        self.e.cleanup()

    def ours(self):
        """Counts the quorvex processes of this test's HOME (other tests may run their own)."""
        home = shlex.quote("HOME=" + self.e.t)
        return (f'for p in $(pgrep -x quorvex); do tr "\\0" "\\n" </proc/$p/environ 2>/dev/null'
                f' | grep -qx {home} && echo $p; done | wc -l')

    def test_window_size_and_close_request(self):
        err = os.path.join(self.e.t, "err")
        rc, out = self.e.x(
            f"{Q} 2>{shlex.quote(err)} & P=$!; sleep 4; "
            "xdotool search --onlyvisible --name '^Quorvex Lumaro$' getwindowgeometry | grep Geometry; "
            f"{XW} close 'Quorvex Lumaro'; wait $P; echo exit $?")
        self.assertEqual(rc, 0, out)
        self.assertEqual(out.splitlines(), ["  Geometry: 1120x700", "exit 0"])
        with open(err, encoding="utf-8") as f:
            lines = f.read().splitlines()
        self.assertTrue(any(l.startswith("Quorvex system tray unavailable: ") for l in lines), lines)

    def test_minimized_start_second_launch_and_sigterm(self):
        rc, out = self.e.x(
            f"{Q} --minimized & P=$!; sleep 4; {XW} mapped; timeout 10 {Q} --minimized; echo second $?; "
            f"sleep 1; {XW} mapped; {self.ours()}; kill -TERM $P; wait $P; echo exit $?")
        self.assertEqual(rc, 0, out)
        self.assertEqual(out.splitlines(), ["[]", "second 0", '["Quorvex Lumaro"]', "1", "exit 0"])


if __name__ == "__main__":
    unittest.main()
