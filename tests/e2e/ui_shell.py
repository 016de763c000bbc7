#!/usr/bin/python3
# ctest-labels: e2e
"""The built interface in the product's real windows under Xvfb: every built file is served
as built, and the main and preferences windows start their screens through the bridge."""
import hashlib
import json
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_env import SOURCE, Env, until  # noqa: E402

DIST = os.path.join(SOURCE, "desktop-dist")

# Answers [status, content type, SHA-256 of the body in hex, has a CSP header] for every
# path: the digest is taken in the page, so a large file (the WebAssembly module) does not
# travel back through WebDriver.
FETCH = """
const out = [];
for (const path of %s) {
  const r = await fetch(path);
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", await r.arrayBuffer()));
  const hex = Array.from(digest, (b) => b.toString(16).padStart(2, "0")).join("");
  out.push([r.status, r.headers.get("content-type"), hex, r.headers.has("content-security-policy")]);
}
return out;
"""

READY = ('main:for (let i = 0; i < 600 && !document.getElementById("root").textContent; i++) '
         'await new Promise(r => setTimeout(r, 100)); return document.getElementById("root").textContent !== ""')

WINDOW = ('main:const q=window.quorVex; const css=[...document.querySelectorAll("link[rel=stylesheet]")]'
          '.map(l=>l.getAttribute("href").match(/assets\\/(.+)-[A-Za-z0-9_-]{8}\\.css$/)[1]); let top; '
          'try { await q.setAlwaysOnTop(true); top="ok" } catch (e) { top=e } '
          'return [document.title, q.windowLabel, q.platform, document.documentElement.dataset.platform, '
          'document.documentElement.classList.contains("desktop-root"), css, '
          'document.getElementById("root").textContent.includes("not built yet"), '
          '(await q.getSystemMemory()).totalBytes, top, await q.setContentProtected(true)]')
PREFS_OPEN = 'main:await quorVex.showPreferencesWindow("about"); return 1'
# Once the asked-for section shows.
PREFS = ('preferences:' + until('document.querySelector("[aria-current=page]")?.textContent==="更新与关于"') +
         'return [quorVex.windowLabel, '
         'document.documentElement.classList.contains("desktop-root"), '
         'localStorage.getItem("quorvex.preferences.requested-section"), '
         'document.querySelector("[aria-current=page]").textContent]')

MIME = {".html": "text/html; charset=utf-8", ".js": "text/javascript", ".css": "text/css",
        ".wasm": "application/wasm", "": "text/plain; charset=utf-8"}


def built_files():
    out = []
    for folder, _, names in os.walk(DIST):
        for n in names:
            out.append("/" + os.path.relpath(os.path.join(folder, n), DIST))
    return sorted(out)


def mem_total_bytes():
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemTotal:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no MemTotal")


class UiShell(unittest.TestCase):
    def setUp(self):
        self.e = Env()
        self.addCleanup(self.e.cleanup)

    def test_served_files_and_the_real_windows(self):
        paths = built_files()
        self.assertIn("/index.html", paths)
        # One image worker and one ImageMagick module (the wasm32 build), and its licence texts
        # as the package ships them.
        workers = [p for p in paths if re.fullmatch(r"/assets/extended-image-worker-[A-Za-z0-9_-]{8}\.js", p)]
        modules = [p for p in paths if re.fullmatch(r"/assets/magick-[A-Za-z0-9_-]{8}\.wasm", p)]
        self.assertEqual((len(workers), len(modules)), (1, 1), paths)
        self.assertEqual(os.path.getsize(DIST + modules[0]), 14_828_458)
        package = os.path.join(SOURCE, "assets", "node_modules", "@imagemagick", "magick-wasm")
        for name in ("LICENSE", "NOTICE"):
            with open(os.path.join(DIST, "licenses", "@imagemagick-magick-wasm", name), "rb") as a, \
                    open(os.path.join(package, name), "rb") as b:
                self.assertEqual(a.read(), b.read(), name)
        self.assertFalse([p for p in paths if p.startswith("/fixtures/")])
        odd = ["/INDEX.HTML", "/index.html?window=crop&request=1"]
        r = self.e.wd("--js", READY, "--js", "main:" + FETCH % json.dumps(paths + odd),
                      "--js", WINDOW, "--js", PREFS_OPEN, "--js", PREFS)
        ready, served, *windows = r["values"]
        self.assertTrue(ready, r)
        self.assertIsInstance(served, list, served)
        for path, (status, ctype, body, csp) in zip(paths, served):
            with self.subTest(path=path):
                with open(DIST + path, "rb") as f:
                    want = hashlib.sha256(f.read()).hexdigest()
                self.assertEqual(status, 200)
                self.assertEqual(body, want)
                ext = os.path.splitext(path)[1]
                if ext in MIME:
                    self.assertEqual(ctype, MIME[ext])
                self.assertFalse(csp)
        upper, with_query = served[len(paths):]
        self.assertEqual(upper[0], 404)
        self.assertEqual(with_query[0], 200)
        self.assertEqual(with_query[2], served[paths.index("/index.html")][2])

        self.assertEqual(windows, [
            ["Quorvex Lumaro", "main", "linux", "linux", True,
             # the second quorvex-app sheet is the cover frame's, split out by the bundler
             ["velmora-template", "liquid-glass-theme", "quorvex-app", "globals", "quorvex-app", "studio"], False,
             mem_total_bytes(), "set_always_on_top not allowed on window main", None],
            1,
            ["preferences", True, None, "更新与关于"]])


if __name__ == "__main__":
    unittest.main()
