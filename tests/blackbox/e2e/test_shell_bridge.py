# ctest-labels: e2e
# The product's windows and script bridge under Xvfb, driven through WebDriver.
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
from e2e_env import Env, shown, until, wait_mapped, wait_output  # noqa: E402

PREFS_URL = "quorvex://localhost/index.html?window=preferences"
PREFERENCES_ONLY = wait_mapped("echo \"$m\" | grep -qF 'Quorvex 应用设置' && ! echo \"$m\" | grep -qF 'Quorvex Lumaro'")
MAIN_SHOWN = shown("Quorvex Lumaro")


class Bridge(unittest.TestCase):
    def setUp(self):
        self.e = Env()

    def tearDown(self):
        self.e.cleanup()

    def test_commands_events_and_windows(self):
        r = self.e.wd(
            '--js', 'main:window.got=[]; await s.listen("tray:action",p=>got.push(p)); '
            'await s.invoke("show_preferences_window",{section:"hosting"}); '
            'await s.invoke("show_preferences_window",{section:"Hosting"}); '
            'await s.invoke("show_preferences_window"); await s.invoke("hide_current_window"); return null',
            '--run', PREFERENCES_ONLY,
            '--js', 'main:await s.invoke("show_gallery_window"); ' + until("got.length>=2") + 'return got',
            '--js', 'main:const o=[]; for (const [n,a] of [["Show_main_window",{}],'
            '["set_clipboard_monitor_paused",{}],["get_floating_collapsed",{}]]) '
            '{ try { o.push(["ok",await s.invoke(n,a)]) } catch (e) { o.push([typeof e,e]) } } return o',
            '--run', MAIN_SHOWN)
        self.assertEqual(r["values"], [
            None, '["Quorvex 应用设置"]', ["preferences_section:hosting", "gallery"],
            [["string", "command Show_main_window not found"],
             ["string", "command set_clipboard_monitor_paused missing required key paused"],
             ["ok", False]],
            '["Quorvex Lumaro", "Quorvex 应用设置"]'])
        self.assertEqual(r["windows"], [{"label": "main", "url": "quorvex://localhost/index.html"},
                                        {"label": "preferences", "url": PREFS_URL}])
        self.assertEqual(r["mapped"], ["Quorvex Lumaro", "Quorvex 应用设置"])

    def test_sandboxed_frame_and_navigation_cannot_reach_the_bridge(self):
        # The pauses below are for what must not happen: a navigation, a bridge call from a frame.
        probe = (
            'main:const got = new Promise(r => addEventListener("message", e => r(e.data), {once: true}));'
            'const f = document.createElement("iframe"); f.sandbox = "allow-scripts allow-forms allow-popups";'
            'f.srcdoc = `<script>const o = {webkit: typeof window.webkit, shell: typeof window.__QUORVEX_SHELL__};'
            'try { o.parentShell = typeof parent.__QUORVEX_SHELL__ } catch (e) { o.parentShell = e.name }'
            'try { parent.document.dispatchEvent(new CustomEvent("quorvex-shell:request", {detail: JSON.stringify('
            '{id: 1, kind: "cmd", name: "show_preferences_window", args: "{}"})})); o.parentDocument = "sent" }'
            ' catch (e) { o.parentDocument = e.name }'
            'parent.postMessage(JSON.stringify(o), "*")</scr` + `ipt>`;'
            'document.body.appendChild(f); const v = await got; await new Promise(r => setTimeout(r, 500)); return v')
        away = ('main:location.href="https://example.invalid/"; await new Promise(r=>setTimeout(r,1000)); '
                'return [location.href, typeof window.webkit, window.open("quorvex://localhost/index.html")]')
        r = self.e.wd("--js", probe, "--js", away)
        self.assertEqual(r["values"][0], '{"webkit":"undefined","shell":"undefined",'
                                         '"parentShell":"SecurityError","parentDocument":"SecurityError"}')
        self.assertEqual(r["values"][1], ["quorvex://localhost/index.html", "undefined", None])
        self.assertEqual([w["label"] for w in r["windows"]], ["main"])

    def test_the_top_frame_stays_and_app_blobs_are_never_rendered_in_a_frame(self):
        # A user's SVG shown through an object URL has the app's origin: rendered as a
        # document, its script would reach the window's bridge.
        downloads = os.path.join(self.e.t, "Downloads")
        os.mkdir(downloads)
        svg = ('<svg xmlns="http://www.w3.org/2000/svg" width="40" height="30">'
               '<rect width="40" height="30" fill="#c00"/><script>'
               'try { parent.document.body.dataset.svgRan = "yes" } catch (e) {}'
               'try { parent.postMessage("svg-ran", "*") } catch (e) {}</script></svg>')
        # Navigated after the step has answered: the step's own page is gone by then.
        blank = 'main:setTimeout(() => { location.href = "about:blank" }, 50); return null'
        wait = '--run', 'sleep 2'
        after = ('main:return [location.href, typeof window.__QUORVEX_SHELL__, '
                 'await s.invoke("get_floating_collapsed", {})]')
        frames = (
            'main:const marks = []; addEventListener("message", e => marks.push(String(e.data)));'
            f'const url = URL.createObjectURL(new Blob([{json.dumps(svg)}], {{type: "image/svg+xml"}}));'
            'const f = document.createElement("iframe"); f.src = url; document.body.appendChild(f);'
            'const o = document.createElement("object"); o.type = "image/svg+xml"; o.data = url;'
            'document.body.appendChild(o);'
            'const img = new Image(); img.src = url; document.body.appendChild(img); await img.decode();'
            'await new Promise(r => setTimeout(r, 2000));'
            'return [marks, document.body.dataset.svgRan || null, img.naturalWidth, img.naturalHeight, '
            'location.href, typeof window.__QUORVEX_SHELL__]')
        # The downloads are done when both files are whole.
        whole = wait_output(f"find {downloads} -type f -size {len(svg.encode())}c", '[ "$(echo "$o" | grep -c .)" -ge 2 ]')
        r = self.e.wd("--js", blank, *wait, "--js", after, "--js", frames, "--run", whole)
        self.assertEqual(r["values"][2], ["quorvex://localhost/index.html", "object", False])
        self.assertEqual(r["values"][3], [[], None, 40, 30, "quorvex://localhost/index.html", "object"])
        # Each frame's blob went to the download folder as a file of its own, whole.
        saved = sorted(os.listdir(downloads))
        self.assertEqual(len(saved), 2, saved)
        for name in saved:
            with open(os.path.join(downloads, name), encoding="utf-8") as f:
                self.assertEqual(f.read(), svg, name)
        self.assertEqual([w["label"] for w in r["windows"]], ["main"])


if __name__ == "__main__":
    unittest.main()
