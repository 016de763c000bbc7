"""The official MCP client (tests/node_modules, pinned in tests/package.json) against
build/quorvex --mcp: tests/blackbox/mcp_sdk_client.mjs and mcp_sdk_batch.mjs do the checks."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../fixtures/mcp"))
import make_fixtures  # noqa: E402

BUILD = os.environ.get("QUORVEX_BUILD_DIR", os.path.join(HERE, "../../build"))
SDK = os.path.join(HERE, "..", "node_modules", "@modelcontextprotocol", "sdk")


def run_script(test, script, *args):
    """Runs one client script against build/quorvex --mcp; its output when it passed."""
    p = subprocess.run(["node", os.path.join(HERE, script), *args, os.path.join(BUILD, "quorvex"), "--mcp"],
                       capture_output=True, text=True, timeout=300)
    test.assertEqual(p.returncode, 0, p.stdout + p.stderr)
    test.assertEqual(p.stderr, "")
    return p.stdout


class SdkClient(unittest.TestCase):
    def test_real_client(self):
        self.assertTrue(os.path.isdir(SDK), "tests/node_modules lacks @modelcontextprotocol/sdk: run scripts/setup")
        with tempfile.TemporaryDirectory() as t:
            f = os.path.join(t, "f")
            make_fixtures.make(f)
            run_script(self, "mcp_sdk_client.mjs", f, t)
            self.assertTrue(os.listdir(os.path.join(t, "o3")))


class SdkBatch(unittest.TestCase):
    def test_progress_cancel_and_retry(self):
        self.assertTrue(os.path.isdir(SDK), "tests/node_modules lacks @modelcontextprotocol/sdk: run scripts/setup")
        with tempfile.TemporaryDirectory() as t:
            photos = os.path.join(t, "photos")
            os.mkdir(photos)
            first = os.path.join(photos, "p01.jpg")
            make_fixtures.photo(first, 2000, 1500)
            for i in range(2, 41):
                shutil.copyfile(first, os.path.join(photos, "p%02d.jpg" % i))
            out = run_script(self, "mcp_sdk_batch.mjs", photos, os.path.join(t, "out"))
            print(out.strip(), file=sys.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
