# The menu, the icon click and the menu-bar icon theme, on the fake platform: what each
# choice does, and how long an action waits for a window that was just created.
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Harness  # noqa: E402

READY = {"fake": "tray", "ready": True}
MONITOR = {"fake": "monitor", "x": 0, "y": 0, "width": 2880, "height": 1800, "scale": 2}
PREFS_CREATE = 'create preferences index.html?window=preferences 980x700 min 680x500 "Quorvex 应用设置"'
DROPZONE_CREATE = 'create dropzone index.html?window=dropzone 282x202 min 246x188 "Quorvex Results"'
SHOW_MAIN = ["policy regular", "unminimize main", "show main", "focus main"]
MENU = [["设置…"], ["完整工作台"], ["打开悬浮窗"], ["-"],
        ["剪贴板操作", [["优化"], ["激进优化"], ["缩小尺寸"], ["快速预览"]]],
        ["上传图床", [["上传当前悬浮结果"], ["图床设置…"]]], ["-"],
        ["临时关闭剪贴板检测"], ["关于 Quorvex"], ["检查更新"], ["-"], ["完全退出 Quorvex"]]


def menu(id):
    return {"fake": "menu", "id": id}


def action(payload):
    return {"event": "tray:action", "payload": payload}


class Session:
    """One harness with the menu-bar item and the 2880 x 1800 monitor at scale 2."""

    def __init__(self, **kw):
        self.h = Harness(**kw)
        self.h.send(READY)
        self.h.send(MONITOR)
        self.mark = len(self.h.dump()["log"])

    def choose(self, id):
        """Sends the menu choice; answers its send time."""
        return self.h.send(menu(id))

    def wait_event(self, payload, count=1):
        self.h.wait_for(lambda: self.h.events.count(action(payload)) >= count, timeout=10, what=payload)
        return [t for line, t in zip(self.h.lines, self.h.arrivals) if line == action(payload)][count - 1]

    def new_log(self):
        log = self.h.dump()["log"]
        out, self.mark = log[self.mark:], len(log)
        return out

    def close(self):
        self.h.close()


