# ctest-labels: e2e
# The pasteboard monitor on the real X11 CLIPBOARD: xclip's copies found by their owner
# process, the floating window created hidden, a copy waiting for its page until that page
# listens, and its hidden page reached by the events,
# the application's own copies kept out, a corner drop showing the window, and an image
# over the size limit read once and refused once in the floating window.
import base64
import json
import os
import shlex
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
from e2e_env import BUILD, FIXTURE, HERE, PY, Env, shown, until, wait_output  # noqa: E402

CONVERT = "/usr/bin/convert"
PREFS = {"minimizeToTray": True, "showInTaskbarDock": True, "clipboardWatcherEnabled": True,
         "clipboardExcludeOffice": True, "clipboardExcludedApps": []}
MAP_STATE = 'xwininfo -name "Quorvex Results" 2>&1 | grep -E "Map State|error" || true'
# Once the window exists.
MAP_STATE_SHOWN = wait_output(MAP_STATE, 'echo "$o" | grep -q "Map State"')


CLIP = f"{PY} {shlex.quote(os.path.join(HERE, 'clip_source.py'))}"
SHOTS = os.path.join(BUILD, "test-out")
TOO_BIG = "剪贴板图片无效或超过 128 MB"
# Page script: window.refusals counts the times the floating window's notice came to read
# TOO_BIG (each showing once, however long it stays).
COUNT_REFUSALS = ('window.refusals = 0; let showing = false; const look = () => { '
                  'const now = [...document.querySelectorAll(".floating-badge-text")]'
                  f'.some(e => e.textContent.includes({json.dumps(TOO_BIG)})); '
                  'if (now && !showing) window.refusals++; showing = now; }; '
                  'new MutationObserver(look).observe(document.body, {subtree: true, childList: true, characterData: true}); '
                  'look();')
CARDS = 'document.querySelectorAll("article.result-card.done").length'


def big_png(path, size):
    """A PNG of `size` bytes: its signature and header chunk, then one data chunk of noise."""
    import struct
    import zlib

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    head = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 7000, 7000, 8, 6, 0, 0, 0))
    tail = chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(head + chunk(b"IDAT", os.urandom(size - len(head) - len(tail) - 12)) + tail)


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
                                            ("d.png", "yellow"), ("e.png", "purple"), ("f.png", "orange"),
                                            ("g.png", "white"))):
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
            # The window exists, but its page has not asked for the event: the copy waits for it.
            "--run", self.copy("g.png", "x6", after=self.kill("x2")),
            "--js", "main:" + take_one,
            # Its page listens: hand-offs are events now.
            "--js", "dropzone:" + listen_js("clipboard:image", "early"),
            "--js", "main:" + listen_js("clipboard:image", "got") + prefs_js(clipboardExcludedApps=["/usr/bin/XCLIP"]),
            "--run", self.copy("c.png", "x3", after=self.kill("x6"), settle=True),
            "--js", "main:" + prefs_js() + "return window.got.map(p => p.data);",
            "--run", self.copy("d.png", "x4", after=self.kill("x3")),
            "--js", "main:" + until("window.got.length > 0") + "return [window.got.map(p => Object.keys(p)), (await fetch(window.got[0].dataUrl)).status];",
            "--js", "dropzone:" + listen_js("clipboard:image", "got"),
            "--run", self.copy("e.png", "x5", after=self.kill("x4")),
            # The bytes wait at an address for the floating window: the main window gets nothing there.
            "--js", "dropzone:" + until("window.got.length > 0") + "return await Promise.all(window.got.map(async p => {"
                    "const r = await fetch(p.dataUrl); const bytes = new Uint8Array(await r.arrayBuffer());"
                    "return [r.status, btoa(String.fromCharCode(...bytes)), (await fetch(p.dataUrl)).status]; }));",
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
        self.assertEqual(v[7]["kind"], "image")
        self.assertEqual((v[7]["data"], v[7]["type"]), (self.b64("g.png"), "image/png"))
        self.assertEqual(v[11], [])  # xclip is on the list
        # The main window hears the event, but the bytes are the floating window's alone.
        self.assertEqual(v[13], [[["dataUrl", "name", "type"]], 404])
        self.assertEqual(v[16], [[200, self.b64("e.png"), 404]])  # the hidden page got them, once
        self.assertIn("IsUnMapped", v[17])
        self.assertEqual(v[18], 0)
        self.assertEqual(v[19], [None, [None]])
        self.assertIn("Quorvex Results", json.loads(v[20]))
        self.assertEqual(v[21], [self.path("a.png")])


