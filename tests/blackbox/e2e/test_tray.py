# ctest-labels: e2e
# The menu-bar item for real: a StatusNotifierItem on a private session bus, its menu
# through dbusmenu, the icon click and the application's lifecycle with the item.
import hashlib
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
from e2e_env import SOURCE, XW, until, wait_mapped, wait_output  # noqa: E402
from tray_env import SNI, WAIT_REGISTERED, TrayEnv  # noqa: E402

PREFS_URL = "quorvex://localhost/index.html?window=preferences"
MENU = [["设置…"], ["完整工作台"], ["打开悬浮窗"], ["-"],
        ["剪贴板操作", [["优化"], ["激进优化"], ["缩小尺寸"], ["快速预览"]]],
        ["上传图床", [["上传当前悬浮结果"], ["图床设置…"]]], ["-"],
        ["临时关闭剪贴板检测"], ["关于 Quorvex"], ["检查更新"], ["-"], ["完全退出 Quorvex"]]
NONE_MAPPED = '[ "$m" = "[]" ]'
MAIN_MAPPED = wait_mapped('[ "$m" = \'["Quorvex Lumaro"]\' ]')
GET_ALL = ("gdbus call --session --dest $(sed -n 's/^REGISTERED //p' $T/w.log | head -1) "
           "--object-path /StatusNotifierItem --method org.freedesktop.DBus.Properties.GetAll "
           "org.kde.StatusNotifierItem")


def rgba_sha(name):
    from PIL import Image
    with Image.open(os.path.join(SOURCE, "config", "icons", name)) as im:
        return hashlib.sha256(im.convert("RGBA").tobytes()).hexdigest()


class Item(unittest.TestCase):
    def env(self, **kw):
        e = TrayEnv(**kw)
        self.addCleanup(e.cleanup)
        return e

    def run_item(self, e, prefix=""):
        script = (f"{prefix} ./quorvex 2>$T/err & P=$!; {WAIT_REGISTERED}; {GET_ALL} > $T/props; echo icon $({SNI} icon); "
                  "kill -TERM $P; wait $P; echo status $?")
        rc, out = e.x(script)
        self.assertEqual(rc, 0, out)
        return [l.split(None, 1)[1] for l in out.splitlines() if l.startswith(("icon ", "status "))]

    def test_properties_icon_and_registration(self):
        e = self.env()
        out = self.run_item(e)
        props = e.read("props")
        for text in ("'Id': <'quorvex-tray'>", "'Title': <'Quorvex'>", "'ItemIsMenu': <false>",
                     "'Menu': <objectpath '/MenuBar'>", "Quorvex · Drop to optimise", "'Category': <'ApplicationStatus'>",
                     "'Status': <'Active'>"):
            self.assertIn(text, props)
        self.assertEqual(out, [rgba_sha("tray-light.png"), "0"])
        self.assertNotIn("Quorvex system tray unavailable", e.read("err"))
        self.assertEqual(e.read("w.log").count("REGISTERED org.kde.StatusNotifierItem-"), 1)

    def test_dark_theme_picks_the_dark_icon(self):
        e = self.env()
        out = self.run_item(e, prefix="GTK_THEME=Adwaita:dark")
        self.assertEqual(out[0], rgba_sha("tray-dark.png"))

    def test_a_watcher_that_starts_later_still_gets_the_item(self):
        e = self.env(watcher_delay=3)
        rc, out = e.x(f"./quorvex 2>$T/err & P=$!; sleep 4.5; {WAIT_REGISTERED}; kill -TERM $P; wait $P")
        self.assertEqual(e.read("w.log").count("REGISTERED "), 1, out)

    def test_without_a_session_bus(self):
        e = self.env()
        rc, out = e.x(f"DBUS_SESSION_BUS_ADDRESS=unix:path=$T/none ./quorvex 2>$T/err & P=$!; {MAIN_MAPPED} >/dev/null; "
                      f"{XW} close 'Quorvex Lumaro'; wait $P; echo status $?")
        self.assertIn("status 0", out)
        lines = [l for l in e.read("err").splitlines() if l.startswith("Quorvex system tray unavailable: ")]
        self.assertEqual(len(lines), 1, e.read("err"))


class MenuInTheWindow(unittest.TestCase):
    def setUp(self):
        self.e = TrayEnv()
        self.addCleanup(self.e.cleanup)

    def test_layout_pause_and_quicklook(self):
        r = self.e.wd(
            "--js", 'main:window.got=[]; await s.listen("clipboard:monitor-paused",p=>got.push(p)); '
                    'await s.listen("tray:action",p=>got.push(p)); return null',
            "--run", f"{WAIT_REGISTERED}; {SNI} dump",
            "--run", f"{SNI} click 临时关闭剪贴板检测",
            "--run", wait_output(f"{SNI} dump", 'echo "$o" | grep -q 恢复剪贴板检测'),
            "--run", f"{SNI} click 恢复剪贴板检测",
            "--run", f"{SNI} click 快速预览",
            "--js", f"main:{until('got.length>=3')} return got")
        v = r["values"]
        self.assertEqual(json.loads(v[1]), MENU)
        self.assertEqual(json.loads(v[3])[7], ["恢复剪贴板检测"])
        self.assertEqual(v[6], [True, False, "quicklook_clipboard"])
        self.assertEqual([w["label"] for w in r["windows"]], ["main"])

    def test_window_actions(self):
        r = self.e.wd(
            "--js", 'main:window.got=[]; await s.listen("tray:action",p=>got.push(p)); return null',
            "--run", f"{WAIT_REGISTERED}; {SNI} click 检查更新",
            "--js", f"main:{until('got.length>=1')} return got",
            "--run", f"{SNI} click 设置…",
            "--run", f"{SNI} click 打开悬浮窗; " + wait_mapped("echo \"$m\" | grep -q 'Quorvex Results'"),
            "--js", "main:return got")
        v = r["values"]
        self.assertEqual(v[2], ["preferences_section:about"])
        self.assertIn("Quorvex Results", json.loads(v[4]))
        self.assertEqual(v[5], ["preferences_section:about"])
        self.assertIn({"label": "preferences", "url": PREFS_URL}, r["windows"])

    def test_lifecycle_with_the_item(self):
        rc, out = self.e.x(
            f"./quorvex & P=$!; {WAIT_REGISTERED}; {MAIN_MAPPED} >/dev/null; {XW} close 'Quorvex Lumaro'; "
            f"{wait_mapped(NONE_MAPPED)}; kill -0 $P && echo alive; {SNI} activate; {MAIN_MAPPED}; "
            f"{SNI} click '完全退出 Quorvex'; wait $P; echo status $?")
        self.assertEqual([l for l in out.splitlines() if l and l[0] in "[as"], ["[]", "alive", '["Quorvex Lumaro"]', "status 0"],
                         out)

    def test_minimized_start(self):
        rc, out = self.e.x(
            f"./quorvex --minimized & P=$!; {WAIT_REGISTERED}; sleep 1; {XW} mapped; "
            f"{SNI} click 完整工作台; {MAIN_MAPPED}; kill -TERM $P; wait $P")
        self.assertEqual([l for l in out.splitlines() if l[:1] == "["], ["[]", '["Quorvex Lumaro"]'], out)


if __name__ == "__main__":
    unittest.main()
