"""Exact bytes in, exact lines out: framing, classification and the catalogue of --mcp."""
import hashlib
import json
import os
import subprocess
import sys
import unittest

BUILD = os.environ.get("QUORVEX_BUILD_DIR", os.path.join(os.path.dirname(__file__), "../../build"))
EXE = os.path.join(BUILD, "quorvex")

PING1 = b'{"jsonrpc":"2.0","id":1,"method":"ping"}'
INIT = b'{"jsonrpc":"2.0","id":2,"method":"initialize","params":{"protocolVersion":"2024-11-05"}}'
INIT_ANSWER = (b'{"id":2,"jsonrpc":"2.0","result":{"capabilities":{"tools":{"listChanged":false}},'
               b'"protocolVersion":"2024-11-05","serverInfo":{"name":"quorvex","version":"2.2.4"}}}')
PARSE_ERROR = b'{"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"}'
INVALID = b'{"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"}'


def invalid(id_text):
    return b'{"error":{"code":-32600,"message":"Invalid Request"},"id":' + id_text + b',"jsonrpc":"2.0"}'


def unknown(id_text):
    return (b'{"error":{"code":-32601,"message":"Unknown method or server not initialized"},"id":'
            + id_text + b',"jsonrpc":"2.0"}')


def run(data, **kw):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    return subprocess.run([EXE, "--mcp"], input=data, capture_output=True, env=env, timeout=30, **kw)


