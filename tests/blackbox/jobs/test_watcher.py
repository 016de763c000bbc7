"""The folder watcher through the dispatch harness, on real folders and inotify."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import Harness  # noqa: E402

KEYS = ["id", "type", "file", "output", "originalBytes", "outputBytes", "message", "time"]
OK = {"ok": True, "paths": None, "error": None}


def task(inp, out, **changes):
    s = {"inputFolder": inp, "outputFolder": out, "mode": "manual", "quality": 80, "scale": 100,
         "format": "image/webp", "resize": False, "maxWidth": 1, "maxHeight": 1,
         "stripMetadata": True, "preventLarger": False}
    s.update(changes)
    return s


class Watcher(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.fx_dir = tempfile.TemporaryDirectory()
        cls.fx = os.path.realpath(cls.fx_dir.name)
        for name in ("a.png", "b.jpg", "c.webp"):
            subprocess.run(["/usr/bin/convert", "-size", "64x48", "xc:red",
                            os.path.join(cls.fx, name)], check=True)
        with open(os.path.join(cls.fx, "bad.jpg"), "wb") as f:
            f.write(os.urandom(2048))

    @classmethod
    def tearDownClass(cls):
        cls.fx_dir.cleanup()

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.t = os.path.realpath(self.tmp.name)
        self.inp = os.path.join(self.t, "in")
        os.makedirs(self.inp)

    def tearDown(self):
        self.tmp.cleanup()

    def cp(self, name, dest):
        shutil.copy(os.path.join(self.fx, name), dest)

    def start(self, h, settings, scan=False):
        return h.answer(h.call("start_watcher", {"settings": settings, "scanExisting": scan}))

    @staticmethod
    def payloads(h, kind=None):
        return [e["payload"] for e in h.events
                if e["event"] == "watcher:event" and (kind is None or e["payload"]["type"] == kind)]

    def wait_events(self, h, kind, count, timeout=15):
        h.wait_for(lambda: len(self.payloads(h, kind)) >= count, timeout, "%d %s events" % (count, kind))

    def test_one_image_end_to_end_and_dedup(self):
        with Harness() as h:
            answer = self.start(h, task(self.t + "/./in", "", id="t1"))
            self.assertEqual(answer["ok"], OK)
            started = self.payloads(h)
            self.assertEqual(len(started), 1)
            self.assertEqual(started[0]["type"], "started")
            self.assertEqual(started[0]["message"], "正在监测 1 个文件夹")
            self.assertEqual(list(started[0].keys()), KEYS)
            self.assertEqual([started[0][k] for k in ("file", "output", "originalBytes", "outputBytes")],
                             [None] * 4)

            self.cp("a.png", self.inp)
            self.wait_events(h, "success", 1)
            h.pump(1.5)  # the copy's later events must not add a job
            success = self.payloads(h, "success")
            self.assertEqual(len(success), 1)
            s = success[0]
            out = os.path.join(self.inp, "Quorvex", "a-quorvex.webp")
            self.assertEqual(list(s.keys()), KEYS)
            self.assertEqual((s["file"], s["output"], s["message"]),
                             (os.path.join(self.inp, "a.png"), out, "已处理 a-quorvex.webp"))
            self.assertEqual(s["originalBytes"], os.path.getsize(os.path.join(self.inp, "a.png")))
            self.assertEqual(s["outputBytes"], os.path.getsize(out))
            self.assertEqual(s["id"], "%d-%d" % (s["time"], h.proc.pid))
            notes = [l for l in h.lines if "notify" in l]
            self.assertEqual(notes, [{"notify": {"title": "Quorvex · 图片处理完成",
                                                 "body": "a.png → a-quorvex.webp · 0 KB → 0 KB"}}])

            state = h.ok(h.call("get_watcher_state", {}))
            self.assertTrue(state["active"])
            self.assertEqual(len(state["settings"]), 21)
            self.assertEqual(next(iter(state["settings"])), "profiles")
            self.assertEqual(state["settings"]["inputFolder"], self.t + "/./in")
            self.assertNotIn("id", state["settings"])
            self.assertTrue(state["settings"]["notifyOnComplete"])

            os.chmod(os.path.join(self.inp, "a.png"), 0o600)  # size and time unchanged
            h.pump(3)
            self.assertEqual(len(self.payloads(h, "success")), 1)
            time.sleep(0.01)
            os.utime(os.path.join(self.inp, "a.png"))  # a new time: processed again
            self.wait_events(h, "success", 2)
            self.assertEqual(self.payloads(h, "success")[1]["output"],
                             os.path.join(self.inp, "Quorvex", "a-quorvex-2.webp"))

            self.assertEqual(h.ok(h.call("stop_watcher", {})), OK)
            self.assertEqual(self.payloads(h)[-1]["type"], "stopped")
            self.assertEqual(self.payloads(h)[-1]["message"], "文件夹监测已停止")
        self.assertEqual(sorted(os.listdir(os.path.join(self.inp, "Quorvex"))),
                         [".quorvex-generated.txt", "a-quorvex-2.webp", "a-quorvex.webp"])
        self.assertEqual(len(self.payloads(h, "success")), 2)
        self.assertEqual(self.payloads(h, "error"), [])

    def test_same_folder_and_a_folder_moved_in(self):
        with Harness() as h:
            self.assertEqual(self.start(h, task(self.inp, "@same-folder"))["ok"], OK)
            self.cp("a.png", self.inp)
            self.wait_events(h, "success", 1)
            h.pump(2.5)  # the output's own events come back and must be recognised
            self.assertEqual(sorted(os.listdir(self.inp)),
                             [".quorvex-generated.txt", "a-quorvex.webp", "a.png"])
            self.assertEqual(len(self.payloads(h, "success")), 1)

        other = os.path.join(self.t, "other")
        os.makedirs(other)
        with Harness() as h:
            self.assertEqual(self.start(h, task(other, ""))["ok"], OK)
            trip = os.path.join(self.t, "st", "trip")
            os.makedirs(trip)
            self.cp("a.png", trip)
            self.cp("b.jpg", trip)
            os.rename(trip, os.path.join(other, "trip"))
            self.wait_events(h, "success", 2)
            files = sorted(p["file"] for p in self.payloads(h, "success"))
        self.assertEqual(files, [os.path.join(other, "trip", "a.png"), os.path.join(other, "trip", "b.jpg")])
        self.assertTrue(os.path.isfile(os.path.join(other, "Quorvex", "a-quorvex.webp")))
        self.assertTrue(os.path.isfile(os.path.join(other, "Quorvex", "b-quorvex.webp")))

    def test_settle_failure_and_the_need_test(self):
        needed = os.path.join(self.t, "needed")
        os.makedirs(needed)
        settings = task(self.inp, "", profiles=[task(self.inp, ""),
                                                task(needed, "", onlyWhenNeeded=True)])
        with Harness() as h:
            self.assertEqual(self.start(h, settings)["ok"], OK)
            self.assertEqual(self.payloads(h)[-1]["message"], "正在监测 2 个文件夹")
            open(os.path.join(self.inp, "z.png"), "wb").close()
            self.cp("c.webp", needed)
            self.cp("b.jpg", needed)
            self.cp("bad.jpg", needed)
            self.wait_events(h, "error", 2, timeout=20)
            h.wait_for(lambda: len(self.payloads(h, "success")) >= 1, 5, "the JPEG's success")
            h.pump(1)
            errors = sorted(((p["file"], p["output"], p["message"]) for p in self.payloads(h, "error")),
                            key=lambda e: e[0])
            success = self.payloads(h, "success")
        self.assertEqual(len(errors), 2, errors)  # none for the WebP that needs nothing
        self.assertEqual(errors[1], ("z.png", None, "图片仍在写入，请完成复制后重试"))
        self.assertEqual(errors[0][0], "bad.jpg")
        self.assertEqual([p["file"] for p in success], [os.path.join(needed, "b.jpg")])
        self.assertFalse(os.path.exists(os.path.join(needed, "Quorvex", "c-quorvex.webp")))

    def test_scan_restart_stop_and_floating_result(self):
        old = os.path.join(self.inp, "old.png")
        self.cp("a.png", old)
        os.makedirs(os.path.join(self.inp, "Quorvex"))
        self.cp("a.png", os.path.join(self.inp, "Quorvex", "old-quorvex.webp"))
        second = os.path.join(self.t, "second")
        os.makedirs(second)
        self.cp("a.png", os.path.join(second, "elsewhere.png"))

        # Without the scan nothing existing is processed.
        with Harness() as h:
            self.assertEqual(self.start(h, task(self.inp, ""), scan=False)["ok"], OK)
            h.pump(2)
            self.assertEqual(self.payloads(h, "success"), [])

        roots = [os.path.join(self.t, d) for d in ("p1", "p2", "p3", "p4")]
        for r in roots:
            os.makedirs(r)
        with Harness() as h:
            h.send({"fake": "dropzone", "exists": False})
            first = task(self.inp, "", showFloatingResult=True,
                         profiles=[task(self.inp, "", showFloatingResult=True), task(second, "")])
            self.assertEqual(self.start(h, first, scan=True)["ok"], OK)
            self.wait_events(h, "success", 1)
            h.pump(1.5)
            self.assertEqual([p["file"] for p in self.payloads(h, "success")], [old])
            seq = [l for l in h.lines if "desktop" in l or l.get("event") == "watcher:event"
                   and l["payload"]["type"] == "success"]
            self.assertEqual(seq[0], {"desktop": "show_dropzone", "created": True})
            self.assertEqual(seq[1]["payload"]["type"], "success")
            self.assertEqual(seq[2], {"desktop": "resize_dropzone", "width": 420, "height": 320})

            # A failed restart keeps the running watcher and its settings.
            bad = task(roots[0], "", maxWidth=0)
            self.assertEqual(self.start(h, bad)["ok"],
                             {"ok": False, "paths": None, "error": "图片尺寸必须大于 0"})
            last = self.payloads(h)[-1]
            self.assertEqual((last["type"], last["message"]), ("error", "图片尺寸必须大于 0"))
            state = h.ok(h.call("get_watcher_state", {}))
            self.assertEqual(state["settings"]["profiles"][1]["inputFolder"], second)
            self.cp("b.jpg", self.inp)
            self.wait_events(h, "success", 2)

            four = task(roots[0], "", profiles=[task("", "", inputFolders=roots[:2]),
                                                task("", "", inputFolders=roots[2:])])
            self.assertEqual(self.start(h, four)["ok"], OK)
            self.assertEqual(self.payloads(h)[-1]["message"], "正在监测 4 个文件夹")
            self.assertEqual(h.ok(h.call("stop_watcher", {})), OK)
            self.assertEqual(h.ok(h.call("stop_watcher", {})), OK)
            self.assertEqual([p["type"] for p in self.payloads(h)][-2:], ["stopped", "stopped"])
            self.assertEqual(h.ok(h.call("get_watcher_state", {})), {"active": False, "settings": None})

    def test_a_restart_with_the_scan_over_a_folder_not_named_in_utf8_skips_its_outputs(self):
        odd = os.path.join(self.inp, os.fsdecode(b"n\xff"))
        os.makedirs(odd)
        with Harness() as h:
            self.assertEqual(self.start(h, task(self.inp, "@same-folder"))["ok"], OK)
            self.cp("a.png", odd)
            self.wait_events(h, "success", 1)
            h.pump(1.5)
            self.assertIn("a-quorvex.webp", os.listdir(odd))
            # A cleanup pass in between must leave the young output's line in the list.
            cleaned = h.ok(h.call("cleanup_optimised_files", {"request": {
                "folder": self.inp, "suffix": "-quorvex", "olderThanSeconds": 60}}))
            self.assertEqual(cleaned, {"deleted": 0, "skipped": []})
        with Harness() as h:
            self.assertEqual(self.start(h, task(self.inp, "@same-folder"), scan=True)["ok"], OK)
            h.pump(4)
        self.assertEqual([n for n in os.listdir(odd) if "-quorvex-quorvex" in n], [])

    def test_poisoned_slots_fail_the_commands(self):
        with Harness() as h:
            h.send({"poison": "watcherSettings"})
            self.assertEqual(h.err(h.call("stop_watcher", {})), "监测设置不可用")
            ans = self.start(h, task(self.inp, ""))
            self.assertEqual(ans["ok"], {"ok": False, "paths": None, "error": "监测设置不可用"})
            h.send({"poison": "watcher"})
            self.assertEqual(h.err(h.call("stop_watcher", {})), "监测状态不可用")
            self.assertEqual(self.payloads(h, "stopped"), [])


if __name__ == "__main__":
    unittest.main()
