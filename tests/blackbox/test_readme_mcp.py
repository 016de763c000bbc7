# The README's MCP set-up, used as written: its mcpServers snippet's command (installed
# into a staging folder by `make install` first) and args start a server that answers
# `initialize`, and the README's table of tools names every tool and argument it lists.
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import source_dir  # noqa: E402
from test_install import install  # noqa: E402


def readme():
    with open(os.path.join(source_dir(), "README.md"), encoding="utf-8") as f:
        return f.read()


def mcp_servers(text):
    blocks = [b for b in re.findall(r"```json\n(.*?)```", text, re.S) if "mcpServers" in b]
    if len(blocks) != 1:
        raise AssertionError("the README holds %d mcpServers snippets" % len(blocks))
    return json.loads(blocks[0])["mcpServers"]


def tool_rows(text):
    """{tool: its Arguments cell} of the README's table of tools."""
    return {m.group(1): m.group(2) for m in re.finditer(r"^\| `(quorvex_\w+)` \| (.*?) \|", text, re.M)}


class ReadmeMcp(unittest.TestCase):
    def test_snippet_starts_the_server_it_documents(self):
        text = readme()
        servers = mcp_servers(text)
        self.assertEqual(list(servers), ["quorvex"])
        command, args = servers["quorvex"]["command"], servers["quorvex"]["args"]
        self.assertEqual(args, ["--mcp"])
        self.assertTrue(command.startswith("/") and command.endswith("/bin/quorvex"), command)
        dest = install(self, command[: -len("/bin/quorvex")])

        home = tempfile.mkdtemp(prefix="quorvex-mcp-home-", dir=dest)
        requests = [
            {"jsonrpc": "2.0", "id": 1, "method": "initialize",
             "params": {"protocolVersion": "2025-06-18", "capabilities": {},
                        "clientInfo": {"name": "readme", "version": "1"}}},
            {"jsonrpc": "2.0", "method": "notifications/initialized"},
            {"jsonrpc": "2.0", "id": 2, "method": "tools/list"},
        ]
        env = dict(os.environ, HOME=home)
        env.pop("DISPLAY", None)
        p = subprocess.run([dest + command] + args, input="".join(json.dumps(r) + "\n" for r in requests),
                           capture_output=True, text=True, env=env, timeout=120)
        self.assertEqual(p.returncode, 0, p.stderr)
        answers = {a["id"]: a for a in map(json.loads, p.stdout.splitlines())}
        init = answers[1]["result"]
        self.assertEqual((init["protocolVersion"], init["serverInfo"]["name"]), ("2025-06-18", "quorvex"))
        self.assertIn("tools", init["capabilities"])

        tools = {t["name"]: t["inputSchema"] for t in answers[2]["result"]["tools"]}
        rows = tool_rows(text)
        self.assertEqual(sorted(rows), sorted(tools))
        for name, schema in tools.items():
            with self.subTest(tool=name):
                named = set(re.findall(r"`(\w+)`", rows[name]))
                self.assertLessEqual(set(schema["properties"]), named)


if __name__ == "__main__":
    unittest.main()
