# The dispatch harness itself: start state, control lines, barrier and misuse.
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Harness, dispatch_binary  # noqa: E402

MEMBERS = ["watcherInFlight", "watcher", "watcherSettings", "selectedFolders", "grantedFiles",
           "cornerDrops", "pendingClipboard", "clipboardSources", "monitorGeneration",
           "monitorPaused", "trayPauseItem", "ignorePasteboardUntil", "shortcutLock", "corner",
           "toggleRegions", "pointerState", "expandedSize", "quitting", "trayReady",
           "minimizeToTray", "showInTaskbarDock", "clipboardWatcherEnabled", "clickThrough",
           "collapsed", "placed"]
# A window as the fake holds it when a control line defines no more than these flags.
WINDOW = {"visible": True, "minimized": False, "skipTaskbar": False, "dark": False, "x": 0, "y": 0,
          "width": 0, "height": 0, "minWidth": 0, "minHeight": 0, "resizable": True,
          "ignoreCursor": None, "inputRegion": None, "focused": False, "contentProtected": False,
          "background": [255, 255, 255, 255]}
LOCKED = ["watcherInFlight", "watcher", "watcherSettings", "selectedFolders", "grantedFiles",
          "cornerDrops", "pendingClipboard", "clipboardSources", "trayPauseItem", "shortcutLock",
          "corner", "toggleRegions", "pointerState", "expandedSize"]


class StartState(unittest.TestCase):
    def test_start_values_and_order(self):
        with Harness() as h:
            state = h.dump()
        self.assertEqual(list(state)[:25], MEMBERS)
        self.assertEqual(list(state)[25:], ["policy", "pointerReads", "windows", "pasteboard", "exitRequests", "shortcuts",
                                           "menu", "log"])
        picked = [state[k] for k in ("minimizeToTray", "showInTaskbarDock", "clipboardWatcherEnabled",
                                     "clipboardSources", "corner", "pointerState", "monitorGeneration",
                                     "quitting", "trayReady", "placed", "policy")]
        self.assertEqual(picked, [True, True, False,
                                  {"clipboardExcludedApps": [], "clipboardExcludeOffice": True},
                                  "bottom-right", "unknown", 0, False, False, False, "regular"])
        self.assertEqual(state["windows"], {"main": WINDOW})
        self.assertEqual(state["pasteboard"], {"available": True, "changeCount": 1, "owner": None,
                                               "entries": [], "pixels": None})
        self.assertEqual(state["exitRequests"], [])
        self.assertEqual(state["shortcuts"], [])
        self.assertIsNone(state["menu"])
        self.assertEqual(state["log"], [])
        self.assertIsNone(state["trayPauseItem"])
        self.assertEqual(state["shortcutLock"], "unlocked")


