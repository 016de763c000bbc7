# Window commands, the exit rule, window events and the start-up, on the fake platform.
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Harness  # noqa: E402

READY = {"fake": "tray", "ready": True}
RESTART = 2147483647
PREFS_CREATE = 'create preferences index.html?window=preferences 980x700 min 680x500 "Quorvex 应用设置"'
SHOW_MAIN = ["policy regular", "unminimize main", "show main", "focus main"]


def win_event(label, event):
    return {"fake": "window_event", "label": label, "event": event}


class WindowCommandsAndExitRules(unittest.TestCase):
    def test_sequence(self):
        with Harness() as h:
            h.send(READY)
            gallery = h.call("show_gallery_window")
            h.dump()
            a = h.call("show_preferences_window", {"section": "hosting"})
            b = h.call("show_preferences_window", {"section": "hosting"})
            h.dump()
            c = h.call("show_preferences_window", {"section": "Hosting"})
            h.dump()
            d = h.call("hide_current_window", window="preferences")
            h.dump()
            h.send(win_event("main", "close_requested"))
            h.send(win_event("preferences", "close_requested"))
            h.send({"fake": "exit_request", "code": None})
            h.send({"fake": "exit_request", "code": RESTART})
            q = h.call("quit_application")
            h.dump()
            h.send({"fake": "exit_request", "code": None})
            state = h.dump()
            for i in (gallery, a, b, c, d, q):
                self.assertEqual(h.answer(i), {"id": i, "ok": None})
        lines = h.lines
        gallery_event = lines.index({"event": "tray:action", "payload": "gallery"})
        self.assertLess(gallery_event, lines.index({"id": gallery, "ok": None}))
        self.assertEqual(h.events.count({"event": "tray:action", "payload": "preferences_section:hosting"}), 2)
        self.assertNotIn({"event": "tray:action", "payload": "preferences_section:Hosting"}, h.events)

        log = state["log"]
        start = log.index('emit tray:action "gallery"')
        log = log[start:]
        self.assertEqual(log[:5], ['emit tray:action "gallery"'] + SHOW_MAIN)
        hosting_end = len(log) - log[::-1].index("focus preferences") - 1
        hosting = log[5:hosting_end - 2]
        self.assertEqual(hosting.count(PREFS_CREATE), 1)
        self.assertEqual(log[hosting_end - 2:], [
            "unminimize preferences", "show preferences", "focus preferences",
            "hide preferences",
            "close main refused", "hide main", "policy accessory", "close preferences", "destroy preferences",
            "exit none refused", f"exit {RESTART} allowed", "exit 0 allowed", "exit none allowed"])
        s = state
        self.assertTrue(s["quitting"])
        self.assertEqual(list(s["windows"]), ["main"])
        self.assertFalse(s["windows"]["main"]["visible"])
        self.assertEqual(s["exitRequests"], [0])


def run_rows(lines):
    """Runs one fresh harness over `lines`; answers (new log entries, output lines)."""
    with Harness() as h:
        before = h.dump()["log"]
        for line in lines:
            h.send(line)
        state = h.dump()
    return state["log"][len(before):], h.lines


class LifecycleTable(unittest.TestCase):
    def entries(self, setup, events):
        log, lines = run_rows(setup + events)
        return [e for e in log if not e.startswith("relabel")], lines

    def test_rows(self):
        hide_on_minimise = [READY, {"fake": "flags", "minimizeToTray": True, "showInTaskbarDock": False},
                            {"fake": "window", "label": "main", "minimized": True}]
        rows = [
            ("minimised, tray, minimise to tray, no dock icon", hide_on_minimise,
             [win_event("main", "resized")], ["hide main"]),
            ("minimise to tray off", [READY, {"fake": "flags", "minimizeToTray": False, "showInTaskbarDock": False},
                                      {"fake": "window", "label": "main", "minimized": True}],
             [win_event("main", "resized")], []),
            ("no tray", hide_on_minimise[1:], [win_event("main", "resized")], []),
            ("not minimised", hide_on_minimise[:2], [win_event("main", "resized")], []),
            ("focus lost, no dock icon", [READY, {"fake": "flags", "showInTaskbarDock": False}],
             [win_event("main", "focus_out")], ["hide main"]),
            ("focus lost, dock icon", [READY, {"fake": "flags", "showInTaskbarDock": True}],
             [win_event("main", "focus_out")], []),
            ("focus lost of another window", [READY, {"fake": "flags", "showInTaskbarDock": False},
                                              {"fake": "window", "label": "dropzone"}],
             [win_event("dropzone", "focus_out")], []),
            ("close without tray", [], [win_event("main", "close_requested")],
             ["close main", "destroy main", "exit none allowed"]),
            ("close of a window called crop", [READY, {"fake": "window", "label": "crop"}],
             [win_event("crop", "close_requested")], ["close crop refused", "hide crop"]),
            ("second launch", [READY, {"fake": "window", "label": "main", "visible": False}],
             [{"fake": "second_launch", "args": ["--minimized"], "cwd": "/"}], SHOW_MAIN),
            ("reopen", [READY, {"fake": "window", "label": "main", "visible": False}],
             [{"fake": "reopen"}], SHOW_MAIN),
        ]
        for name, setup, events, expected in rows:
            with self.subTest(name):
                got, _ = self.entries(setup, events)
                self.assertEqual(got, expected)

    def test_focus_lost_after_quit(self):
        with Harness() as h:
            h.send(READY)
            h.send({"fake": "flags", "showInTaskbarDock": False})
            h.ok(h.call("quit_application"))
            before = h.dump()["log"]
            h.send(win_event("main", "focus_out"))
            after = h.dump()["log"]
        self.assertEqual(after[len(before):], [])

    def test_closing_a_crop_window_cancels_its_request_once(self):
        got, lines = self.entries(
            [READY, {"fake": "window", "label": "crop-7"}, {"fake": "crop_request", "id": "7"}],
            [win_event("crop-7", "close_requested"), win_event("crop-7", "destroyed"), {"sleep_ms": 300}])
        self.assertEqual(got, ["close crop-7", "destroy crop-7"])
        self.assertEqual(lines.count({"cropCompleted": {"id": "7", "result": None}}), 1)


class StartUp(unittest.TestCase):
    def start(self, args):
        with Harness(extra_args=["--startup", "--tray-fails", "boom", "--"] + args) as h:
            state = h.dump()
        return state, h.stderr

    def test_minimized_start_with_a_failing_tray(self):
        for args in (["quorvex", "--minimized"], ["--minimized"]):
            with self.subTest(args=args):
                state, err = self.start(args)
                self.assertIn("Quorvex system tray unavailable: boom\n", err)
                self.assertEqual(state["log"], [
                    'create main index.html 1120x700 min 820x540 "Quorvex Lumaro"',
                    "policy regular", "policy accessory", "hide main"])
                self.assertFalse(state["trayReady"])
                self.assertIsNone(state["trayPauseItem"])

    def test_plain_start_with_a_tray(self):
        with Harness(extra_args=["--startup", "--", "quorvex", "--minimized=1"]) as h:
            state = h.dump()
        self.assertEqual(state["log"], ['create main index.html 1120x700 min 820x540 "Quorvex Lumaro"',
                                        "icon light", "policy regular"])
        self.assertTrue(state["trayReady"])
        self.assertEqual(state["trayPauseItem"]["id"], "pause_clipboard")
        self.assertNotIn("tray unavailable", h.stderr)


if __name__ == "__main__":
    unittest.main()
