"""How build/quorvex --mcp starts: once, as it was started (no restart with another
environment), and with no thread of its own beside the one reading standard input until
a tool is called."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../fixtures/mcp"))
import make_fixtures  # noqa: E402

BUILD = os.environ.get("QUORVEX_BUILD_DIR", os.path.join(HERE, "../../build"))
EXE = os.path.join(BUILD, "quorvex")


def environ_of(pid):
    with open(f"/proc/{pid}/environ", "rb") as f:
        return [item for item in f.read().split(b"\0") if item]


def thread_names(pid):
    """The names of the process's threads; the libraries it loads may start threads of
    their own (WebKit's allocator does), so only ours are looked for."""
    names = set()
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/comm") as f:
                names.add(f.read().strip())
        except FileNotFoundError:
            pass  # ended meanwhile
    return names


OURS = {"mcp-tools", "mcp-progress", "quorvex-rt"}


class Startup(unittest.TestCase):
    def test_starts_once_and_alone(self):
        env = {k: v for k, v in os.environ.items() if k not in ("GLIBC_TUNABLES", "DISPLAY", "WAYLAND_DISPLAY")}
        with tempfile.TemporaryDirectory() as t:
            make_fixtures.make(t)
            p = subprocess.Popen([EXE, "--mcp"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, env=env)
            try:
                def ask(message):
                    p.stdin.write((json.dumps(message) + "\n").encode())
                    p.stdin.flush()
                    return json.loads(p.stdout.readline())

                ask({"jsonrpc": "2.0", "id": 1, "method": "initialize"})
                ask({"jsonrpc": "2.0", "id": 2, "method": "tools/list"})
                # The environment is the one given, in the order given: nothing was added for
                # a second start of the program.
                self.assertEqual(environ_of(p.pid), [f"{k}={v}".encode() for k, v in env.items()])
                with open(f"/proc/{p.pid}/comm") as f:
                    self.assertEqual(f.read().strip(), "quorvex")
                self.assertEqual(thread_names(p.pid) & OURS, set())
                answer = ask({"jsonrpc": "2.0", "id": 3, "method": "tools/call",
                              "params": {"name": "quorvex_inspect", "arguments": {"path": os.path.join(t, "a.png")}}})
                self.assertFalse(answer["result"]["isError"], answer)
                # The tool thread: the check above can tell ours apart.
                self.assertIn("mcp-tools", thread_names(p.pid))
            finally:
                p.stdin.close()
                self.assertEqual(p.wait(timeout=60), 0)
                self.assertEqual(p.stderr.read(), b"")
                p.stdout.close()
                p.stderr.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