class MenuActions(unittest.TestCase):
    def session(self, **kw):
        s = Session(**kw)
        self.addCleanup(s.close)
        return s

    def test_preferences_sections_wait_for_the_window(self):
        s = self.session()
        sent = s.choose("check_updates")
        delay = s.wait_event("preferences_section:about") - sent
        self.assertGreaterEqual(delay, 0.25)
        self.assertLess(delay, 0.6)
        self.assertEqual(s.new_log()[:4], [PREFS_CREATE, "show preferences", "focus preferences",
                                           'emit tray:action "preferences_section:about"'])

        sent = s.choose("check_updates")
        self.assertGreaterEqual(s.wait_event("preferences_section:about", 2) - sent, 0.25)
        sent = s.choose("image_host_settings")
        self.assertGreaterEqual(s.wait_event("image_host_settings") - sent, 0.25)
        log = s.new_log()
        self.assertNotIn(PREFS_CREATE, log)
        self.assertEqual(log.count("show preferences"), 2)

    def test_preferences_alone_sends_nothing(self):
        s = self.session()
        s.choose("preferences")
        s.h.pump(1.0)
        self.assertEqual(s.h.events, [])
        self.assertEqual(s.new_log(), [PREFS_CREATE, "show preferences", "focus preferences"])

    def test_floating_actions_wait_only_for_a_new_window(self):
        s = self.session()
        sent = s.choose("optimise_clipboard")
        self.assertGreaterEqual(s.wait_event("optimise_clipboard") - sent, 0.25)
        self.assertEqual(s.new_log(), [DROPZONE_CREATE, "move dropzone 2280 1360", "unminimize dropzone",
                                       "show dropzone", "focus dropzone", 'emit tray:action "optimise_clipboard"'])
        sent = s.choose("optimise_clipboard")
        self.assertLess(s.wait_event("optimise_clipboard", 2) - sent, 0.15)
        self.assertEqual(s.new_log(), ["unminimize dropzone", "show dropzone", "focus dropzone",
                                       'emit tray:action "optimise_clipboard"'])
        s.choose("dropzone")
        s.h.pump(0.6)
        self.assertEqual(s.new_log(), ["unminimize dropzone", "show dropzone", "focus dropzone"])
        self.assertEqual(len(s.h.events), 2)

    def test_a_floating_window_that_cannot_open_still_gets_its_action_at_once(self):
        s = self.session()
        s.h.send({"fake": "fail", "op": "create dropzone", "text": "boom"})
        sent = s.choose("upload_current")
        self.assertLess(s.wait_event("upload_current") - sent, 0.15)
        self.assertEqual(s.new_log(), [DROPZONE_CREATE + " failed: boom", 'emit tray:action "upload_current"'])
        self.assertNotIn("dropzone", s.h.dump()["windows"])

    def test_other_ids_are_sent_as_they_are(self):
        s = self.session()
        sent = s.choose("quicklook_clipboard")
        self.assertLess(s.wait_event("quicklook_clipboard") - sent, 0.15)
        self.assertEqual(s.new_log(), ['emit tray:action "quicklook_clipboard"'])

    def test_pause_relabels_and_tells_every_window(self):
        s = self.session()
        s.choose("pause_clipboard")
        state = s.h.dump()
        self.assertTrue(state["monitorPaused"])
        self.assertEqual(state["menu"][7], ["恢复剪贴板检测"])
        s.choose("pause_clipboard")
        state = s.h.dump()
        self.assertFalse(state["monitorPaused"])
        self.assertEqual(state["menu"], MENU)
        self.assertEqual(s.new_log(), ["relabel pause_clipboard 恢复剪贴板检测", "emit clipboard:monitor-paused true",
                                       "relabel pause_clipboard 临时关闭剪贴板检测",
                                       "emit clipboard:monitor-paused false"])
        self.assertEqual([e["payload"] for e in s.h.events], [True, False])

    def test_quit(self):
        s = self.session()
        s.choose("quit")
        state = s.h.dump()
        self.assertTrue(state["quitting"])
        self.assertEqual(s.new_log(), ["exit 0 allowed"])

    def test_icon_click_shows_main_on_release_only(self):
        s = self.session()
        s.h.send({"fake": "window", "label": "main", "visible": False})
        s.h.send({"fake": "tray_icon", "button": "left", "state": "down"})
        s.h.send({"fake": "tray_icon", "button": "right", "state": "up"})
        self.assertEqual(s.new_log(), [])
        s.h.send({"fake": "tray_icon", "button": "left", "state": "up"})
        self.assertEqual(s.new_log(), SHOW_MAIN)

    def test_about_opens_the_home_page(self):
        t = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, t)
        stub, calls = os.path.join(t, "xdg-open"), os.path.join(t, "calls")
        with open(stub, "w") as f:
            f.write('#!/bin/sh\nprintf \'%s\\n\' "$@" >> "$CALLS"\n')
        os.chmod(stub, 0o755)
        s = self.session(settings={"homePageUrl": "https://allowed.test/"},
                         env={"PATH": t + ":" + os.environ["PATH"], "CALLS": calls})
        s.choose("about")
        for _ in range(100):  # the opener prints nothing on the harness's output
            if os.path.exists(calls):
                break
            s.h.pump(0.1)
        s.h.pump(0.3)
        with open(calls, encoding="utf-8") as f:
            self.assertEqual(f.read().splitlines(), ["https://allowed.test/"])
        self.assertEqual(s.h.events, [])


class TrayTheme(unittest.TestCase):
    def icons(self, lines, themes):
        with Harness() as h:
            h.send(READY)
            for line in lines:
                h.send(line)
            before = len(h.dump()["log"])
            for theme in themes:
                self.assertIsNone(h.ok(h.call("set_tray_theme", {"theme": theme})))
            return h.dump()["log"][before:]

    def test_system_follows_main(self):
        dark_main = [{"fake": "window", "label": "main", "dark": True}]
        self.assertEqual(self.icons(dark_main, ["system", "light", "dark", "Dark"]),
                         ["icon dark", "icon light", "icon dark", "icon dark"])
        self.assertEqual(self.icons([], ["system"]), ["icon light"])
        self.assertEqual(self.icons([{"fake": "window", "label": "main", "exists": False}], ["system", "dark"]),
                         ["icon light", "icon dark"])
        self.assertEqual(self.icons([{"fake": "window", "label": "main", "dark": True},
                                     {"fake": "fail", "op": "theme", "text": "no theme"}], ["system"]),
                         ["icon light"])

    def test_a_hidden_dark_main_still_counts(self):
        self.assertEqual(self.icons([{"fake": "window", "label": "main", "dark": True, "visible": False}],
                                    ["system"]), ["icon dark"])

    def test_theme_is_required(self):
        with Harness() as h:
            self.assertEqual(h.err(h.call("set_tray_theme", {})), "command set_tray_theme missing required key theme")
            self.assertTrue(h.err(h.call("set_tray_theme", {"theme": 1})).startswith(
                "invalid args `theme` for command `set_tray_theme`"))

    def test_no_menu_bar_item_is_no_error(self):
        with Harness(extra_args=["--startup", "--tray-fails", "boom", "--", "quorvex"]) as h:
            self.assertIsNone(h.ok(h.call("set_tray_theme", {"theme": "dark"})))


if __name__ == "__main__":
    unittest.main()
