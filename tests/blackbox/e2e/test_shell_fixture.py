# ctest-labels: e2e
# The app scheme, web storage and the window operations, against build/quorvex-fixture.
import os
import stat
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
from e2e_env import FIXTURE, Env, until  # noqa: E402

FETCHES = ('main:const o=[]; for (const p of ["/index.html","/m.js","/tiny.wasm","/LICENSE","/INDEX.HTML",'
           '"/index.html?window=dropzone","/nope"]) { const r = await fetch(p); '
           'o.push([r.status, r.headers.get("content-type")]) } '
           'o.push(typeof (await WebAssembly.instantiateStreaming(fetch("/tiny.wasm"))).instance); '
           'o.push((await import("/m.js")).ok); return o')

OPS = ('main:const o=[]; try { await s.window.setAlwaysOnTop(true); o.push("allowed") } catch (e) { o.push(e) } '
       'o.push(await s.window.setContentProtected(true)); '
       'await s.window.setTheme("dark"); o.push(matchMedia("(prefers-color-scheme: dark)").matches); '
       'await s.window.setTheme(null); o.push(matchMedia("(prefers-color-scheme: dark)").matches); '
       'o.push(await s.window.scaleFactor()); return o')


class Fixture(unittest.TestCase):
    def setUp(self):
        self.e = Env()

    def tearDown(self):
        self.e.cleanup()

    def wd(self, *steps):
        return self.e.wd(*steps, binary=FIXTURE)

    def test_scheme_answers_and_window_operations(self):
        r = self.wd("--js", FETCHES, "--js", OPS)
        html, text = "text/html; charset=utf-8", "text/plain; charset=utf-8"
        self.assertEqual(r["values"][0], [
            [200, html], [200, "text/javascript"], [200, "application/wasm"], [200, text],
            [404, text], [200, html], [404, text], "object", 1])
        self.assertEqual(r["values"][1], ["set_always_on_top not allowed on window main", None, True, False, 1])

    def test_storage_is_kept_across_runs_and_reaches_other_windows(self):
        first = self.wd("--js", 'main:localStorage.setItem("quorvex.e2e.v1","kept"); return 1')
        self.assertEqual(first["values"], [1])
        webview = os.path.join(self.e.t, "data", "com.quorvex.desktop", "webview")
        self.assertEqual(stat.S_IMODE(os.stat(webview).st_mode), 0o700)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(self.e.t, "cache", "com.quorvex.desktop",
                                                           "webview")).st_mode), 0o700)
        second = self.wd(
            "--js", 'main:const v = localStorage.getItem("quorvex.e2e.v1"); '
                    'await s.invoke("show_preferences_window"); return v',
            "--js", 'preferences:window.rec=[]; addEventListener("storage", e => rec.push([e.key, e.newValue])); '
                    'return 1',
            "--js", 'main:localStorage.setItem("quorvex.t.v1","x"); return 1',
            "--js", "preferences:" + until("rec.length>0") + "return rec")
        self.assertEqual(second["values"], ["kept", 1, 1, [["quorvex.t.v1", "x"]]])


if __name__ == "__main__":
    unittest.main()
