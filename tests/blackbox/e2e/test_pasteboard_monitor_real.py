# ctest-labels: e2e
# The pasteboard monitor on the real X11 CLIPBOARD: xclip's copies found by their owner
# process, the floating window created hidden and its hidden page reached by the events,
# the application's own copies kept out, and a corner drop showing the window.
import base64
import json
import os
import shlex
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
from e2e_env import FIXTURE, Env, shown, until, wait_output  # noqa: E402

CONVERT = "/usr/bin/convert"
PREFS = {"minimizeToTray": True, "showInTaskbarDock": True, "clipboardWatcherEnabled": True,
         "clipboardExcludeOffice": True, "clipboardExcludedApps": []}
MAP_STATE = 'xwininfo -name "Quorvex Results" 2>&1 | grep -E "Map State|error" || true'
# Once the window exists.
MAP_STATE_SHOWN = wait_output(MAP_STATE, 'echo "$o" | grep -q "Map State"')


def prefs_js(**changes):
    return "await s.invoke('update_desktop_preferences', {preferences: %s});" % json.dumps(dict(PREFS, **changes))


def sleep_js(ms):
    return "await new Promise(r => setTimeout(r, %d));" % ms


def listen_js(event, store):
    return "window.%s = []; await s.listen(%s, p => window.%s.push(p));" % (store, json.dumps(event), store)


class RealMonitor(unittest.TestCase):
    def setUp(self):
        self.e = Env()
        self.t = self.e.t

    def tearDown(self):
        self.e.cleanup()

    def path(self, name):
        return os.path.join(self.t, name)

    def b64(self, name):
        with open(self.path(name), "rb") as f:
            return base64.b64encode(f.read()).decode()

    def copy(self, name, tag, after="", settle=False):
        """A --run step: xclip keeps offering the file in the foreground, its PID kept. With
        `settle` it pauses for the monitor to see the copy: for copies that must come to
        nothing; the next step waits for what the others bring."""
        q = shlex.quote
        pid = q(self.path(tag + ".pid"))
        pause = "sleep 1.5; " if settle else ""
        return (f"{after}xclip -quiet -selection clipboard -t image/png -i {q(self.path(name))} >/dev/null 2>&1 & "
                f"echo $! >{pid}; {pause}echo copied")

    def kill(self, tag):
        return f"kill $(cat {shlex.quote(self.path(tag + '.pid'))}) 2>/dev/null; sleep 0.2; "

    def test_monitor_on_the_x11_clipboard(self):
        for i, (name, colour) in enumerate((("a.png", "red"), ("b.png", "blue"), ("c.png", "green"),
                                            ("d.png", "yellow"), ("e.png", "purple"), ("f.png", "orange"))):
            subprocess.run([CONVERT, "-size", "%dx%d" % (6 + i, 4 + i), "xc:" + colour, self.path(name)],
                           check=True)
        a = json.dumps(self.path("a.png"))
        f = json.dumps(self.path("f.png"))
        take = "return await s.invoke('take_pending_clipboard');"
        take_one = ("let p = null; for (let i = 0; i < 600 && !p; i++) { p = await s.invoke('take_pending_clipboard'); "
                    "if (!p) await new Promise(r => setTimeout(r, 100)); } return p;")
        steps = [
            "--run", self.copy("a.png", "x1", settle=True),
            "--js", "main:" + prefs_js() + sleep_js(1500) + take,
            "--run", MAP_STATE,
            "--run", self.copy("b.png", "x2", after=self.kill("x1")),
            "--js", "main:" + take_one,
            "--run", MAP_STATE_SHOWN,
            # The window exists: hand-offs are events now.
            "--js", "main:" + listen_js("clipboard:image", "got") + prefs_js(clipboardExcludedApps=["/usr/bin/XCLIP"]),
            "--run", self.copy("c.png", "x3", after=self.kill("x2"), settle=True),
            "--js", "main:" + prefs_js() + "return window.got.map(p => p.data);",
            "--run", self.copy("d.png", "x4", after=self.kill("x3")),
            "--js", "main:" + until("window.got.length > 0") + "return window.got.map(p => [p.data, Object.keys(p)]);",
            "--js", "dropzone:" + listen_js("clipboard:image", "got"),
            "--run", self.copy("e.png", "x5", after=self.kill("x4")),
            "--js", "dropzone:" + until("window.got.length > 0") + "return window.got.map(p => p.data);",
            "--run", MAP_STATE,
            # The application's own copy is not handed back: a pause for what does not happen.
            "--js", "main:window.got = []; await s.invoke('copy_image_path', {path: %s});" % f
                    + sleep_js(4500) + "return window.got.length;",
            "--js", "main:" + listen_js("corner:drop", "drops")
                    + "const r = await s.invoke('submit_corner_drop', {paths: [%s]});" % a
                    + until("window.drops.length > 0") + "return [r, window.drops];",
            "--run", shown("Quorvex Results"),
            "--js", "dropzone:return await s.invoke('take_pending_corner_drop');",
            "--run", self.kill("x5") + "echo done",
        ]
        r = self.e.wd(*steps, binary=FIXTURE)
        v = r["values"]
        self.assertIsNone(v[1])  # what was copied before watching began
        self.assertIn("No window with name", v[2])
        self.assertEqual(v[4]["kind"], "image")
        self.assertEqual((v[4]["data"], v[4]["type"]), (self.b64("b.png"), "image/png"))
        self.assertIn("IsUnMapped", v[5])
        self.assertEqual(v[8], [])  # xclip is on the list
        self.assertEqual(v[10], [[self.b64("d.png"), ["data", "name", "type"]]])
        self.assertEqual(v[13], [self.b64("e.png")])  # the hidden page got the event
        self.assertIn("IsUnMapped", v[14])
        self.assertEqual(v[15], 0)
        self.assertEqual(v[16], [None, [None]])
        self.assertIn("Quorvex Results", json.loads(v[17]))
        self.assertEqual(v[18], [self.path("a.png")])


if __name__ == "__main__":
    unittest.main()
