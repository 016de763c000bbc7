"""Progress notifications of build/quorvex --mcp tool calls that carry a progress token."""
import os
import shutil
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mcp_session import ServerCase, tool_call as call  # noqa: E402


class Progress(ServerCase):
    def until_answer(self, id_):
        """The notifications that came before the answer to `id_`, and the answer."""
        notes = []
        while True:
            m = self.server.answer()
            if m.get("id") == id_ and "method" not in m:
                return notes, m
            notes.append(m)

    def test_a_fast_batch_is_paced_and_ends_on_its_count(self):
        paths = []
        for i in range(40):
            paths.append(os.path.join(self.t, "s%02d.png" % i))
            shutil.copyfile(os.path.join(self.f, "a.png"), paths[-1])
        for token in ("batch-7", 7):
            with self.subTest(token=token):
                started = time.monotonic()
                self.server.send(call(1, "quorvex_compress", {"paths": paths, "outputDirectory": os.path.join(self.t, str(token))}, token))
                notes, answer = self.until_answer(1)
                took = time.monotonic() - started
                self.assertFalse(answer["result"]["isError"], answer)
                self.assertTrue(notes, "no progress")
                self.assertEqual({n["method"] for n in notes}, {"notifications/progress"})
                params = [n["params"] for n in notes]
                self.assertEqual({p["progressToken"] for p in params}, {token})
                self.assertEqual({p["total"] for p in params}, {40})
                counts = [p["progress"] for p in params]
                self.assertEqual(counts, sorted(set(counts)), counts)
                self.assertEqual(counts[-1], 40)
                # One at once, then at most one every 250 ms, then the one held back at the end.
                self.assertLessEqual(len(notes), 2 + took / 0.25, (len(notes), took))

    def test_no_token_no_progress_and_a_cover_reports_start_and_end(self):
        png = os.path.join(self.f, "a.png")
        self.server.send(call(1, "quorvex_compress", {"paths": [png], "outputDirectory": os.path.join(self.t, "o")}))
        notes, answer = self.until_answer(1)
        self.assertEqual(notes, [])
        self.server.send(call(2, "quorvex_create_cover", {"imagePath": png, "outputPath": os.path.join(self.t, "c.png")}, "c"))
        notes, answer = self.until_answer(2)
        self.assertFalse(answer["result"]["isError"], answer)
        self.assertEqual([(n["params"]["progress"], n["params"]["total"]) for n in notes], [(0, 1), (1, 1)])
        self.assertEqual(self.server.finish(), (0, b"", b""))


if __name__ == "__main__":
    unittest.main(verbosity=2)
