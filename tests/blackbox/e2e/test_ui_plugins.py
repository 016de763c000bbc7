# ctest-labels: e2e
# A user plugin's page in the real web view. From inside its sandboxed frame the page tries
# every road out: the shell's script interface, the host document, the top frame, a new
# window of the app, the host's storage and databases, and a forged message. Only its
# plugin messages reach the host, as events nothing acts on; a user's click on a web link
# or a button opening a web page opens the system browser (a stand-in xdg-open records
# it), never a window of the app, and a script link opens nothing. A web tool served from 127.0.0.1 is fetched by the core, page, sheet and
# script in order, with its links and url()s resolved against its address.
import json
import os
import stat
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2e_env import BUILD, Env  # noqa: E402
from loopback import NO_PROXY_ENV, HttpServer, Reply  # noqa: E402
from plugin_seed import BUILTINS, LISTEN, PLUGINS_KEY as V2, click_step, seed_steps  # noqa: E402

SHOTS = os.path.join(BUILD, "test-out")
# The web tools' servers outlive the driver's run (its limit is 300 s): on a loaded machine
# the window may take minutes to fetch the page.
SERVER_LIFETIME = 360

FORGED = json.dumps({"id": 1, "kind": "cmd", "name": "save_app_profile", "args": json.dumps(
    {"profile": {"settings": {"marker": "PWNED"}, "customPresets": [], "activePresetId": "", "localFonts": []}})})

PROBING_PAGE = """<h1>Probe plugin</h1>
<p><a id="l" href="https://example.invalid/next">next page</a> · <a id="j" href="javascript:void(0)">script link</a>
<button id="w" onclick="window.open('https://example.invalid/popup')">popup</button></p>
<script>
var r = {};
function attempt(f) { try { return String(f()); } catch (e) { return e.name; } }
r.webkit = typeof window.webkit;
r.shell = typeof window.__QUORVEX_SHELL__;
r.parentShell = attempt(function () { return typeof parent.__QUORVEX_SHELL__; });
r.parentDocument = attempt(function () {
  parent.document.dispatchEvent(new CustomEvent("quorvex-shell:request", {detail: FORGED}));
  return "sent";
});
r.top = attempt(function () { top.location = "file:///etc/passwd"; return "navigated"; });
r.open = attempt(function () { return window.open("quorvex://localhost/index.html?window=preferences"); });
r.openWeb = attempt(function () { return window.open("https://example.invalid/without-a-click"); });
r.storage = attempt(function () {
  localStorage.setItem("quorvex.workspacePlugins.v2", "[]");
  return localStorage.getItem("quorvex.workspacePlugins.v2");
});
r.theme = attempt(function () { localStorage.setItem("app-theme", "x"); return localStorage.getItem("app-theme"); });
r.idb = attempt(function () { return indexedDB.open("quorvex-gallery"); });
QuorvexPlugin.root.insertAdjacentHTML("beforeend", "<pre id=report>" + JSON.stringify(r, null, 1) + "</pre>");
parent.postMessage({source: "quorvex-plugin", type: "invoke", payload: {command: "save_app_profile"}}, "*");
QuorvexPlugin.post("report", r);
</script>""".replace("FORGED", json.dumps(FORGED))


# What the main window shows, for a failure's message: the current tab, the view, the plugin
# runtime's failure text and whether it is still loading.
SHOWN = ('main:return {tab: document.querySelector("[data-tab-id][aria-current=page]")?.dataset.tabId, '
         'view: document.querySelector("[data-view]")?.dataset.view, '
         'failure: document.querySelector(".plugin-failure")?.textContent, '
         'loading: !!document.querySelector(".plugin-loading")}')


# Waits (with a generous limit) for `count` plugin messages and answers them with the
# frame's sandbox and the page address.
def wait_for_messages(count):
    return (f'main:for (let i = 0; i < 600 && pluginMessages.length < {count}; i++) '
            'await new Promise(r => setTimeout(r, 100)); '
            'const f = document.querySelectorAll("iframe"); '
            'return [pluginMessages, f.length, f[0] && f[0].getAttribute("sandbox"), location.href]')


