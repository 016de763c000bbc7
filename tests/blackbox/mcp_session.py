"""A build/quorvex --mcp session spoken to line by line, for the MCP black-box tests: the
messages, the server process, and a test case that starts one initialised server beside
the MCP fixtures in a temporary folder."""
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
INIT = {"jsonrpc": "2.0", "id": 0, "method": "initialize", "params": {"protocolVersion": "2025-11-25"}}


def line(message):
    return (json.dumps(message) + "\n").encode()


def tool_call(id_, name, arguments, token=None):
    params = {"name": name, "arguments": arguments}
    if token is not None:
        params["_meta"] = {"progressToken": token}
    return line({"jsonrpc": "2.0", "id": id_, "method": "tools/call", "params": params})


def cancel(request_id, **extra):
    params = {"requestId": request_id, "reason": "stopped"}
    params.update(extra)
    return line({"jsonrpc": "2.0", "method": "notifications/cancelled", "params": params})


def ping(id_):
    return line({"jsonrpc": "2.0", "id": id_, "method": "ping"})


class Server:
    def __init__(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        self.p = subprocess.Popen([EXE, "--mcp"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, env=env)

    def send(self, data):
        # One write: the lines reach the server together.
        self.p.stdin.write(data)
        self.p.stdin.flush()

    def answer(self):
        text = self.p.stdout.readline()
        if not text:
            raise AssertionError("the server ended without an answer")
        return json.loads(text)

    def finish(self):
        self.p.stdin.close()
        rest = self.p.stdout.read()
        err = self.p.stderr.read()
        self.p.wait(timeout=60)
        self.p.stdout.close()
        self.p.stderr.close()
        return self.p.returncode, rest, err


class ServerCase(unittest.TestCase):
    """self.t: a temporary folder; self.f: the fixtures in it; self.server: initialised."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.t = self.tmp.name
        self.f = os.path.join(self.t, "f")
        make_fixtures.make(self.f)
        self.server = Server()
        self.server.send(line(INIT))
        self.assertEqual(self.server.answer()["id"], 0)

    def tearDown(self):
        if self.server.p.poll() is None:
            self.server.p.kill()
            self.server.finish()
        self.tmp.cleanup()
