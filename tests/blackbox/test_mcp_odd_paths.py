"""Paths that are not regular files, given to every tool of build/quorvex --mcp: each fails
that path or call at once, and the server goes on answering."""
import json
import os
import select
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mcp_session import ServerCase, ping, tool_call  # noqa: E402


class OddPaths(ServerCase):
    def setUp(self):
        super().setUp()
        self.fifo = os.path.join(self.t, "pipe.png")
        os.mkfifo(self.fifo)

    def answer(self):
        # A hang guard only: a server stuck on the pipe never answers at all.
        ready, _, _ = select.select([self.server.p.stdout], [], [], 60)
        self.assertTrue(ready, "no answer: the server is stuck")
        return self.server.answer()

    def call(self, name, arguments):
        self.server.send(tool_call(1, name, arguments))
        a = self.answer()
        self.assertEqual(a["id"], 1, a)
        self.server.send(ping(2))
        self.assertEqual(self.answer(), {"id": 2, "jsonrpc": "2.0", "result": {}})
        return a["result"]

    def test_each_tool_refuses_what_is_no_regular_file(self):
        src = os.path.join(self.f, "src.png")
        folder = os.path.join(self.t, "folder")
        os.mkdir(folder)
        preset = os.path.join(self.t, "preset.json")
        with open(preset, "w") as f:
            json.dump({"ui": {"backgroundImagePath": self.fifo}}, f)
        cover_out = os.path.join(self.t, "c", "cover.png")
        failing = [
            ("quorvex_inspect", {"path": self.fifo}, self.fifo),
            ("quorvex_inspect", {"path": folder}, folder),
            ("quorvex_create_cover", {"imagePath": self.fifo, "outputPath": cover_out}, self.fifo),
            ("quorvex_create_cover", {"imagePath": src, "presetPath": self.fifo, "outputPath": cover_out}, self.fifo),
            ("quorvex_create_cover", {"imagePath": src, "presetPath": preset, "outputPath": cover_out}, self.fifo),
            ("quorvex_create_cover", {"imagePath": src, "outputPath": cover_out,
                                      "config": {"backgroundImagePath": self.fifo}}, self.fifo),
        ]
        for name, arguments, path in failing:
            with self.subTest(name=name, arguments=arguments):
                result = self.call(name, arguments)
                self.assertTrue(result["isError"], result)
                self.assertIn("Not a regular file: " + path, result["content"][0]["text"])
        self.assertFalse(os.path.exists(cover_out))

    def test_a_batch_names_the_pipe_and_does_the_rest(self):
        good = os.path.join(self.f, "a.png")
        link = os.path.join(self.t, "link.png")
        os.symlink(good, link)
        for name, extra in (("quorvex_compress", {}), ("quorvex_convert", {"format": "image/webp"})):
            with self.subTest(name=name):
                out = os.path.join(self.t, name)
                result = self.call(name, dict(extra, paths=[self.fifo, link], outputDirectory=out))
                self.assertFalse(result["isError"], result)
                pipe, linked = result["structuredContent"]["results"]
                self.assertEqual((pipe["source"], pipe["output"], pipe["error"]),
                                 (self.fifo, None, "Not a regular file: " + self.fifo))
                # A link is followed as before.
                self.assertIsNone(linked["error"], linked)
                self.assertTrue(os.path.isfile(linked["output"]))


if __name__ == "__main__":
    unittest.main(verbosity=2)
