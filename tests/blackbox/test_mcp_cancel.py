"""notifications/cancelled through build/quorvex --mcp, line by line: which calls it reaches,
and what a call it reaches leaves behind."""
import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mcp_session import ServerCase, cancel, line, make_fixtures, ping, tool_call  # noqa: E402


class Cancel(ServerCase):
    def photos(self, count):
        first = os.path.join(self.t, "p01.jpg")
        make_fixtures.photo(first, 2000, 1500)
        paths = [first]
        for i in range(2, count + 1):
            paths.append(os.path.join(self.t, "p%02d.jpg" % i))
            shutil.copyfile(first, paths[-1])
        return paths

    def test_calls_waiting_behind_a_batch_are_dropped_unstarted(self):
        photos = self.photos(8)
        out_a, out_b, cover = (os.path.join(self.t, n) for n in ("a", "b", "c/cover.png"))
        self.server.send(
            tool_call(1, "quorvex_compress", {"paths": photos, "outputDirectory": out_a})
            + tool_call(2, "quorvex_compress", {"paths": photos[:1], "outputDirectory": out_b})
            + tool_call("c", "quorvex_create_cover", {"imagePath": os.path.join(self.f, "src.png"), "outputPath": cover})
            + tool_call(3, "quorvex_inspect", {"path": photos[0]})
            + cancel(2) + cancel("c") + ping(4))
        # The ping does not wait for the batch; the running batch is not the one called off:
        # it finishes and is answered, then the inspect that nobody called off.
        self.assertEqual(self.server.answer(), {"id": 4, "jsonrpc": "2.0", "result": {}})
        first, after = self.server.answer(), self.server.answer()
        self.assertEqual(first["id"], 1)
        results = first["result"]["structuredContent"]["results"]
        self.assertEqual([r["error"] for r in results], [None] * 8)
        self.assertEqual(len([n for n in os.listdir(out_a) if n.endswith(".jpg")]), 8)
        self.assertEqual(after["id"], 3)
        self.assertFalse(after["result"]["isError"], after)
        code, rest, err = self.server.finish()
        self.assertEqual((code, rest, err), (0, b"", b""))
        self.assertFalse(os.path.exists(out_b))
        self.assertFalse(os.path.exists(os.path.dirname(cover)))

    def test_cancels_that_reach_no_call_change_nothing(self):
        png = os.path.join(self.f, "a.png")
        self.server.send(tool_call(1, "quorvex_inspect", {"path": png}))
        self.assertEqual(self.server.answer()["id"], 1)
        out = os.path.join(self.t, "o")
        self.server.send(
            cancel(1)                      # finished
            + cancel(99)                   # never sent
            + cancel("2")                  # a string, where the call's id is the number 2
            + cancel(None)
            + line({"jsonrpc": "2.0", "method": "notifications/cancelled"})
            + line({"jsonrpc": "2.0", "method": "notifications/cancelled", "params": [2]})
            + cancel(5)                    # before the call of that id arrives
            + tool_call(2, "quorvex_compress", {"paths": [png], "outputDirectory": out})
            + tool_call(5, "quorvex_inspect", {"path": png})
            # Sent as a request, a cancel is an unknown method and reaches nothing.
            + line({"jsonrpc": "2.0", "id": 6, "method": "notifications/cancelled", "params": {"requestId": 2}})
            + ping(7))
        # What needs no tool is answered at once, ahead of the calls; the calls in their order.
        six, seven, two, five = (self.server.answer() for _ in range(4))
        self.assertEqual(two["id"], 2)
        written = two["result"]["structuredContent"]["results"][0]["output"]
        self.assertTrue(os.path.isfile(written), two)
        self.assertEqual((five["id"], five["result"]["isError"]), (5, False))
        self.assertEqual(six, {"error": {"code": -32601, "message": "Unknown method or server not initialized"},
                               "id": 6, "jsonrpc": "2.0"})
        self.assertEqual(seven, {"id": 7, "jsonrpc": "2.0", "result": {}})
        self.assertEqual(self.server.finish(), (0, b"", b""))


if __name__ == "__main__":
    unittest.main(verbosity=2)
