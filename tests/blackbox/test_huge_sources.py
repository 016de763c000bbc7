"""A 1 GiB file that starts like an 8 x 8 PNG (a hole after the real bytes), offered to every
road that reads a whole source file: each refuses it by its size before reading it, so the
process stays small, and nothing is written."""

import json
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Harness, build_dir, peak_rss_kb  # noqa: E402

TOO_LARGE = "图片为空或超过 256 MB"
SIZE = 1 << 30
PEAK_RSS_KB = 300 * 1024
SETTINGS = {"quality": 80, "scale": 100, "format": "image/webp", "stripMetadata": True,
            "preventLarger": False, "exportMode": "same-folder", "exportSuffix": "-q"}


def report(road, pid):
    peak = peak_rss_kb(pid)
    print("%s: peak RSS %d kB" % (road, peak), file=sys.stderr)
    return peak


class HugeSources(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.t = os.path.realpath(self.tmp.name)
        self.folder = os.path.join(self.t, "in")
        os.makedirs(self.folder)
        self.big = self.make_big(os.path.join(self.folder, "big.png"))

    def tearDown(self):
        self.tmp.cleanup()

    def make_big(self, path):
        subprocess.run(["/usr/bin/convert", "-size", "8x8", "xc:red", path], check=True)
        os.truncate(path, SIZE)
        return path

    def assert_nothing_written(self):
        self.assertEqual(os.listdir(self.folder), ["big.png"])
        self.assertEqual(os.path.getsize(self.big), SIZE)

    def test_desktop_roads(self):
        picked = {"fake": "dialog", "answers": [[self.big]]}
        # (road, a harness line first, command, arguments, the answer's text for the file)
        roads = [
            ("image entries", None, "read_image_entries_from_paths", {"paths": [self.big]},
             lambda a: a["ok"]["failures"][0]["error"]),
            ("picked image entries", picked, "select_image_entries", None, lambda a: a["ok"]["failures"][0]["error"]),
            ("picked images", picked, "select_images", None, lambda a: a.get("err")),
            ("quick compress", None, "quick_compress_paths", {"paths": [self.big], "settings": SETTINGS},
             lambda a: a["ok"][0]["error"]),
            ("clipboard copy", None, "copy_image_path", {"path": self.big},
             lambda a: a.get("err")),
        ]
        want = {"clipboard copy": "无法读取结果图：" + TOO_LARGE}
        for road, first, command, args, text in roads:
            with self.subTest(road), Harness() as h:
                if first:
                    h.send(first)
                answer = h.answer(h.call(command, args), timeout=120)
                peak = report(road, h.proc.pid)
                self.assertEqual(text(answer), want.get(road, TOO_LARGE), str(answer)[:300])
                self.assertLess(peak, PEAK_RSS_KB)
                if "image" in road:
                    self.assertEqual(h.dump()["grantedFiles"], [])
                if road == "clipboard copy":
                    self.assertEqual(h.dump()["pasteboard"]["entries"], [])
            self.assert_nothing_written()

    def test_watched_folder(self):
        os.remove(self.big)
        task = {"inputFolder": self.folder, "outputFolder": "@same-folder", "mode": "manual", "quality": 80,
                "scale": 100, "format": "image/webp", "resize": False, "maxWidth": 1, "maxHeight": 1,
                "stripMetadata": True, "preventLarger": False}
        with Harness() as h:
            started = h.answer(h.call("start_watcher", {"settings": task}))
            self.assertTrue(started["ok"]["ok"], started)
            self.make_big(self.big)

            def errors():
                return [e["payload"] for e in h.events
                        if e["event"] == "watcher:event" and e["payload"]["type"] == "error"]
            h.wait_for(lambda: errors() or [e for e in h.events if e["event"] == "watcher:event"
                                            and e["payload"]["type"] == "success"], 60, "the job's end")
            peak = report("watched folder", h.proc.pid)
            self.assertEqual([(e["file"], e["message"]) for e in errors()], [("big.png", TOO_LARGE)])
            self.assertLess(peak, PEAK_RSS_KB)
            h.ok(h.call("stop_watcher", {}))
        self.assert_nothing_written()

    def test_batch_rename_conversion(self):
        root = os.path.join(self.t, "rename")
        folder = os.path.join(root, "[1-2]")
        os.makedirs(folder)
        os.rename(self.big, os.path.join(folder, "big.png"))
        request = {"rootFolder": root, "folderPattern": "\\[(\\d+)-(\\d+)\\]", "firstPadding": 2,
                   "secondPadding": 2, "renameTemplate": "{code}_{index:02}", "outputFormat": "image/webp"}
        for preserve in (False, True):
            with self.subTest(preserveOriginal=preserve), Harness() as h:
                request["preserveOriginal"] = preserve
                answer = h.answer(h.call("apply_batch_rename", {"request": request}), timeout=120)
                peak = report("batch rename conversion", h.proc.pid)
                self.assertIn(TOO_LARGE, answer.get("err", ""), str(answer)[:300])
                self.assertLess(peak, PEAK_RSS_KB)
            self.assertEqual(os.listdir(folder), ["big.png"])
            self.assertEqual(os.path.getsize(os.path.join(folder, "big.png")), SIZE)

    def test_mcp_conversion_tool(self):
        init = {"jsonrpc": "2.0", "id": 0, "method": "initialize", "params": {"protocolVersion": "2025-11-25"}}
        lines = [init, {"jsonrpc": "2.0", "method": "notifications/initialized"},
                 {"jsonrpc": "2.0", "id": 1, "method": "tools/call",
                  "params": {"name": "quorvex_convert", "arguments": {"paths": [self.big], "format": "image/webp"}}}]
        p = subprocess.Popen([os.path.join(build_dir(), "quorvex"), "--mcp"], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            p.stdin.write("".join(json.dumps(m) + "\n" for m in lines).encode())
            p.stdin.flush()
            result = None
            for raw in p.stdout:
                m = json.loads(raw)
                if m.get("id") == 1:
                    result = m["result"]
                    break
            peak = report("conversion tool", p.pid)
        finally:
            p.stdin.close()
            p.wait(30)
            p.stdout.close()
            p.stderr.close()
        (item,) = result["structuredContent"]["results"]
        self.assertEqual((item["error"], item["output"]), (TOO_LARGE, None))
        self.assertLess(peak, PEAK_RSS_KB)
        self.assert_nothing_written()


if __name__ == "__main__":
    unittest.main()
