# configure_global_shortcuts and the shortcut actions, on the fake key grabber.
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Harness  # noqa: E402

PREFIX = "invalid args `bindings` for command `configure_global_shortcuts`:"
DROPZONE_CREATE = 'create dropzone index.html?window=dropzone 282x202 min 246x188 "Quorvex Results"'
SHOW_MAIN = ["policy regular", "unminimize main", "show main", "focus main"]
SHOW_DROPZONE = ["unminimize dropzone", "show dropzone", "focus dropzone"]


def configure(h, bindings):
    return h.answer(h.call("configure_global_shortcuts", {"bindings": bindings}))


class Configure(unittest.TestCase):
    def test_table(self):
        k = [["<Ctrl><Alt>k", "show_main"]]
        rows = [
            ("stops at the first failing pair",
             [], {"enabled": True, "toggleDropzone": "Ctrl+Alt+D", "optimiseClipboard": " Ctrl+Alt+V\u3000",
                  "showMain": "Bogus+P", "showGallery": "Ctrl+Alt+L"},
             {"err": "快捷键 Bogus+P 注册失败：unknown modifier `Bogus`"},
             [["<Ctrl><Alt>d", "toggle_dropzone"], ["<Ctrl><Alt>v", "optimise_clipboard"]]),
            ("a text taken by an earlier pair is skipped",
             [], {"enabled": True, "showMain": "Ctrl+Alt+K", "showGallery": "Ctrl+Alt+K"}, {"ok": None}, k),
            ("the same keys spelt otherwise are refused by the registry",
             [], {"enabled": True, "showMain": "Ctrl+Alt+K", "showGallery": "ctrl+alt+k",
                  "uploadCurrent": "Ctrl+Alt+U"},
             {"err": "快捷键 ctrl+alt+k 注册失败：the combination is already registered"}, k),
            ("an array", [], [True, "Ctrl+Alt+D"], {"ok": None}, [["<Ctrl><Alt>d", "toggle_dropzone"]]),
            ("taken by another application",
             [{"fake": "shortcuts", "taken": ["<Ctrl><Alt>u"]}], {"enabled": True, "uploadCurrent": "Ctrl+Alt+U"},
             {"err": "快捷键 Ctrl+Alt+U 注册失败：the combination is taken by another application"}, []),
        ]
        for name, setup, bindings, answer, shortcuts in rows:
            with self.subTest(name), Harness() as h:
                for line in setup:
                    h.send(line)
                a = configure(h, bindings)
                a.pop("id")
                self.assertEqual(a, answer)
                state = h.dump()
                self.assertEqual(state["shortcuts"], shortcuts)
                self.assertEqual(state["log"][0], "unregister_all")

    def test_clearing(self):
        for bindings in ({"enabled": False, "showMain": "Ctrl+Alt+K"}, {"enabled": True},
                         {"enabled": True, "toggleDropzone": "  ", "optimiseClipboard": "  ", "showMain": "  ",
                          "showGallery": "  ", "uploadCurrent": "  "}):
            with self.subTest(bindings=bindings), Harness() as h:
                self.assertEqual(configure(h, {"enabled": True, "showMain": "Ctrl+Alt+P"})["ok"], None)
                self.assertEqual(configure(h, bindings)["ok"], None)
                state = h.dump()
                self.assertEqual(state["shortcuts"], [])
                self.assertEqual(state["log"], ["unregister_all", "register <Ctrl><Alt>p show_main",
                                                "unregister_all"])

    def test_refused_bindings_change_nothing(self):
        for bindings in ([True, "", "", "", "", "", ""], {"showMain": "Ctrl+Alt+K"}, {"enabled": None},
                         {"enabled": True, "showMain": None}, []):
            with self.subTest(bindings=bindings), Harness() as h:
                configure(h, {"enabled": True, "showMain": "Ctrl+Alt+P"})
                before = h.dump()
                a = configure(h, bindings)
                self.assertTrue(a.get("err", "").startswith(PREFIX), a)
                after = h.dump()
                self.assertEqual(after["shortcuts"], [["<Ctrl><Alt>p", "show_main"]])
                self.assertEqual(after["log"], before["log"])

    def test_duplicate_key_text_is_refused(self):
        with Harness() as h:
            i = h.call("configure_global_shortcuts",
                       raw_args='{"bindings":{"enabled":true,"showMain":"Ctrl+Alt+K","showMain":"Ctrl+Alt+J"}}')
            self.assertIn("duplicate field `showMain`", h.err(i))

    def test_poisoned_lock(self):
        with Harness() as h:
            configure(h, {"enabled": True, "showMain": "Ctrl+Alt+P"})
            h.send({"poison": "shortcutLock"})
            before = h.dump()
            self.assertEqual(configure(h, {"enabled": False})["err"], "快捷键配置状态不可用")
            after = h.dump()
        self.assertEqual(after["shortcuts"], before["shortcuts"])
        self.assertEqual(after["log"], before["log"])


class Presses(unittest.TestCase):
    def press(self, h, text, state="pressed"):
        h.send({"fake": "press", "shortcut": text, "state": state})

    def test_actions(self):
        with Harness() as h:
            h.send({"fake": "tray", "ready": True})
            h.send({"fake": "monitor", "x": 0, "y": 0, "width": 2880, "height": 1800, "scale": 2})
            self.assertEqual(configure(h, {"enabled": True, "showMain": "Ctrl+Alt+P", "showGallery": "Ctrl+Alt+L",
                                           "toggleDropzone": "Ctrl+Alt+D"})["ok"], None)
            mark = len(h.dump()["log"])

            def new_log():
                nonlocal mark
                log = h.dump()["log"]
                out, mark = log[mark:], len(log)
                return out

            self.press(h, "<Ctrl><Alt>p", "released")
            self.assertEqual(new_log(), [])
            self.press(h, "<Ctrl><Alt>p")
            self.assertEqual(new_log(), SHOW_MAIN)
            self.press(h, "<Ctrl><Alt>l")
            self.assertEqual(new_log(), SHOW_MAIN + ['emit tray:action "gallery"'])

            self.press(h, "<Ctrl><Alt>d")
            h.pump(0.3)  # the floating window opens on a thread of its own
            self.assertEqual(new_log(), [DROPZONE_CREATE, "move dropzone 2280 1360"] + SHOW_DROPZONE)
            self.press(h, "<Ctrl><Alt>d")
            self.assertEqual(new_log(), ["hide dropzone"])
            self.press(h, "<Ctrl><Alt>d")
            self.assertEqual(new_log(), SHOW_DROPZONE)
            h.pump(0.4)
            self.assertEqual([e["payload"] for e in h.events], ["gallery"])


if __name__ == "__main__":
    unittest.main()