class OverTheLimit(unittest.TestCase):
    def setUp(self):
        self.e = Env()
        self.e.env["NO_AT_BRIDGE"] = "1"
        self.addCleanup(self.e.cleanup)
        os.makedirs(SHOTS, exist_ok=True)

    def test_an_image_over_the_limit_is_read_once_and_refused_once(self):
        t = self.e.t
        q = shlex.quote
        for name, colour in (("first.png", "red"), ("after.png", "blue")):
            subprocess.run([CONVERT, "-size", "40x30", "xc:" + colour, os.path.join(t, name)], check=True)
        big = os.path.join(t, "big.png")
        big_png(big, 147_000_000)
        log, pid = q(os.path.join(t, "requests.log")), q(os.path.join(t, "xclip.pid"))
        shot = os.path.join(SHOTS, "floating-too-large.png")
        # A copy the monitor takes as its baseline brings no window: copy anew until one does.
        copy_until_created = (
            "end=$(($(date +%s) + 90)); until xwininfo -name 'Quorvex Results' >/dev/null 2>&1; do "
            f"kill $(cat {pid} 2>/dev/null) 2>/dev/null; "
            f"xclip -quiet -selection clipboard -t image/png -i {q(os.path.join(t, 'first.png'))} >/dev/null 2>&1 & "
            f"echo $! >{pid}; "
            "for i in $(seq 10); do xwininfo -name 'Quorvex Results' >/dev/null 2>&1 && break; sleep 0.2; done; "
            '[ "$(date +%s)" -ge "$end" ] && break; done; echo created')
        offer_big = (f"kill $(cat {pid}) 2>/dev/null; "
                     f"{CLIP} --log {log} --incr 200000 image/png={q(big)} >{q(os.path.join(t, 'clip.out'))} 2>&1 & "
                     f"echo $! >{pid}; date +%s >{q(os.path.join(t, 'offered'))}; "
                     + wait_output(f"cat {q(os.path.join(t, 'clip.out'))}", 'echo "$o" | grep -q READY'))
        # The offer stands for 10 s from when it was made, then the reads of the image are counted.
        after_ten = (f"while [ $(($(date +%s) - $(cat {q(os.path.join(t, 'offered'))}))) -lt 10 ]; do sleep 0.2; done; "
                     f"grep -cx image/png {log}")
        copy_after = (f"kill $(cat {pid}) 2>/dev/null; "
                      f"xclip -quiet -selection clipboard -t image/png -i {q(os.path.join(t, 'after.png'))} >/dev/null 2>&1 & "
                      f"echo $! >{pid}; echo copied")
        steps = [
            "--js", "main:" + prefs_js(),
            "--run", copy_until_created,
            "--js", "dropzone:" + until(CARDS + " > 0") + COUNT_REFUSALS + "return " + CARDS,
            "--run", offer_big,
            "--js", "dropzone:" + until("window.refusals > 0") + "return window.refusals",
            "--shot", f"dropzone:{shot}",
            "--run", after_ten,
            "--run", copy_after,
            "--js", "dropzone:" + until(CARDS + " > 1") + "return [" + CARDS + ", window.refusals]",
            "--run", f"kill $(cat {pid}) 2>/dev/null; echo done",
        ]
        v = self.e.wd(*steps, timeout=300)["values"]
        self.assertEqual(v[1], "created")
        self.assertEqual(v[2], 1)  # the first copy became a result
        self.assertIn("READY", v[3])
        self.assertEqual(v[4], 1)  # the refusal shows, with the core's text
        reads = int(v[6])
        self.assertGreaterEqual(reads, 1)
        self.assertLessEqual(reads, 2)
        self.assertEqual(v[8], [2, 1])  # the next copy is taken as usual; no second notice


if __name__ == "__main__":
    unittest.main()
