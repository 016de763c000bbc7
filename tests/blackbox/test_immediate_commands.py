# The five commands the dispatcher answers at once.
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Harness  # noqa: E402

S = "set_clipboard_monitor_paused"


def meminfo_kb(key):
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    raise AssertionError(key)


class SystemMemory(unittest.TestCase):
    def test_answer_from_meminfo(self):
        with Harness() as h:
            h.send('{"id":1,"call":"get_system_memory","args":{}}')
            line = h.answer(1)
        mem = line["ok"]
        self.assertEqual(list(mem), ["totalBytes", "availableBytes"])
        self.assertEqual(mem["totalBytes"], meminfo_kb("MemTotal") * 1024)
        self.assertTrue(0 < mem["availableBytes"] <= mem["totalBytes"])


class ScreenshotFolder(unittest.TestCase):
    def setUp(self):
        self.t = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.t)

    def suggest(self, env):
        with Harness(env=env) as h:
            return h.answer(h.call("suggest_screenshot_folder", {}))

    def test_desktop_then_pictures_then_null(self):
        t = self.t
        os.mkdir(os.path.join(t, "Pictures"))
        self.assertEqual(self.suggest({"HOME": t})["ok"], t + "/Pictures")
        open(os.path.join(t, "Desktop"), "w").close()  # a file is no folder
        self.assertEqual(self.suggest({"HOME": t})["ok"], t + "/Pictures")
        os.remove(os.path.join(t, "Desktop"))
        os.mkdir(os.path.join(t, "Desktop"))
        self.assertEqual(self.suggest({"HOME": t})["ok"], t + "/Desktop")
        self.assertEqual(self.suggest({"HOME": None, "USERPROFILE": t})["ok"], t + "/Desktop")
        self.assertEqual(self.suggest({"HOME": None, "USERPROFILE": None}), {"id": 1, "ok": None})

    def test_neither_folder(self):
        self.assertIsNone(self.suggest({"HOME": self.t})["ok"])


class MonitorPause(unittest.TestCase):
    def test_pause_sequence(self):
        with Harness() as h:
            lines = h.run([
                '{"fake":"tray","ready":true}',
                '{"id":1,"call":"%s","args":{"paused":1}}' % S,
                '{"id":2,"call":"%s","args":{"paused":true}}' % S,
                '{"id":3,"call":"get_clipboard_monitor_paused","args":{}}',
                '{"id":4,"call":"%s","args":{"paused":true}}' % S,
                '{"dump":"state"}',
            ])
        self.assertTrue(h.answers[1]["err"].startswith(
            "invalid args `paused` for command `set_clipboard_monitor_paused`: invalid type:"))
        event = {"event": "clipboard:monitor-paused", "payload": True}
        self.assertLess(lines.index(event), lines.index({"id": 2, "ok": True}))
        self.assertEqual(h.answers[3], {"id": 3, "ok": True})
        state = h.dumps[0]
        self.assertIs(state["monitorPaused"], True)
        self.assertEqual(state["monitorGeneration"], 1)
        self.assertEqual(state["trayPauseItem"]["id"], "pause_clipboard")
        self.assertIn("relabel pause_clipboard 恢复剪贴板检测", state["log"])

    def test_toggling_counts_real_changes_and_clears_pending(self):
        with Harness() as h:
            flags = [True, False, True, False, False]
            answers = [h.ok(h.call(S, {"paused": p})) for p in flags]
            state = h.dump()
        self.assertEqual(answers, flags)  # each answer is the new flag
        self.assertEqual(state["monitorGeneration"], 4)
        self.assertIs(state["monitorPaused"], False)
        # no menu item yet: nothing relabelled, every window still told
        self.assertFalse(any(e.startswith("relabel") for e in state["log"]))
        self.assertEqual([e["payload"] for e in h.events], [True, False, True, False, False])

    def test_resume_label_and_poisoned_item_lock(self):
        with Harness() as h:
            h.send({"fake": "tray", "ready": True})
            h.answer(h.call(S, {"paused": False}))
            h.send({"poison": "trayPauseItem"})
            h.answer(h.call(S, {"paused": True}))
            state = h.dump()
        relabels = [e for e in state["log"] if e.startswith("relabel")]
        self.assertEqual(relabels, ["relabel pause_clipboard 临时关闭剪贴板检测"])
        self.assertEqual(state["trayPauseItem"], "poisoned")
        self.assertEqual(len(h.events), 2)

    def test_failed_relabel_and_emit_are_ignored(self):
        with Harness() as h:
            h.send({"fake": "tray", "ready": True})
            h.send({"fake": "fail", "op": "relabel", "text": "menu gone"})
            h.send({"fake": "fail", "op": "emit", "text": "no windows"})
            self.assertIs(h.ok(h.call(S, {"paused": True})), True)
            self.assertIs(h.ok(h.call("get_clipboard_monitor_paused")), True)
        self.assertEqual(h.events, [])

    def test_missing_and_null_paused(self):
        with Harness() as h:
            missing = h.err(h.call(S, {"other": True}))
            null = h.err(h.call(S, {"paused": None}))
            twice = h.ok(h.call(S, raw_args='{"paused":1,"paused":true}'))
            state = h.dump()
        self.assertEqual(missing, "command %s missing required key paused" % S)
        self.assertTrue(null.startswith("invalid args `paused` for command `%s`: invalid type: null" % S))
        self.assertIs(twice, True)  # the last value of a repeated key counts
        self.assertIs(state["monitorPaused"], True)

    def test_floating_collapsed(self):
        with Harness() as h:
            self.assertIs(h.ok(h.call("get_floating_collapsed")), False)


if __name__ == "__main__":
    unittest.main()