class ControlLines(unittest.TestCase):
    def test_every_lock_can_be_poisoned(self):
        with Harness() as h:
            for m in LOCKED:
                h.send({"poison": m})
            state = h.dump()
        for m in LOCKED:
            self.assertEqual(state[m], "poisoned", m)

    def test_grant_folders_windows(self):
        with tempfile.TemporaryDirectory() as t:
            real = os.path.join(t, "a.png")
            open(real, "w").close()
            link = os.path.join(t, "link.png")
            os.symlink(real, link)
            with Harness() as h:
                h.send({"grant": [link, os.path.join(t, "missing.png")]})
                h.send({"folders": {"export": t, "input": None}})
                h.send({"fake": "window", "label": "dropzone", "visible": False, "dark": True})
                h.send({"fake": "window", "label": "main", "exists": False})
                h.send({"fake": "tray", "ready": True})
                state = h.dump()
        self.assertEqual(state["grantedFiles"], sorted([real, os.path.join(t, "missing.png")]))
        self.assertEqual(state["selectedFolders"], {"input": None, "output": None, "export": t})
        self.assertEqual(state["windows"], {"dropzone": dict(WINDOW, visible=False, dark=True)})
        self.assertIs(state["trayReady"], True)

    def test_geometry_pointer_and_pasteboard_lines(self):
        with Harness() as h:
            h.send({"fake": "window", "label": "dropzone", "x": 1000, "y": 500, "outerWidth": 600,
                    "outerHeight": 400})
            h.send({"fake": "monitor", "x": 0, "y": 0, "width": 1600, "height": 1000, "scale": 1.25})
            h.send({"fake": "pointer", "x": 1.5, "y": 2})
            h.send({"fake": "pasteboard",
                    "targets": {"image/png": {"base64": "iVBORw=="}, "text/uri-list": {"text": "file:///a\r\n"}},
                    "owner": {"exe": "/usr/bin/xclip", "name": "xclip"},
                    "pixels": {"width": 1, "height": 1, "base64": "AQIDBA=="}})
            state = h.dump()
        self.assertEqual(state["windows"]["dropzone"],
                         dict(WINDOW, x=1000, y=500, width=600, height=400))
        self.assertEqual(state["pasteboard"], {
            "available": True, "changeCount": 2, "owner": {"exe": "/usr/bin/xclip", "name": "xclip"},
            "entries": [{"target": "image/png", "base64": "iVBORw=="},
                        {"target": "text/uri-list", "base64": "ZmlsZTovLy9hDQo="}],
            "pixels": {"width": 1, "height": 1}})

    def test_dump_waits_for_earlier_calls_and_sleep_delays_input(self):
        with Harness() as h:
            lines = h.run([
                '{"id":1,"call":"copy_text","args":{"text":"x"}}',
                '{"sleep_ms":50}',
                '{"id":2,"call":"get_floating_collapsed"}',
                '{"dump":"state"}',
            ])
        self.assertEqual(h.returncode, 0)
        kinds = [("id" in l and l["id"]) or ("state" in l and "state") for l in lines]
        self.assertEqual(kinds, [1, 2, "state"])

    def test_ids_and_windows_pass_through(self):
        with Harness() as h:
            h.send('{"id":"a b","call":"get_floating_collapsed","window":"dropzone"}')
            self.assertEqual(h.answer("a b"), {"id": "a b", "ok": False})


class Misuse(unittest.TestCase):
    def run_lines(self, text, *args):
        p = subprocess.run([dispatch_binary(), *args], input=text.encode(), capture_output=True,
                           timeout=30)
        return p.returncode, p.stdout.decode(), p.stderr.decode()

    def test_malformed_lines_exit_2(self):
        for line in ('{"id":1,"call":', '[1]', '{"poison":"monitorPaused"}', '{"fake":"nope"}',
                     '{"what":1}', '{"dump":"everything"}', '{"folders":{"elsewhere":"/"}}',
                     '{"fake":"monitor","x":0,"y":0,"width":9,"height":9,"scale":0}',
                     '{"fake":"window","label":"main","x":"a"}', '{"fake":"pointer","x":1}',
                     '{"fake":"pasteboard","targets":{"image/png":{"base64":"*"}}}',
                     '{"fake":"pasteboard","pixels":{"width":2,"height":1,"base64":"AAAA"}}',
                     '{"fake":"pasteboard","owner":{"exe":"/x"}}'):
            with self.subTest(line=line):
                rc, out, errtext = self.run_lines(line + "\n")
                self.assertEqual(rc, 2)
                self.assertIn("quorvex-dispatch:", errtext)

    def test_unknown_setting_is_misuse(self):
        with tempfile.NamedTemporaryFile("w", suffix=".json") as f:
            f.write('{"noSuchKey":"x"}')
            f.flush()
            rc, _, errtext = self.run_lines("", "--settings", f.name)
            self.assertEqual(rc, 2)
            self.assertIn("noSuchKey", errtext)
            f.seek(0)
            f.truncate()
            f.write('{"version":"9.9.9"}')
            f.flush()
            rc, _, _ = self.run_lines("", "--settings", f.name)
            self.assertEqual(rc, 0)

    def test_empty_input_exits_0(self):
        self.assertEqual(self.run_lines(""), (0, "", ""))


class AsNobody(unittest.TestCase):
    def test_runs_as_nobody(self):
        with Harness(as_nobody=True) as h:
            self.assertIs(h.ok(h.call("get_clipboard_monitor_paused")), False)
        self.assertEqual(h.returncode, 0)


if __name__ == "__main__":
    unittest.main()
