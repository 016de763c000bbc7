# fetch_plugin_source against a loopback server: size cap, UTF-8 only, schemes, redirects;
# a page's sheets and scripts only from public addresses or the page's own kind of address.
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Harness  # noqa: E402
from loopback import NO_PROXY_ENV, HttpServer, Reply, redirect  # noqa: E402

CAP = 8388608
TOO_LARGE = "插件页面超过 8 MB，已停止载入"
NOT_UTF8 = "插件页面不是有效的 UTF-8 文本"


class PluginPages(unittest.TestCase):
    def test_table(self):
        routes = {
            "/exact": Reply(200, b"a" * CAP),
            "/over": Reply(200, b"a" * (CAP + 1)),
            "/over-chunked": Reply(200, b"a" * (CAP + 1), chunked=True),
            "/exact-chunked": Reply(200, b"a" * CAP, chunked=True),
            "/bom-ish": Reply(200, b"\xff\xfe"),
            "/latin1": Reply(200, b"caf\xe9", {"Content-Type": "text/html; charset=iso-8859-1"}),
            "/empty": Reply(200, b""),
            "/text": Reply(200, "<p>插件 ü</p>\r\n \x00".encode(), {"Content-Type": "text/plain; charset=gbk"}),
            "/to-file": redirect(302, "file:///etc/passwd"),
            "/to-text": redirect(307, "/text"),
            "/missing": Reply(404, b"nope"),
            "/broken": Reply(500, b"x"),
        }
        with HttpServer(routes) as s, Harness(env=NO_PROXY_ENV) as h:
            ids = {path: h.call("fetch_plugin_source", {"url": s.url(path)}) for path in routes}
            answers = {path: h.answer(i) for path, i in ids.items()}
            ok = {p: a.get("ok") for p, a in answers.items()}
            err = {p: a.get("err") for p, a in answers.items()}
            self.assertEqual(len(ok["/exact"]), CAP)
            self.assertEqual(len(ok["/exact-chunked"]), CAP)
            self.assertEqual(err["/over"], TOO_LARGE)
            self.assertEqual(err["/over-chunked"], TOO_LARGE)
            self.assertEqual(err["/bom-ish"], NOT_UTF8)
            self.assertEqual(err["/latin1"], NOT_UTF8)
            self.assertEqual(answers["/empty"], {"id": ids["/empty"], "ok": ""})
            self.assertEqual(ok["/text"], "<p>插件 ü</p>\r\n \x00")
            self.assertEqual(ok["/to-text"], "<p>插件 ü</p>\r\n \x00")
            self.assertTrue(err["/to-file"].startswith("读取插件失败："), answers["/to-file"])
            self.assertNotIn("root:", err["/to-file"])
            self.assertEqual(err["/missing"], "读取插件失败：HTTP 404 Not Found")
            self.assertEqual(err["/broken"], "读取插件失败：HTTP 500 Internal Server Error")
            for _, path, headers in s.requests:
                self.assertEqual(headers.get("user-agent"), "Quorvex/2.2.4/PluginRuntime", path)
                self.assertNotIn("accept-encoding", headers, path)

    def test_addresses_refused_before_any_request(self):
        cases = [("ftp://x/", "只支持 HTTP(S) 插件"), ("file:///etc/passwd", "只支持 HTTP(S) 插件"),
                 ("data:text/html,hi", "只支持 HTTP(S) 插件"), ("example", "插件地址格式无效"),
                 ("", "插件地址格式无效"), ("http://", "插件地址格式无效")]
        with Harness(env=NO_PROXY_ENV) as h:
            ids = [(h.call("fetch_plugin_source", {"url": url}), want) for url, want in cases]
            for i, want in ids:
                self.assertEqual(h.answer(i), {"id": i, "err": want})
            i = h.call("fetch_plugin_source", {})
            self.assertEqual(h.err(i), "command fetch_plugin_source missing required key url")

    def test_sheets_and_scripts_only_from_public_addresses_or_the_pages_own_kind(self):
        # Every server listens on 127.0.0.1; the overrides make `web` (and `web2`) stand in
        # for public servers and `lan` for a private one; `local` stays loopback.
        web_routes = {"/page.html": Reply(200, b"<p>page</p>"), "/own.css": Reply(200, b"p{}")}
        with HttpServer(web_routes) as web, HttpServer({"/": Reply(200, b"x")}) as web2, \
                HttpServer({"/s.css": Reply(200, b"local css"), "/index.html": Reply(200, b"<p>local</p>")}) as local, \
                HttpServer({"/j.js": Reply(200, b"lan js")}) as lan:
            web.routes["/to-local"] = redirect(302, local.url("/s.css"))
            web.routes["/to-web2"] = redirect(302, web2.url("/"))
            classes = f"127.0.0.1:{web.port}=public,127.0.0.1:{web2.port}=public,127.0.0.1:{lan.port}=private"
            localhost = f"http://localhost:{local.port}/s.css"
            with Harness(env=NO_PROXY_ENV, extra_args=["--address-classes", classes]) as h:
                def fetch(url, page=None):
                    args = {"url": url} if page is None else {"url": url, "page": page}
                    return h.answer(h.call("fetch_plugin_source", args)).get("ok", "error")

                page, local_page = web.url("/page.html"), local.url("/index.html")
                self.assertEqual(fetch(page), "<p>page</p>")
                self.assertEqual(fetch(local_page), "<p>local</p>")
                cases = [
                    (web.url("/own.css"), page, "p{}"),            # the page's own public origin
                    (web2.url("/"), page, "x"),                      # another public server
                    (web.url("/to-web2"), page, "x"),                # redirected to a public one
                    (local.url("/s.css"), page, None),               # loopback for a public page
                    (localhost, page, None),                         # a name: the address counts
                    (web.url("/to-local"), page, None),              # redirected to loopback
                    (lan.url("/j.js"), page, None),                  # private for a public page
                    (local.url("/s.css"), local_page, "local css"),  # loopback for a loopback page
                    (lan.url("/j.js"), local_page, None),            # private is another kind
                    (web2.url("/"), local_page, "x"),
                    (local.url("/s.css"), "", None),                 # a page of no address
                    (local.url("/s.css"), web.url("/never-fetched"), None),
                ]
                for url, of_page, want in cases:
                    self.assertEqual(fetch(url, of_page), want, (url, of_page))
                h.finish()
                self.assertIn("Quorvex plugin: %s left out: it is on a loopback address (127.0.0.1:%d), its page on a "
                              "public one" % (local.url("/s.css"), local.port), h.stderr)
            self.assertEqual([p for _, p, _ in local.requests], ["/index.html", "/s.css"])
            self.assertEqual([p for _, p, _ in lan.requests], [])
            self.assertEqual(sorted(p for _, p, _ in web.requests),
                             ["/own.css", "/page.html", "/to-local", "/to-web2"])
            # Errors stay errors for a sheet.
            with Harness(env=NO_PROXY_ENV, extra_args=["--address-classes", classes]) as h:
                h.answer(h.call("fetch_plugin_source", {"url": page}))
                self.assertEqual(h.err(h.call("fetch_plugin_source", {"url": web.url("/gone"), "page": page})),
                                 "读取插件失败：HTTP 404 Not Found")
                self.assertEqual(h.err(h.call("fetch_plugin_source", {"url": "ftp://x/", "page": page})),
                                 "只支持 HTTP(S) 插件")

    def test_no_proxy_stands_between_a_page_and_its_address(self):
        # Through a proxy the address connected to would be the proxy's: a proxy on this
        # machine would make every page count as one of this machine's.
        with HttpServer({"/page.html": Reply(200, b"<p>page</p>"), "/s.css": Reply(200, b"p{}")}) as site, \
                HttpServer({}) as proxy:
            env = {"http_proxy": proxy.url("/"), "HTTP_PROXY": proxy.url("/"), "no_proxy": None, "NO_PROXY": None}
            with Harness(env=env) as h:
                page = site.url("/page.html")
                self.assertEqual(h.ok(h.call("fetch_plugin_source", {"url": page})), "<p>page</p>")
                self.assertEqual(h.ok(h.call("fetch_plugin_source", {"url": site.url("/s.css"), "page": page})), "p{}")
            self.assertEqual(proxy.requests, [])
            self.assertEqual([p for _, p, _ in site.requests], ["/page.html", "/s.css"])

    def test_endless_chunked_page_stops_after_the_cap(self):
        with HttpServer({"/huge": Reply(200, chunked=True, total=1 << 30)}) as s, \
                Harness(env=NO_PROXY_ENV) as h:
            start = time.monotonic()
            self.assertEqual(h.err(h.call("fetch_plugin_source", {"url": s.url("/huge")})), TOO_LARGE)
            self.assertLess(time.monotonic() - start, 5)


if __name__ == "__main__":
    unittest.main()
