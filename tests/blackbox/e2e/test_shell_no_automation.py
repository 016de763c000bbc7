# ctest-labels: e2e
# ctest-serial
# No inspector or automation port in build/quorvex, whatever its environment says. Run alone:
# a port left unanswered here is one another test's WebDriver may pick for its own window,
# whose session a waiting driver here would then take.
import os
import shlex
import socket
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
from e2e_env import HERE, PRODUCT, PY, QUORVEX, XW, Env, product_pids, shown  # noqa: E402

Q = shlex.quote(PRODUCT)
SHOWN = shown("Quorvex Lumaro") + " >/dev/null"


class NoAutomation(unittest.TestCase):
    def setUp(self):
        self.e = Env()

    def tearDown(self):
        self.e.cleanup()

    def test_no_inspector_or_automation_port_in_the_product(self):
        def free_port():
            with socket.socket() as sock:
                sock.bind(("127.0.0.1", 0))
                return sock.getsockname()[1]

        def listening(binary):
            """The TCP ports its process listens on, and whether the inspector ports answer."""
            http, plain = free_port(), free_port()
            env = (f"WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:{http} WEBKIT_INSPECTOR_SERVER=127.0.0.1:{plain} "
                   "QUORVEX_AUTOMATION=1")
            knock = ("import socket, sys\n"
                     "for p in sys.argv[1:]:\n"
                     "    try:\n"
                     "        socket.create_connection(('127.0.0.1', int(p)), 2).close()\n"
                     "        print(p, 'answers')\n"
                     "    except OSError:\n"
                     "        print(p, 'silent')\n")
            probe = f"{PY} -c {shlex.quote(knock)} {http} {plain}"
            rc, out = self.e.x(
                f"env {env} {shlex.quote(binary)} & P=$!; {SHOWN}; sleep 2; "
                f"ss -Hltnp | grep -c \"pid=$P,\"; {probe}; "
                f"{XW} close 'Quorvex Lumaro'; wait $P; echo exit $?")
            self.assertEqual(rc, 0, out)
            lines = out.splitlines()
            self.assertEqual(lines[-1], "exit 0", out)
            return int(lines[0]), [l.split()[1] for l in lines[1:3]]

        self.assertEqual(listening(PRODUCT), (0, ["silent", "silent"]))
        # The same check against the test executable, which keeps the variables, sees them.
        ports, answers = listening(QUORVEX)
        self.assertGreaterEqual(ports, 1)
        self.assertIn("answers", answers)

    def test_webdriver_gets_no_session_from_the_product(self):
        script = ("import sys; sys.path.insert(0, sys.argv[1]); import wd\n"
                  "try:\n d = wd.Driver(sys.argv[2])\nexcept Exception as e: print('no session')\n"
                  "else: d.close(); print('session')")
        # The driver waits for a connection that never comes; the window it started is
        # ended here.
        rc, out = self.e.x(f"{PY} -c {shlex.quote(script)} {shlex.quote(HERE)} {Q}; "
                           f"for p in $({product_pids(self.e.t)}); do kill $p; done", timeout=240)
        self.assertEqual(rc, 0, out)
        self.assertEqual(out.splitlines(), ["no session"])


if __name__ == "__main__":
    unittest.main()
