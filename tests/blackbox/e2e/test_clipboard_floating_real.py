# ctest-labels: e2e
# A large image copied on the real X11 CLIPBOARD while the floating window is up: the
# window's card for it appears and finishes, the file the compression started from holds
# exactly the copied bytes, and the page never fetched them. The same for the menu-bar
# item's "optimise the clipboard" with the monitor paused.
import glob
import hashlib
import json
import os
import shlex
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
from e2e_env import BUILD, until  # noqa: E402
from tray_env import SNI, WAIT_REGISTERED, TrayEnv  # noqa: E402

SHOTS = os.path.join(BUILD, "test-out")
PREFS = {"minimizeToTray": True, "showInTaskbarDock": True, "clipboardWatcherEnabled": True,
         "clipboardExcludeOffice": True, "clipboardExcludedApps": []}
# Page script for the floating window: the time the copied image's event came and the
# time its first card showed, the event's address, and the address and size of every
# body the page fetched.
WATCH = ("window.came = null; window.carded = null; window.address = null; window.fetched = [];"
         "const fetch0 = window.fetch; window.fetch = async (u, o) => { const r = await fetch0(u, o);"
         " r.clone().blob().then(b => window.fetched.push([String(u), b.size])); return r; };"
         "await s.listen('clipboard:image', p => { window.came ??= Date.now(); window.address = p.dataUrl; });"
         "new MutationObserver(() => { if (document.querySelector('article.result-card')) window.carded ??= Date.now(); })"
         ".observe(document.body, {subtree: true, childList: true}); return 1;")
# The floating window drawn, its listeners (set up once it is drawn) in place.
SHOWN = (until('document.body.innerText.includes("拖到这里优化")') +
         "for (let i = 0; i < 2; i++) await new Promise(r => requestAnimationFrame(r)); ")
DONE = 'document.querySelector("article.result-card.done")'
TWO_DONE = 'document.querySelectorAll("article.result-card.done").length === 2'


