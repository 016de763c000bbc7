# ctest-labels: e2e
# A user plugin's page in the real window, in a web view and process of its own over the
# plugin's area. From inside, the page tries every road out: the shell's script interface,
# the host document, a new window of the app, the host's storage and databases, and a
# forged message. Only its plugin messages reach the host, as events nothing acts on; a
# user's click on a web link in it opens the system browser (a stand-in xdg-open records
# it), a window opened without a click opens nothing. A web
# tool served from 127.0.0.1 is fetched by the core, page, sheet and script in order, with
# its links and url()s resolved against its address. A page from a public address (a
# 127.0.0.1 server classed public for the test) reaches its own origin, but nothing of the
# user's own machine: neither the sheets and scripts it names nor the script element,
# WebSocket, image and fetch it makes at run time open a connection to a loopback server.
import json
import os
import stat
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2e_env import BUILD, Env  # noqa: E402
from loopback import NO_PROXY_ENV, ConnectionPeer, HttpServer, Reply  # noqa: E402
from plugin_seed import BUILTINS, LISTEN, PLUGINS_KEY as V2, click_step, seed_steps  # noqa: E402

SHOTS = os.path.join(BUILD, "test-out")
# Where the plugin's place starts in the main window at its default size, CSS pixels.
PLACE = (17, 120)
# The web tools' servers outlive the driver's run (its limit is 300 s): on a loaded machine
# the window may take minutes to fetch the page.
SERVER_LIFETIME = 360

FORGED = json.dumps({"id": 1, "kind": "cmd", "name": "save_app_profile", "args": json.dumps(
    {"profile": {"settings": {"marker": "PWNED"}, "customPresets": [], "activePresetId": "", "localFonts": []}})})