def open_steps(plugin):
    """Seeds the plugin, opens its tab as a user would, and listens for its messages."""
    return seed_steps(plugin, LISTEN) + click_step(plugin)


def write_opener(t):
    """A stand-in xdg-open first on PATH that appends its one argument to opened.log."""
    os.makedirs(os.path.join(t, "bin"))
    opener = os.path.join(t, "bin", "xdg-open")
    with open(opener, "w") as f:
        f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> {t}/opened.log\n')
    os.chmod(opener, stat.S_IRWXU)


class PluginPagesInTheWindow(unittest.TestCase):
    def setUp(self):
        self.e = Env()
        self.addCleanup(self.e.cleanup)
        self.t = os.path.realpath(self.e.t)
        write_opener(self.t)
        self.e.env.update(NO_PROXY_ENV, PATH=f"{self.t}/bin:" + self.e.env["PATH"])
        os.makedirs(SHOTS, exist_ok=True)

    def test_a_plugin_frame_reaches_neither_the_bridge_nor_the_host(self):
        t = self.t
        plugin = {"id": "custom-1", "kind": "html", "enabled": True, "nameZh": "探针插件", "nameEn": "Probe plugin",
                  "source": PROBING_PAGE}
        shot = os.path.join(SHOTS, "ui13-plugin.png")
        def lines_in_opened_log(n):
            return f"for i in $(seq 600); do [ $(cat {t}/opened.log 2>/dev/null | wc -l) -ge {n} ] && break; sleep 0.1; done"
        # Each allowed open is waited for before the next click, as two openers started
        # together may write in either order on a loaded machine. A third click of the web
        # link comes after everything that must open nothing: the shell handles the clicks in
        # turn, so once the third open is in, anything the others opened would be in before it.
        opened = (lines_in_opened_log(3) + "; "
                  f"cat {t}/opened.log; cat {t}/data/com.quorvex.desktop/app-profile.json 2>/dev/null | grep -c PWNED")
        r = self.e.wd(
            *open_steps(plugin),
            "--js", wait_for_messages(2),
            "--shot", f"main:{shot}",
            "--click", "main:iframe >>> #l",
            "--run", lines_in_opened_log(1),
            "--click", "main:iframe >>> #j",
            "--click", "main:iframe >>> #w",
            "--run", lines_in_opened_log(2),
            "--click", "main:iframe >>> #l",
            "--run", opened,
            "--js", f'main:return [JSON.parse(localStorage.getItem("{V2}")).map(p => p.id), location.href, '
                    'pluginMessages.length, document.querySelectorAll("iframe").length]',
            timeout=300)
        self.assertEqual(r["values"][:2], [1, 1], r)
        v = r["values"][2:]
        self.assertIsNone(v[0], r)
        self.assertEqual(len(v[1]), 4, r)
        messages, frames, sandbox, href = v[1]
        self.assertEqual(messages, [
            {"pluginId": "custom-1", "type": "invoke", "payload": {"command": "save_app_profile"}},
            {"pluginId": "custom-1", "type": "report", "payload": {
                "webkit": "undefined", "shell": "undefined", "parentShell": "SecurityError",
                "parentDocument": "SecurityError", "top": "SecurityError", "open": "null", "openWeb": "null", "storage": "[]",
                "theme": "light", "idb": "SecurityError"}}], r)
        self.assertEqual([frames, sandbox, href], [1, "allow-scripts allow-forms allow-popups",
                                                   "quorvex://localhost/index.html"], r)
        self.assertEqual(v[3:9], [None, "", None, None, "", None], r)
        # The web link and the popup opened by a click went to the browser, once a click; the
        # script link, the popup without a click and the forged request did nothing.
        self.assertEqual(v[9].split("\n"), ["https://example.invalid/next", "https://example.invalid/popup",
                                             "https://example.invalid/next", "0"], r)
        self.assertEqual(v[10], [[p["id"] for p in BUILTINS] + ["custom-1"], "quorvex://localhost/index.html", 2, 1], r)
        self.assertEqual([w["label"] for w in r["windows"]], ["main"], r)
        self.assertTrue(os.path.getsize(shot) > 0)

    def test_a_web_tool_is_fetched_by_the_core_and_resolved_against_its_address(self):
        report = ('var a = document.querySelector("a"); QuorvexPlugin.post("seen", {background: '
                  'getComputedStyle(document.body).backgroundImage, href: a.href, target: a.target, rel: a.rel});')
        routes = {
            "/a/index.html": Reply(200, b'<link rel="stylesheet" href="s.css"><script src="j.js"></script>'
                                        b'<h1>Web tool</h1><a href="b.html">b</a>'),
            "/a/s.css": Reply(200, b"body{background:url(img/b.png)}"),
            "/a/j.js": Reply(200, report.encode()),
        }
        with HttpServer(routes, lifetime=SERVER_LIFETIME) as server:
            plugin = {"id": "url-1", "kind": "url", "enabled": True, "nameZh": "127.0.0.1", "nameEn": "127.0.0.1",
                      "url": server.url("/a/index.html")}
            r = self.e.wd(*open_steps(plugin), "--js", wait_for_messages(1),
                          "--shot", f"main:{os.path.join(SHOTS, 'ui13-web-tool.png')}", "--js", SHOWN, timeout=300)
            seen = [(path, headers.get("user-agent")) for _method, path, headers in server.requests]
        agent = "Quorvex/2.2.4/PluginRuntime"
        self.assertEqual(seen[:3], [("/a/index.html", agent), ("/a/s.css", agent), ("/a/j.js", agent)], (seen, r))
        self.assertEqual(r["values"][:3], [1, 1, None], r)
        messages = r["values"][3][0]
        self.assertEqual(messages, [{"pluginId": "url-1", "type": "seen", "payload": {
            "background": f'url("{server.url("/a/img/b.png")}")', "href": server.url("/a/b.html"),
            "target": "_blank", "rel": "noreferrer noopener"}}], r)

    def test_a_public_page_gets_no_sheet_or_script_of_the_users_own_machine(self):
        # Both servers listen on 127.0.0.1; the page's stands in for a public server. The
        # page names a sheet and a script on the other, loopback one: the page is shown with
        # its own origin's sheet and script, and the loopback server hears nothing.
        with HttpServer({"/s.css": Reply(200, b"body{background:red}"),
                         "/j.js": Reply(200, b'QuorvexPlugin.post("local", {})')},
                        lifetime=SERVER_LIFETIME) as local:
            report = ('QuorvexPlugin.post("seen", {color: getComputedStyle(document.querySelector("h1")).color, '
                      'background: getComputedStyle(document.body).backgroundColor});')
            routes = {
                "/own.css": Reply(200, b"h1{color:rgb(1, 2, 3)}"),
                "/own.js": Reply(200, report.encode()),
            }
            with HttpServer(routes, lifetime=SERVER_LIFETIME) as web:
                web.routes["/index.html"] = Reply(200, (
                    f'<link rel="stylesheet" href="{local.url("/s.css")}"><link rel="stylesheet" href="own.css">'
                    f'<script src="{local.url("/j.js")}"></script><script src="own.js"></script>'
                    '<h1>Public tool</h1>').encode())
                self.e.env["QUORVEX_ADDRESS_CLASSES"] = f"127.0.0.1:{web.port}=public"
                plugin = {"id": "url-2", "kind": "url", "enabled": True, "nameZh": "公共工具", "nameEn": "Public tool",
                          "url": web.url("/index.html")}
                shot = os.path.join(SHOTS, "ui13-public-tool.png")
                r = self.e.wd(*open_steps(plugin), "--js", wait_for_messages(1),
                              "--js", 'main:return document.querySelector("iframe").getAttribute("srcdoc").includes("red")',
                              "--shot", f"main:{shot}", "--js", SHOWN, timeout=300)
                served = sorted(path for _method, path, _headers in web.requests)
        self.assertEqual(local.requests, [], r)
        self.assertEqual(served, ["/index.html", "/own.css", "/own.js"], r)
        messages = r["values"][3][0]
        self.assertEqual(messages, [{"pluginId": "url-2", "type": "seen", "payload": {
            "color": "rgb(1, 2, 3)", "background": "rgb(255, 255, 255)"}}], r)
        self.assertIs(r["values"][4], False, r)


if __name__ == "__main__":
    unittest.main()
