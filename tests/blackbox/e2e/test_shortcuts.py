# ctest-labels: e2e
# Global shortcuts for real: keybinder's grabs under Xvfb, pressed with xdotool.
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
from e2e_env import XW, gone, shown, until, wait_mapped  # noqa: E402
from tray_env import GRAB, TrayEnv  # noqa: E402


def configure(bindings):
    return ('main:try { return await s.invoke("configure_global_shortcuts",{bindings:%s}) } '
            'catch (e) { return {rejected: e} }' % json.dumps(bindings, ensure_ascii=False))


# The main page pushes the stored bindings once it has started; the test's own come after.
# The pause is for that push to go first, not for something a check then reads.
STARTED = ('main:for (let i = 0; i < 600 && !document.querySelector(".workspace"); i++) '
           'await new Promise(r => setTimeout(r, 50)); await new Promise(r => setTimeout(r, 500)); ')


MAIN, RESULTS = "Quorvex Lumaro", "Quorvex Results"


NONE_SHOWN = wait_mapped('[ "$m" = "[]" ]')


class Shortcuts(unittest.TestCase):
    def setUp(self):
        self.e = TrayEnv()
        self.addCleanup(self.e.cleanup)

    def test_presses_reach_their_actions(self):
        r = self.e.wd(
            "--js", STARTED + 'window.got=[]; await s.listen("tray:action",p=>got.push(p)); return null',
            "--js", configure({"enabled": True, "showMain": "CommandOrControl+Alt+P",
                               "toggleDropzone": " Ctrl+Alt+D ", "showGallery": "Ctrl+Alt+Shift+K"}),
            "--js", 'main:await s.invoke("hide_current_window"); return null',
            "--run", f"{NONE_SHOWN}; xdotool key ctrl+alt+p; {shown(MAIN)}",
            "--run", f"xdotool key ctrl+alt+d; {shown(RESULTS)}",
            "--run", f"xdotool key ctrl+alt+d; {gone(RESULTS)}",
            "--run", "xdotool key ctrl+alt+shift+k",
            "--js", "main:" + until("got.length>0") + "return got")
        v = r["values"]
        self.assertIsNone(v[1])
        self.assertEqual(v[3].split("\n"), ["[]", '["Quorvex Lumaro"]'])
        self.assertIn("Quorvex Results", json.loads(v[4]))
        self.assertNotIn("Quorvex Results", json.loads(v[5]))
        self.assertEqual(v[7], ["gallery"])

    def test_failures_and_switching_off(self):
        r = self.e.wd(
            "--js", STARTED + 'window.got=[]; await s.listen("tray:action",p=>got.push(p)); return null',
            "--js", configure({"enabled": True, "toggleDropzone": "Ctrl+Alt+D", "showMain": "Bogus+P",
                               "showGallery": "Ctrl+Alt+L"}),
            # The second press showing its window means the first was handled too.
            "--run", f"xdotool key ctrl+alt+l; xdotool key ctrl+alt+d; {shown(RESULTS)}",
            "--run", f"{GRAB} ctrl+alt+u > $T/grab.log 2>&1 & for i in $(seq 600); do grep -q GRABBED $T/grab.log && "
                     "break; sleep 0.1; done; cat $T/grab.log",
            "--js", configure({"enabled": True, "uploadCurrent": "Ctrl+Alt+U"}),
            "--js", configure({"enabled": False, "showMain": "Ctrl+Alt+P"}),
            "--js", 'main:await s.invoke("hide_current_window"); return null',
            # Nothing may come of the press: the pause measures that, once the window is hidden.
            "--run", f"{gone(MAIN)} >/dev/null; xdotool key ctrl+alt+p; sleep 1; {XW} mapped",
            "--js", "main:return got")
        v = r["values"]
        self.assertEqual(v[1], {"rejected": "快捷键 Bogus+P 注册失败：unknown modifier `Bogus`"})
        self.assertIn("Quorvex Results", json.loads(v[2]))
        self.assertEqual(v[3], "GRABBED")
        self.assertEqual(v[4], {"rejected": "快捷键 Ctrl+Alt+U 注册失败：the combination is taken by another application"})
        self.assertIsNone(v[5])
        self.assertNotIn("Quorvex Lumaro", json.loads(v[7]))
        self.assertEqual(v[8], [])


if __name__ == "__main__":
    unittest.main()
