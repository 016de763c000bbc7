# ctest-labels: slow
# Total time-outs of the release check (10 s) and the plugin fetch (15 s) against a server
# that accepts connections and never answers.
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Harness  # noqa: E402
from loopback import NO_PROXY_ENV, SilentServer  # noqa: E402


class TimeOuts(unittest.TestCase):
    def test_silent_server(self):
        with SilentServer() as s, \
                Harness(settings={"releaseCheckUrl": s.url("/latest")}, env=NO_PROXY_ENV) as h:
            start = time.monotonic()
            check = h.call("check_for_updates")
            plugin = h.call("fetch_plugin_source", {"url": s.url("/page")})
            err = h.err(check, timeout=30)
            took = time.monotonic() - start
            self.assertTrue(err.startswith("连接 GitHub 检查更新失败："), err)
            # Upper bounds with room for a loaded machine, each still below the next limit.
            self.assertTrue(9.5 <= took < 14, took)
            err = h.err(plugin, timeout=30)
            took = time.monotonic() - start
            self.assertTrue(err.startswith("读取插件失败："), err)
            self.assertTrue(14.5 <= took < 20, took)


if __name__ == "__main__":
    unittest.main()