class Framing(unittest.TestCase):
    def exchange(self, data):
        p = run(data)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(p.stderr, b"")
        return p.stdout

    def test_ping_exact_bytes(self):
        self.assertEqual(self.exchange(PING1 + b"\n"), b'{"id":1,"jsonrpc":"2.0","result":{}}\n')

    def test_single_lines(self):
        cases = [
            (b'{"jsonrpc":"2.0","id":"x","method":"tools/list"}', unknown(b'"x"')),
            (b"not json", PARSE_ERROR),
            (b'{"jsonrpc":"2.0","id":false,"method":"ping"}', INVALID),
            (INIT, INIT_ANSWER),
            (b"", PARSE_ERROR),
            (b"   ", PARSE_ERROR),
            (b"\r", PARSE_ERROR),
            (b'{"jsonrpc":"2.0","id":1,"method":"ping"}{"jsonrpc":"2.0","id":2,"method":"ping"}', PARSE_ERROR),
            # An invalid request is answered with its id whenever that id reads as a
            # number or a string, so the client can match the error to its call.
            (b'{"jsonrpc":"2.0 ","id":7,"method":"ping"}', invalid(b"7")),
            (b'{"jsonrpc":2.0,"id":7,"method":"ping"}', invalid(b"7")),
            (b'{"id":7,"method":"ping"}', invalid(b"7")),
            (b'{"jsonrpc":"2.0","id":7,"method":"ping","params":5}', invalid(b"7")),
            (b'{"jsonrpc":"2.0","id":"s","method":"tools/list","params":"x"}', invalid(b'"s"')),
            (b'{"jsonrpc":"2.0","id":7.5,"method":"ping","params":true}', invalid(b"7.5")),
            (b'{"jsonrpc":"2.0","id":7,"method":5}', invalid(b"7")),
            (b'{"jsonrpc":"2.0","id":-3}', invalid(b"-3")),
            (b'{"jsonrpc":"2.0","id":{"n":7},"method":"ping"}', INVALID),
            (b'{"jsonrpc":"2.0","id":[7],"method":"ping","params":5}', INVALID),
            (b'{"jsonrpc":"2.0","method":"notifications/x","params":5}', INVALID),
            (b'[{"jsonrpc":"2.0","id":7,"method":"ping"}]', INVALID),
            (b'{"jsonrpc":"2.0","id":7,"method":"ping","params":null}', b'{"id":7,"jsonrpc":"2.0","result":{}}'),
            (b'{"jsonrpc":"2.0","id":7,"method":"ping","params":[1]}', b'{"id":7,"jsonrpc":"2.0","result":{}}'),
            (b'{"jsonrpc":"2.0","id":null,"method":"ping"}', b'{"id":null,"jsonrpc":"2.0","result":{}}'),
            (b'{"jsonrpc":"2.0","id":1.0,"method":"ping"}', b'{"id":1.0,"jsonrpc":"2.0","result":{}}'),
            (b'{"jsonrpc":"2.0","id":"a","method":"ping"}', b'{"id":"a","jsonrpc":"2.0","result":{}}'),
            (b'{"jsonrpc":"2.0","id":5,"method":"nope"}', unknown(b"5")),
            (b'{"jsonrpc":"2.0","id":5,"method":"PING"}', unknown(b"5")),
            (b'{"jsonrpc":"2.0","id":"\\ud800","method":"ping"}', PARSE_ERROR),
            (b'{"jsonrpc":"2.0","id":"\\q","method":"ping"}', PARSE_ERROR),
            (b"[" * 129 + b"]" * 129, PARSE_ERROR),
            (b"[" * 128 + b"]" * 128, INVALID),
            (b'{"jsonrpc":"2.0","id":1,"id":9,"method":"ping"}', b'{"id":9,"jsonrpc":"2.0","result":{}}'),
        ]
        for line, answer in cases:
            with self.subTest(line=line[:60]):
                self.assertEqual(self.exchange(line + b"\n"), answer + b"\n")

    def test_after_initialize(self):
        out = self.exchange(INIT + b'\n{"jsonrpc":"2.0","id":2.50,"method":"ping"}\n')
        self.assertEqual(out, INIT_ANSWER + b'\n{"id":2.5,"jsonrpc":"2.0","result":{}}\n')

    def test_tools_list_catalogue(self):
        req = b'{"jsonrpc":"2.0","id":3,"method":"tools/list"}\n'
        lines = self.exchange(INIT + b"\n" + req + req).split(b"\n")
        self.assertEqual(lines[-1], b"")
        prefix, suffix = b'{"id":3,"jsonrpc":"2.0","result":', b"}"
        self.assertEqual(lines[1], lines[2])
        line = lines[1]
        self.assertTrue(line.startswith(prefix) and line.endswith(suffix), line[:80])
        tools = json.loads(line[len(prefix):-1])["tools"]
        adds = {"readOnlyHint": False, "destructiveHint": False, "idempotentHint": False, "openWorldHint": False}
        hints = {"quorvex_compress": adds, "quorvex_convert": adds, "quorvex_create_cover": adds,
                 "quorvex_inspect": {"readOnlyHint": True, "openWorldHint": False}}
        self.assertEqual({t["name"]: t.pop("annotations") for t in tools}, hints)
        # Without its hints every entry is what it was, byte for byte.
        r = json.dumps({"tools": tools}, separators=(",", ":"), sort_keys=True, ensure_ascii=False).encode()
        self.assertEqual(len(r), 3493)
        self.assertEqual(hashlib.sha256(r).hexdigest(),
                         "6a433abe10500ce386af54b2572f9d0e76e14ac2b549222d31723401cc1a5a85")

    def test_version_negotiation(self):
        cases = [(b'"2025-03-26"', b"2025-03-26"), (b'"2025-06-18"', b"2025-06-18"),
                 (b'"2023-01-01"', b"2025-11-25"), (b"20250326", b"2025-11-25"), (None, b"2025-11-25")]
        for version, expect in cases:
            params = b"" if version is None else b',"params":{"protocolVersion":' + version + b"}"
            out = self.exchange(b'{"jsonrpc":"2.0","id":1,"method":"initialize"' + params + b"}\n")
            with self.subTest(version=version):
                self.assertIn(b'"protocolVersion":"' + expect + b'"', out)

    def test_notifications_are_silent(self):
        out = self.exchange(
            b'{"jsonrpc":"2.0","method":"initialize","params":{}}\n'
            b'{"jsonrpc":"2.0","method":"whatever"}\n'
            b'{"jsonrpc":"2.0","id":4,"method":"tools/list"}\n')
        self.assertEqual(out, unknown(b"4") + b"\n")

    def test_tool_calls(self):
        out = self.exchange(
            INIT + b"\n"
            b'{"jsonrpc":"2.0","id":5,"method":"tools/call"}\n'
            b'{"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"quorvex_magic","arguments":{}}}\n')
        lines = out.split(b"\n")
        self.assertEqual(lines[1], b'{"id":5,"jsonrpc":"2.0","result":{"content":[{"text":"Unknown tool: ","type":"text"}],"isError":true}}')
        self.assertEqual(lines[2], b'{"id":6,"jsonrpc":"2.0","result":{"content":[{"text":"Unknown tool: quorvex_magic","type":"text"}],"isError":true}}')

    def test_crlf_and_missing_final_newline(self):
        out = self.exchange(PING1 + b"\r\n" + b'{"jsonrpc":"2.0","id":2,"method":"ping"}')
        self.assertEqual(out, b'{"id":1,"jsonrpc":"2.0","result":{}}\n{"id":2,"jsonrpc":"2.0","result":{}}\n')

    def test_invalid_utf8_ends_silently(self):
        for bad in (b"\xc0\xaf", b"\xed\xa0\x80", b"\xf4\x90\x80\x80", b"\x80"):
            with self.subTest(bad=bad):
                out = self.exchange(PING1 + b"\n" + bad + b"\n" + b'{"jsonrpc":"2.0","id":2,"method":"ping"}\n')
                self.assertEqual(out, b'{"id":1,"jsonrpc":"2.0","result":{}}\n')

    def test_program_named_mcp(self):
        p = subprocess.run(["bash", "-c", 'exec -a --mcp "$0"', EXE], input=PING1 + b"\n",
                           capture_output=True, timeout=30)
        self.assertEqual((p.returncode, p.stdout), (0, b'{"id":1,"jsonrpc":"2.0","result":{}}\n'))


class BrokenOutput(unittest.TestCase):
    def test_reader_gone(self):
        script = ('{ sleep 0.3; echo \'{"jsonrpc":"2.0","id":1,"method":"ping"}\'; sleep 0.3; } | '
                  '"$0" --mcp 2>"$1" | true; echo ${PIPESTATUS[1]}')
        import tempfile
        with tempfile.TemporaryDirectory() as d:
            err = os.path.join(d, "e")
            p = subprocess.run(["bash", "-c", script, EXE, err], capture_output=True, timeout=30)
            self.assertEqual(p.stdout.strip(), b"1")
            text = open(err, "rb").read()
            self.assertEqual(text.count(b"\n"), 1, text)
            self.assertIn(b"cannot write MCP answer: Broken pipe (os error 32)", text)

    def test_stdout_closed(self):
        p = subprocess.run(["bash", "-c", '"$0" --mcp >&-', EXE], input=PING1 + b"\n",
                           capture_output=False, stderr=subprocess.PIPE, timeout=30)
        self.assertEqual(p.returncode, 1)
        self.assertNotEqual(p.stderr, b"")


if __name__ == "__main__":
    unittest.main(verbosity=2)
