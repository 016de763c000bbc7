"""The official MCP client (tests/node_modules, pinned in tests/package.json) against
build/quorvex --mcp: tests/blackbox/mcp_sdk_client.mjs does the checks."""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../fixtures/mcp"))
import make_fixtures  # noqa: E402

BUILD = os.environ.get("QUORVEX_BUILD_DIR", os.path.join(HERE, "../../build"))
SDK = os.path.join(HERE, "..", "node_modules", "@modelcontextprotocol", "sdk")


class SdkClient(unittest.TestCase):
    def test_real_client(self):
        self.assertTrue(os.path.isdir(SDK), "tests/node_modules lacks @modelcontextprotocol/sdk: run scripts/setup")
        with tempfile.TemporaryDirectory() as t:
            f = os.path.join(t, "f")
            make_fixtures.make(f)
            p = subprocess.run(["node", os.path.join(HERE, "mcp_sdk_client.mjs"), f, t,
                                os.path.join(BUILD, "quorvex"), "--mcp"], capture_output=True, text=True, timeout=120)
            self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
            self.assertEqual(p.stderr, "")
            self.assertTrue(os.listdir(os.path.join(t, "o3")))


if __name__ == "__main__":
    unittest.main(verbosity=2)
