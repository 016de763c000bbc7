# ctest-labels: e2e
# The addresses at which the core keeps a compression's result for the window that asked, in
# the real windows: another window and a sandboxed frame of the asking page get nothing (and
# take nothing away), the asking page gets the bytes once, and the address is gone after.
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
from e2e_env import Env, queue_images, until  # noqa: E402

SETTINGS = {"mode": "manual", "quality": 60, "scale": 100, "format": "image/webp", "stripMetadata": True,
            "preventLarger": False, "exportMode": "same-folder", "exportSuffix": "-q"}
STATUS = 'async (url) => { try { const r = await fetch(url, {cache: "no-store"}); return r.status } catch (e) { return e.name } }'


class ResultAddresses(unittest.TestCase):
    def setUp(self):
        self.e = Env()
        self.addCleanup(self.e.cleanup)

    def test_a_result_goes_once_to_the_window_that_asked(self):
        photo, _ = queue_images(os.path.realpath(self.e.t))
        size = os.path.getsize(photo)
        ask = (f'main:const path = {json.dumps(photo)};'
               'await quorVex.readImageEntriesFromPaths([path]);'  # what a drop does: the file is granted
               f'const args = {{path, size: {size}, settings: {json.dumps(SETTINGS)}}};'
               'const a = await s.invoke("compress_image_file", args);'
               'const b = await s.invoke("compress_image_file", args);'
               'localStorage.setItem("bench.url", a.url); window.second = b.url;'
               'await s.invoke("show_preferences_window");'
               'return [a.url.replace(/[0-9a-f]{32}$/, "NAME"), a.url !== b.url, a.mimeType, a.width, a.height]')
        # The preferences window shares the origin and its storage, so it knows the address.
        ready = until('document.readyState === "complete"')
        other = (f'preferences:{ready}const status = {STATUS};'
                 'const url = localStorage.getItem("bench.url");'
                 'return [await status(url), await status("/index.html")]')
        frame = ('main:const got = new Promise(r => addEventListener("message", e => r(e.data), {once: true}));'
                 'const f = document.createElement("iframe"); f.sandbox = "allow-scripts";'
                 'f.srcdoc = `<script>fetch(${JSON.stringify(localStorage.getItem("bench.url"))}).then('
                 'r => parent.postMessage("status " + r.status, "*"), e => parent.postMessage(e.name, "*"))</scr` + `ipt>`;'
                 'document.body.appendChild(f); const v = await got; f.remove(); return v')
        own = (f'main:const status = {STATUS};'
               'const url = localStorage.getItem("bench.url");'
               'const r = await fetch(url, {cache: "no-store"});'
               'const bytes = new Uint8Array(await r.arrayBuffer());'
               'const riff = String.fromCharCode(...bytes.slice(0, 4)) + String.fromCharCode(...bytes.slice(8, 12));'
               'return [r.status, r.headers.get("Content-Type"), r.headers.get("Cache-Control"), riff, '
               'bytes.length > 100, await status(url), await status(window.second), await status(window.second)]')
        r = self.e.wd("--js", ask, "--js", other, "--js", frame, "--js", own)
        self.assertEqual(r["values"], [
            ["quorvex://localhost/.result/NAME", True, "image/webp", 64, 48],
            [404, 200],
            # The frame's own origin is not the app's: refused, and the result stays.
            "TypeError",
            [200, "image/webp", "no-store", "RIFFWEBP", True, 404, 200, 404],
        ], r)


if __name__ == "__main__":
    unittest.main()
