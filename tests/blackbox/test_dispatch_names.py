# Every one of the 76 names is handled; near misses are not.
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Harness  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
IMMEDIATE_OK = {"get_system_memory", "suggest_screenshot_folder", "get_floating_collapsed",
                "get_clipboard_monitor_paused"}


def command_names():
    with open(os.path.join(HERE, "commands.txt"), encoding="utf-8") as f:
        return [line.strip() for line in f if line.strip()]


class Names(unittest.TestCase):
    def test_list_holds_77_distinct_names(self):
        names = command_names()
        self.assertEqual(len(names), 77)
        self.assertEqual(len(set(names)), 77)
        for n in names:
            self.assertTrue(9 <= len(n.encode()) <= 40, n)

    def test_every_name_is_handled(self):
        names = command_names()
        # Commands that reach the network stay on loopback (a closed port).
        with Harness(settings={"releaseCheckUrl": "http://127.0.0.1:1/latest"}) as h:
            ids = {name: h.call(name, {}) for name in names}
            answers = {name: h.answer(i) for name, i in ids.items()}
        not_yet = [n for n, a in answers.items()
                   if a.get("err") == "command %s is not available yet" % n]
        # 70 until the modules that own task commands register their handlers.
        self.assertLessEqual(len(not_yet), 70)
        self.assertFalse(set(not_yet) & IMMEDIATE_OK)
        self.assertNotIn("set_clipboard_monitor_paused", not_yet)
        self.assertFalse(any("unhandled" in a for a in answers.values()))
        self.assertEqual(answers["set_clipboard_monitor_paused"]["err"],
                         "command set_clipboard_monitor_paused missing required key paused")
        for n in IMMEDIATE_OK:
            self.assertIn("ok", answers[n], n)

    def test_near_misses_are_unhandled(self):
        with Harness() as h:
            for name in ("Get_system_memory", "copy_text ", "quit", "", "get_system_memor",
                         "get_system_memoryy", "GET_SYSTEM_MEMORY", "x" * 41):
                i = h.call(name, {})
                self.assertEqual(h.answer(i), {"id": i, "unhandled": True}, repr(name))


if __name__ == "__main__":
    unittest.main()
