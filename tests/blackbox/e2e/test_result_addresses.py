# ctest-labels: e2e
# The addresses at which the core keeps a compression's result for the window that asked, in
# the real windows: another window and a sandboxed frame of the asking page get nothing (and
# take nothing away), the asking page gets the bytes once, and the address is gone after.
import hashlib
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

    def test_bytes_a_page_sends_go_once_to_its_own_windows_command(self):
        # Provider "none": the bytes are taken before the provider is looked at, so its
        # refusal shows they were found, and the gone text that they were not.
        call = ('async (address) => { try { await s.invoke("upload_image", {payload: {provider: "none", endpoint: "",'
                'bucket: "", region: "", accessKey: "", username: "", port: 0, remotePath: "", publicBaseUrl: "",'
                'keyPath: "", secret: "", fileName: "a.bin", mimeType: "image/png", dataAddress: address}}); return "ok" }'
                ' catch (e) { return String(e) } }')
        send = ('main:const body = new Uint8Array(3 << 20).map((_, i) => i * 7);'
                'const r = await fetch("/.sent", {method: "POST", body});'
                'const address = await r.text(); localStorage.setItem("bench.sent", address);'
                'const g = await fetch(address); return [r.status, address.replace(/[0-9a-f]{32}$/, "NAME"), g.status]')
        ready = until('document.readyState === "complete"')
        other = (f'preferences:{ready}const call = {call};'
                 'const posted = await fetch("/.sent", {method: "POST", body: new Uint8Array(4)});'
                 'return [await call(localStorage.getItem("bench.sent")), posted.status]')
        frame = ('main:const got = new Promise(r => addEventListener("message", e => r(e.data), {once: true}));'
                 'const f = document.createElement("iframe"); f.sandbox = "allow-scripts";'
                 'f.srcdoc = `<script>fetch("quorvex://localhost/.sent", {method: "POST", body: "x"}).then('
                 'r => parent.postMessage("status " + r.status, "*"), e => parent.postMessage(e.name, "*"))</scr` + `ipt>`;'
                 'document.body.appendChild(f); const v = await got; f.remove(); return v')
        own = (f'main:const call = {call}; const address = localStorage.getItem("bench.sent");'
               'const wrong = await fetch("/.sent"); '
               'return [await call(address), await call(address), wrong.status]')
        r = self.e.wd("--js", 'main:await s.invoke("show_preferences_window"); return 1',
                      "--js", send, "--js", other, "--js", frame, "--js", own)
        gone = "图片内容已不可用，请重试 / The image's bytes are no longer available; try again"
        self.assertEqual(r["values"][1:], [
            # Sent bytes are never served back, not even to the sender.
            [200, "quorvex://localhost/.sent/NAME", 404],
            # Another window neither uses them nor takes them away (its own sending works).
            [gone, 200],
            "TypeError",
            ["不支持的上传服务", gone, 404],
        ], r)

    def test_the_bridge_caches_a_copied_image_through_a_body_of_its_own(self):
        # What the floating window does with a copied image: its bytes go to the core as a
        # body of their own (the POST is noted), and the cached file holds them unchanged.
        cache = ('main:const c = document.createElement("canvas"); c.width = 640; c.height = 480;'
                 'const g = c.getContext("2d"); for (let i = 0; i < 480; i += 8) { g.fillStyle = `hsl(${i} 70% 50%)`; g.fillRect(0, i, 640, 8); }'
                 'const bytes = new Uint8Array(await (await new Promise(r => c.toBlob(r, "image/png"))).arrayBuffer());'
                 'const f = window.fetch; const posted = [];'
                 'window.fetch = (u, o) => { if (o && o.method === "POST") posted.push([String(u), o.body.byteLength]); return f(u, o); };'
                 'const path = await quorVex.cacheImageData(bytes, "copied.png"); window.fetch = f;'
                 'const sha = [...new Uint8Array(await crypto.subtle.digest("SHA-256", bytes))].map(b => b.toString(16).padStart(2, "0")).join("");'
                 'return [path, sha, posted, bytes.length]')
        r = self.e.wd("--js", cache)
        path, sha, posted, size = r["values"][0]
        self.assertEqual(posted, [["/.sent", size]], r)
        with open(path, "rb") as f:
            self.assertEqual(hashlib.sha256(f.read()).hexdigest(), sha)


if __name__ == "__main__":
    unittest.main()
