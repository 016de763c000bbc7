# update_desktop_preferences: the DesktopState flags, the clipboard sources, the
# skip-taskbar hint of `main` and the activation policy.
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Harness  # noqa: E402

U = "update_desktop_preferences"
ARG_ERROR = "invalid args `preferences` for command `update_desktop_preferences`:"


def run(main_visible, preferences):
    with Harness() as h:
        h.send({"fake": "window", "label": "main", "visible": main_visible})
        answer = h.answer(h.call(U, {"preferences": preferences}))
        return answer, h.dump()


class Preferences(unittest.TestCase):
    def test_defaults_and_policy(self):
        answer, state = run(False, {"minimizeToTray": False, "clipboardWatcherEnabled": True})
        self.assertEqual(answer, {"id": 1, "ok": None})
        self.assertIs(state["minimizeToTray"], False)
        self.assertIs(state["showInTaskbarDock"], True)
        self.assertIs(state["clipboardWatcherEnabled"], True)
        self.assertEqual(state["clipboardSources"], {"clipboardExcludedApps": [], "clipboardExcludeOffice": True})
        self.assertEqual(state["policy"], "accessory")
        self.assertIs(state["windows"]["main"]["skipTaskbar"], False)

        _, state = run(True, {"minimizeToTray": False, "clipboardWatcherEnabled": True})
        self.assertEqual(state["policy"], "regular")

        _, state = run(True, {"minimizeToTray": True, "clipboardWatcherEnabled": False, "showInTaskbarDock": False,
                              "clipboardExcludeOffice": False, "clipboardExcludedApps": ["Slack", "com.x"]})
        self.assertIs(state["windows"]["main"]["skipTaskbar"], True)
        self.assertEqual(state["policy"], "accessory")
        self.assertEqual(state["clipboardSources"],
                         {"clipboardExcludedApps": ["Slack", "com.x"], "clipboardExcludeOffice": False})
        self.assertEqual(state["log"][-2:], ["skip_taskbar main true", "policy accessory"])

    def test_without_main(self):
        with Harness() as h:
            h.send({"fake": "window", "label": "main", "exists": False})
            h.ok(h.call(U, {"preferences": {"minimizeToTray": True, "clipboardWatcherEnabled": True}}))
            state = h.dump()
        self.assertEqual(state["policy"], "accessory")
        self.assertEqual(state["log"], ["policy accessory"])

    def test_refused_arguments_change_nothing(self):
        rows = [
            {"clipboardWatcherEnabled": True},
            {"minimizeToTray": False},
            {"minimizeToTray": False, "clipboardWatcherEnabled": True, "clipboardExcludedApps": None},
            {"minimizeToTray": False, "clipboardWatcherEnabled": True, "showInTaskbarDock": None},
            {"minimizeToTray": False, "clipboardWatcherEnabled": True, "clipboardExcludedApps": [1]},
            {"minimizeToTray": 0, "clipboardWatcherEnabled": True},
            [False, True, False],
        ]
        with Harness() as h:
            before = h.dump()
            for row in rows:
                with self.subTest(row=row):
                    text = h.err(h.call(U, {"preferences": row}))
                    self.assertTrue(text.startswith(ARG_ERROR), text)
                    self.assertEqual(h.dump(), before)

    def test_a_failing_platform_answers_its_text(self):
        with Harness() as h:
            h.send({"fake": "fail", "op": "skip_taskbar", "text": "no hint"})
            self.assertEqual(h.err(h.call(U, {"preferences": {"minimizeToTray": True, "clipboardWatcherEnabled": True,
                                                               "showInTaskbarDock": False}})), "no hint")
            state = h.dump()
            self.assertEqual(state["policy"], "regular")
            self.assertIs(state["showInTaskbarDock"], False)
            h.send({"fake": "fail", "op": "skip_taskbar", "text": None})
            h.send({"fake": "fail", "op": "policy", "text": "no policy"})
            self.assertEqual(h.err(h.call(U, {"preferences": {"minimizeToTray": True,
                                                               "clipboardWatcherEnabled": True}})), "no policy")

    def test_poisoned_clipboard_sources(self):
        with Harness() as h:
            h.send({"poison": "clipboardSources"})
            before = h.dump()
            answer = h.answer(h.call(U, {"preferences": {"minimizeToTray": False, "clipboardWatcherEnabled": True,
                                                          "showInTaskbarDock": False}}))
            state = h.dump()
        self.assertEqual(answer, {"id": 1, "err": "剪贴板来源设置不可用"})
        self.assertIs(state["minimizeToTray"], False)
        self.assertIs(state["showInTaskbarDock"], False)
        self.assertIs(state["clipboardWatcherEnabled"], True)
        self.assertEqual(state["log"], before["log"])
        self.assertEqual(state["windows"], before["windows"])
        self.assertEqual(state["policy"], before["policy"])


if __name__ == "__main__":
    unittest.main()
