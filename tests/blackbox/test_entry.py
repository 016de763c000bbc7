# The process entry: "--mcp" anywhere (argument 0 included) runs the MCP mode; anything
# else reaches the desktop start-up, which without a reachable X display explains itself
# and exits 1.
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import build_dir  # noqa: E402

QUORVEX = os.path.join(build_dir(), "quorvex")


RUNTIME = tempfile.TemporaryDirectory()
os.chmod(RUNTIME.name, 0o700)


def run(argv, env_changes=None, stdin=b"", executable=QUORVEX):
    # A private runtime folder: no other test's instance lock is ever in the way.
    env = dict(os.environ, XDG_RUNTIME_DIR=RUNTIME.name, XDG_DATA_HOME=RUNTIME.name + "/data",
               XDG_CACHE_HOME=RUNTIME.name + "/cache")
    for k, v in (env_changes or {}).items():
        if v is None:
            env.pop(k, None)
        else:
            env[k] = v
    p = subprocess.run(argv, input=stdin, capture_output=True, env=env, timeout=30,
                       executable=executable)
    return p.returncode, p.stdout.decode(), p.stderr.decode()


NO_DISPLAY = {"DISPLAY": None, "WAYLAND_DISPLAY": None}


class McpMode(unittest.TestCase):
    def test_mcp_anywhere_exits_0_silently(self):
        for argv in ([QUORVEX, "--mcp"], [QUORVEX, "-x", "--mcp"], [QUORVEX, "--mcp", "--minimized"],
                     [QUORVEX, "--minimized", "--mcp"]):
            with self.subTest(argv=argv[1:]):
                rc, out, errtext = run(argv, NO_DISPLAY, b'{"jsonrpc":"2.0","id":1,"method":"ping"}\n')
                self.assertEqual((rc, errtext), (0, ""))

    def test_program_path_literally_mcp(self):
        # argument 0 counts like any other argument
        rc, _, errtext = run(["--mcp"], NO_DISPLAY)
        self.assertEqual((rc, errtext), (0, ""))

    def test_mcp_does_not_need_a_display_even_when_one_is_set(self):
        rc, _, errtext = run([QUORVEX, "--mcp"], {"DISPLAY": ":99"})
        self.assertEqual((rc, errtext), (0, ""))


class DesktopMode(unittest.TestCase):
    def test_near_misses_are_not_the_mcp_flag(self):
        for arg in ("--MCP", "--mcp=1", "-mcp", "--mcp ", "mcp"):
            with self.subTest(arg=arg):
                rc, _, errtext = run([QUORVEX, arg], NO_DISPLAY)
                self.assertEqual(rc, 1)
                self.assertIn("--mcp", errtext)
                self.assertIn("no display", errtext)

    def test_without_display_says_so(self):
        rc, out, errtext = run([QUORVEX], NO_DISPLAY)
        self.assertEqual(rc, 1)
        self.assertEqual(out, "")
        self.assertIn("no display", errtext)
        self.assertIn("X11", errtext)
        self.assertIn("build/quorvex --mcp", errtext)

    def test_unreachable_or_wayland_only_display_says_so(self):
        # The X11 backend is forced: a Wayland display without XWayland is no display.
        for env in ({"DISPLAY": ":987", "WAYLAND_DISPLAY": None}, {"DISPLAY": None, "WAYLAND_DISPLAY": "wayland-0"}):
            with self.subTest(env=env):
                rc, out, errtext = run([QUORVEX], env)
                self.assertEqual(rc, 1)
                self.assertEqual(out, "")
                self.assertIn("no display", errtext)
                self.assertIn("build/quorvex --mcp", errtext)
                self.assertIn('"%s" cannot be opened' % env["DISPLAY"] if env["DISPLAY"] else "DISPLAY is not set", errtext)


if __name__ == "__main__":
    unittest.main()