def sha(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class CopiedIntoTheFloatingWindow(unittest.TestCase):
    def setUp(self):
        self.e = TrayEnv()
        self.addCleanup(self.e.cleanup)
        os.makedirs(SHOTS, exist_ok=True)

    def test_large_copy_reaches_the_card_unchanged(self):
        photo = os.path.join(self.e.t, "photo.png")
        subprocess.run(["/usr/bin/convert", "-seed", "5", "-size", "2000x1500", "plasma:fractal", photo], check=True)
        shot = os.path.join(SHOTS, "clipboard-floating-large.png")
        pid = shlex.quote(os.path.join(self.e.t, "xclip.pid"))
        v = self.e.wd(
            "--js", "main:await s.invoke('update_desktop_preferences', {preferences: %s});"
                    "return await s.invoke('show_dropzone_window');" % json.dumps(PREFS),
            # Copied once the window shows and listens, as a user would copy.
            "--js", "dropzone:" + SHOWN + WATCH,
            "--run", f"xclip -quiet -selection clipboard -t image/png -i {shlex.quote(photo)} >/dev/null 2>&1 & "
                     f"echo $! >{pid}; echo copied",
            "--js", "dropzone:" + until(DONE, 90) + "const card = " + DONE + ";"
                    "return {came: window.came, carded: window.carded, address: window.address,"
                    " text: card ? card.innerText : document.body.innerText};",
            "--js", 'dropzone:await document.querySelector("article img")?.decode().catch(() => {}); '
                    "for (let i = 0; i < 4; i++) await new Promise(r => requestAnimationFrame(r)); return 1",
            "--shot", f"dropzone:{shot}",
            # The menu's road: the same bytes copied again while the monitor is paused.
            "--js", "dropzone:return await s.invoke('set_clipboard_monitor_paused', {paused: true});",
            "--run", f"kill $(cat {pid}); xclip -quiet -selection clipboard -t image/png -i {shlex.quote(photo)} "
                     f">/dev/null 2>&1 & echo $! >{pid}; "
                     # xclip stops answering anyone once a reader has left one of its transfers
                     # halfway: each question is bounded, and the step says how far it got.
                     "for i in $(seq 300); do timeout 5 xclip -o -selection clipboard -t TARGETS 2>/dev/null "
                     "| grep -q image/png && break; sleep 0.1; done; echo offered $i; "
                     f"{WAIT_REGISTERED}; timeout 60 {SNI} click 优化 && echo clicked",
            "--js", "dropzone:" + until(TWO_DONE, 90) + "return [" + TWO_DONE + ", window.fetched, document.body.innerText];",
            "--run", f"kill $(cat {pid}); echo done",
            timeout=420)["values"]
        seen = v[3]
        self.assertIsNotNone(seen["carded"], seen)
        self.assertIn("2000 × 1500", seen["text"])
        self.assertTrue(v[7].endswith("clicked"), v[7])
        done, fetched, _ = v[8]
        self.assertIs(done, True, v[8])
        # Neither the event's image nor the menu's read came into the page: what it fetched
        # were the results' previews.
        self.assertIn("/.result/", seen["address"])
        self.assertNotIn(seen["address"], [u for u, _ in fetched])
        self.assertNotIn(os.path.getsize(photo), [n for _, n in fetched], fetched)
        # The bytes went from their address to the cache inside the core, unchanged.
        cache = os.path.join(self.e.t, "cache", "com.quorvex.desktop", "clipboard")
        sources = [p for p in glob.glob(os.path.join(cache, "*", "clipboard-*.png")) if "-quorvex" not in p]
        self.assertEqual(len(sources), 2, glob.glob(os.path.join(cache, "*", "*")))
        for source in sources:
            self.assertEqual(sha(source), sha(photo))
            outputs = glob.glob(os.path.join(os.path.dirname(source), "*-quorvex.*"))
            self.assertEqual(len(outputs), 1, os.listdir(os.path.dirname(source)))
            size = subprocess.run(["/usr/bin/identify", "-format", "%wx%h", outputs[0]],
                                  check=True, capture_output=True, text=True).stdout
            self.assertEqual(size, "2000x1500")
        with open(shot, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")

    def test_copy_as_the_page_starts_over_reaches_the_new_page(self):
        # The core forgets what a page listened for when it starts loading: the new page's own
        # listeners count, whether the copy comes while it loads (it waits for the page) or after.
        photo = os.path.join(self.e.t, "reload.png")
        subprocess.run(["/usr/bin/convert", "-seed", "7", "-size", "640x480", "plasma:fractal", photo], check=True)
        pid = shlex.quote(os.path.join(self.e.t, "xclip.pid"))
        shot = os.path.join(SHOTS, "clipboard-floating-reload.png")
        v = self.e.wd(
            "--js", "main:await s.invoke('update_desktop_preferences', {preferences: %s});"
                    "return await s.invoke('show_dropzone_window');" % json.dumps(PREFS),
            "--js", "dropzone:" + SHOWN + "setTimeout(() => location.reload(), 0); return 1;",
            "--run", f"xclip -quiet -selection clipboard -t image/png -i {shlex.quote(photo)} >/dev/null 2>&1 & "
                     f"echo $! >{pid}; echo copied",
            "--js", "dropzone:" + until(DONE, 90) + "const card = " + DONE + ";"
                    "return {cards: document.querySelectorAll('article.result-card').length,"
                    " text: card ? card.innerText : document.body.innerText};",
            "--shot", f"dropzone:{shot}",
            "--run", f"kill $(cat {pid}); echo done",
            timeout=300)["values"]
        seen = v[3]
        self.assertEqual(seen["cards"], 1, seen)
        self.assertIn("640 × 480", seen["text"])


if __name__ == "__main__":
    unittest.main()