PROBING_PAGE = """<a id="l" href="https://example.invalid/next"
 style="position: fixed; left: 0; top: 0; width: 240px; height: 120px; display: block">next page</a>
<h1 style="margin-top: 140px">Probe plugin</h1>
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
# frames of the host, whether the plugin's place is shown, and the page address.
def wait_for_messages(count):
    return (f'main:for (let i = 0; i < 600 && pluginMessages.length < {count}; i++) '
            'await new Promise(r => setTimeout(r, 100)); '
            'return [pluginMessages, document.querySelectorAll("iframe").length, '
            '!!document.querySelector(".plugin-frame"), location.href]')


def answer_secret(conn, _stopping):
    """Answers any request with a script that would set a secret."""
    body = b"window.SECRET = 'local';"
    conn.settimeout(2)
    conn.recv(65536)
    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/javascript\r\nAccess-Control-Allow-Origin: *\r\n"
                 b"Content-Length: %d\r\nConnection: close\r\n\r\n%s" % (len(body), body))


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

    def test_a_plugin_page_reaches_neither_the_bridge_nor_the_host(self):
        t = self.t
        plugin = {"id": "custom-1", "kind": "html", "enabled": True, "nameZh": "探针插件", "nameEn": "Probe plugin",
                  "source": PROBING_PAGE}
        shot = os.path.join(SHOTS, "ui13-plugin.png")
        # A user's click on the page's web link, 60 px right of and 40 px below the plugin's
        # place (which the step before the click checks is where the click assumes).
        place = ('main:const r = document.querySelector(".plugin-frame").getBoundingClientRect(); '
                 'return [Math.round(r.left), Math.round(r.top)]')
        r = self.e.wd(
            *open_steps(plugin),
            "--js", wait_for_messages(2),
            "--shot", f"main:{shot}",
            "--js", place,
            "--run", "eval $(xdotool search --name '^Quorvex Lumaro$' getwindowgeometry --shell | grep -E '^[XY]='); "
                     f"xdotool mousemove $((X + {PLACE[0]} + 60)) $((Y + {PLACE[1]} + 40)) click 1; "
                     f"for i in $(seq 600); do [ -s {t}/opened.log ] && break; sleep 0.1; done; echo clicked",
            "--run", f"cat {t}/opened.log 2>/dev/null; cat {t}/data/com.quorvex.desktop/app-profile.json 2>/dev/null "
                     "| grep -c PWNED",
            "--js", f'main:return [JSON.parse(localStorage.getItem("{V2}")).map(p => p.id), location.href, '
                    'pluginMessages.length, document.querySelectorAll("iframe").length]',
            timeout=300)
        self.assertEqual(r["values"][:2], [1, 1], r)
        v = r["values"][2:]
        self.assertIsNone(v[0], r)
        messages, frames, shown, href = v[1]
        self.assertEqual(messages, [
            {"pluginId": "custom-1", "type": "invoke", "payload": {"command": "save_app_profile"}},
            {"pluginId": "custom-1", "type": "report", "payload": {
                "webkit": "undefined", "shell": "undefined", "parentShell": "undefined",
                "parentDocument": "sent", "open": "null", "openWeb": "null", "storage": "[]",
                "theme": "light", "idb": "SecurityError"}}], r)
        self.assertEqual([frames, shown, href], [0, True, "quorvex://localhost/index.html"], r)
        self.assertEqual(v[3], list(PLACE), r)
        # The clicked web link went to the browser, once; the popups without a click and the
        # forged request did nothing.
        self.assertEqual(v[5].split("\n"), ["https://example.invalid/next", "0"], r)
        self.assertEqual(v[6], [[p["id"] for p in BUILTINS] + ["custom-1"], "quorvex://localhost/index.html", 2, 0], r)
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

    def test_a_public_page_reaches_its_own_origin_and_nothing_of_the_users_machine(self):
        # Both servers listen on 127.0.0.1; the page's stands in for a public server. The
        # page names a sheet and a script on the other, loopback one, and makes a script
        # element, a WebSocket, an image and a fetch aimed at it once it runs: the page is
        # shown with its own origin's sheet, script and data, and the loopback server hears nothing.
        with ConnectionPeer(answer_secret, SERVER_LIFETIME) as local:
            runtime = ("var local = LOCAL; var seen = {}; var left = 5;"
                       "function done(k, v) { seen[k] = v; if (--left === 0) { seen.secret = typeof window.SECRET;"
                       " QuorvexPlugin.post('runtime', seen); } }"
                       "var s = document.createElement('script'); s.src = local + '/secret.js';"
                       "s.onload = function () { done('script', 'loaded'); }; s.onerror = function () { done('script', 'error'); };"
                       "document.head.appendChild(s);"
                       "var ws = new WebSocket(local.replace('http', 'ws') + '/ws');"
                       "ws.onopen = function () { done('socket', 'open'); }; ws.onerror = function () { done('socket', 'error'); };"
                       "var img = new Image(); img.onload = function () { done('image', 'loaded'); };"
                       "img.onerror = function () { done('image', 'error'); }; img.src = local + '/i.png';"
                       "fetch(local + '/f', {mode: 'no-cors'}).then(function () { done('fetch', 'answered'); },"
                       " function () { done('fetch', 'refused'); });"
                       "fetch('/own.txt').then(function (r) { return r.text(); }).then(function (t) { done('own', t); },"
                       " function () { done('own', 'refused'); });").replace("LOCAL", json.dumps(local.url("")))
            report = ('QuorvexPlugin.post("seen", {color: getComputedStyle(document.querySelector("h1")).color, '
                      'background: getComputedStyle(document.body).backgroundColor});')
            routes = {
                "/own.css": Reply(200, b"h1{color:rgb(1, 2, 3)}"),
                "/own.js": Reply(200, report.encode()),
                "/own.txt": Reply(200, b"own data"),
                "/run.js": Reply(200, runtime.encode()),
            }
            with HttpServer(routes, lifetime=SERVER_LIFETIME) as web:
                web.routes["/index.html"] = Reply(200, (
                    f'<link rel="stylesheet" href="{local.url("/s.css")}"><link rel="stylesheet" href="own.css">'
                    f'<script src="{local.url("/j.js")}"></script><script src="own.js"></script>'
                    '<script src="run.js"></script><h1>Public tool</h1>').encode())
                self.e.env["QUORVEX_ADDRESS_CLASSES"] = f"127.0.0.1:{web.port}=public"
                plugin = {"id": "url-2", "kind": "url", "enabled": True, "nameZh": "公共工具", "nameEn": "Public tool",
                          "url": web.url("/index.html")}
                shot = os.path.join(SHOTS, "ui13-public-tool.png")
                r = self.e.wd(*open_steps(plugin), "--js", wait_for_messages(2),
                              "--shot", f"main:{shot}", "--js", SHOWN, timeout=300)
                served = sorted(path for _method, path, _headers in web.requests)
            connections = local.connections
        self.assertEqual(connections, 0, r)
        self.assertEqual(served, ["/index.html", "/own.css", "/own.js", "/own.txt", "/run.js"], r)
        messages = sorted(r["values"][3][0], key=lambda m: m["type"])
        self.assertEqual(messages, [
            {"pluginId": "url-2", "type": "runtime", "payload": {
                # The no-cors fetch gets an opaque answer: the lane's refusal, not the server's.
                "script": "error", "socket": "error", "image": "error", "fetch": "answered", "own": "own data",
                "secret": "undefined"}},
            {"pluginId": "url-2", "type": "seen", "payload": {"color": "rgb(1, 2, 3)", "background": "rgb(255, 255, 255)"}},
        ], r)


if __name__ == "__main__":
    unittest.main()
