# check_for_updates: the release route against a loopback release service, and the choice
# between the in-app and the release route.
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Harness  # noqa: E402
from loopback import NO_PROXY_ENV, HttpServer, Reply, redirect  # noqa: E402

RECORD = {"tag_name": "v2.3.0", "html_url": "http://x/r", "assets": [1, 2]}


def settings(server, **over):
    s = {
        "releaseCheckUrl": server.url("/latest"),
        "releasePageUrl": "https://pages.test/releases",
        "homePageUrl": "https://allowed.test/",
        "externalLinkAllowList": [{"host": "allowed.test"},
                                  {"host": "code.test", "pathPrefix": "/owner/repo"}],
        "updater": {"endpoints": ["https://127.0.0.1:1/latest.json"], "pubkey": ""},
        "packageType": "none",
    }
    s.update(over)
    return s


def body(record):
    return json.dumps(record).encode()


def check(settings_, calls=1):
    with Harness(settings=settings_, env=NO_PROXY_ENV) as h:
        ids = [h.call("check_for_updates") for _ in range(calls)]
        return [h.answer(i) for i in ids]


class ReleaseRoute(unittest.TestCase):
    def test_newer_release(self):
        with HttpServer({"/latest": Reply(200, body(RECORD))}) as s:
            answer, = check(settings(s))
            self.assertEqual(json.dumps(answer, ensure_ascii=False),
                             '{"id": 1, "ok": {"currentVersion": "2.2.4", "latestVersion": "2.3.0", '
                             '"available": true, "releaseUrl": "https://pages.test/releases", "inApp": false}}')
            method, path, headers = s.requests[0]
            self.assertEqual((method, path), ("GET", "/latest"))
            self.assertEqual(headers["user-agent"], "Quorvex/2.2.4")

    def test_release_link_passes_the_link_check_or_gives_way_to_the_release_page(self):
        page = "https://pages.test/releases"
        cases = [("https://evil.test/", page), ("http://code.test/owner/repo/releases/tag/v9.9.9", page),
                 ("https://code.test/owner/other/releases", page), ("h", page),
                 ("https://evil.test\u0000@allowed.test/", page), (" https://allowed.test/", page),
                 ("https://code.test/owner/repo/releases/tag/v9.9.9",
                  "https://code.test/owner/repo/releases/tag/v9.9.9"),
                 ("https://ALLOWED.test/r", "https://ALLOWED.test/r")]
        with HttpServer({}) as s, Harness(settings=settings(s), env=NO_PROXY_ENV) as h:
            for html_url, want in cases:
                s.routes["/latest"] = Reply(200, body({"tag_name": "v9.9.9", "html_url": html_url}))
                answer = h.ok(h.call("check_for_updates"))
                self.assertEqual((answer["releaseUrl"], answer["available"]), (want, True), html_url)

    def test_tag_table(self):
        cases = [("vv2.3.0", "2.3.0", True), ("V2.3.0", "2.3.0", True), ("2.1.0", "2.1.0", False),
                 ("2.2.4", "2.2.4", False), ("2.3", "2.3", True), ("2.2.4-beta.1", "2.2.4-beta.1", True),
                 ("2.2.4-beta", "2.2.4-beta", False), ("2.10.0", "2.10.0", True),
                 ("vV2.2.5 ", "2.2.5 ", True)]
        with HttpServer({}) as s, Harness(settings=settings(s), env=NO_PROXY_ENV) as h:
            # One call at a time, the release record changed between calls.
            for tag, latest, available in cases:
                s.routes["/latest"] = Reply(200, body({"tag_name": tag, "html_url": "h"}))
                answer = h.ok(h.call("check_for_updates"))
                self.assertEqual(answer["latestVersion"], latest, tag)
                self.assertIs(answer["available"], available, tag)
                self.assertEqual(answer["currentVersion"], "2.2.4")

    def test_failures(self):
        cases = [
            (Reply(404, b"{}"), "连接 GitHub 检查更新失败：HTTP 404 Not Found"),
            (Reply(503, b"busy"), "连接 GitHub 检查更新失败：HTTP 503 Service Unavailable"),
            (Reply(200, b'{"tag_name":"v2.3.0"}'), "解析 GitHub 版本信息失败：missing field `html_url`"),
            (Reply(200, b'{"tag_name":"v1","html_url":"h","tag_name":"v2"}'),
             "解析 GitHub 版本信息失败：duplicate field `tag_name`"),
            (Reply(200, b'"v2"'), "解析 GitHub 版本信息失败：invalid type"),
            (Reply(200, b'{"tag_name":"v\xe9","html_url":"h"}'), "解析 GitHub 版本信息失败："),
            (Reply(200, b""), "解析 GitHub 版本信息失败："),
        ]
        with HttpServer({}) as s, Harness(settings=settings(s), env=NO_PROXY_ENV) as h:
            for reply, start in cases:
                s.routes["/latest"] = reply
                answer = h.answer(h.call("check_for_updates"))
                self.assertEqual(list(answer), ["id", "err"], answer)
                self.assertTrue(answer["err"].startswith(start), (start, answer))
        # Nobody listens on port 1; a setting that is no URL fails on the same step.
        for address in ("http://127.0.0.1:1/latest", "not a url"):
            answer, = check(settings(s, releaseCheckUrl=address))
            self.assertTrue(answer["err"].startswith("连接 GitHub 检查更新失败："), answer)

    def test_redirect_is_followed(self):
        routes = {"/latest": redirect(301, "/real"), "/real": Reply(200, body(RECORD))}
        with HttpServer(routes) as s:
            answer, = check(settings(s))
            self.assertEqual(answer["ok"]["latestVersion"], "2.3.0")
            self.assertEqual([r[1] for r in s.requests], ["/latest", "/real"])

    def test_several_checks_at_once(self):
        with HttpServer({"/latest": Reply(200, body(RECORD))}) as s:
            answers = check(settings(s), calls=4)
            self.assertTrue(all(a["ok"]["available"] for a in answers), answers)
            self.assertEqual(len(s.requests), 4)


class Routes(unittest.TestCase):
    def test_release_route_without_a_usable_updater(self):
        key = {"endpoints": ["https://127.0.0.1:1/latest.json"], "pubkey": "a2V5"}
        variants = [
            {"updater": None},
            {"updater": {"endpoints": ["https://127.0.0.1:1/latest.json"], "pubkey": 5}},
            {"updater": {"endpoints": ["https://127.0.0.1:1/latest.json"]}},
            {"updater": key, "packageType": "deb"},
            {"updater": key, "packageType": "rpm"},
        ]
        with HttpServer({"/latest": Reply(200, body(RECORD))}) as s:
            for v in variants:
                answer, = check(settings(s, **v))
                self.assertIs(answer["ok"]["inApp"], False, v)
            self.assertEqual(len(s.requests), len(variants))

    def test_in_app_route_never_asks_the_release_service(self):
        with HttpServer({"/latest": Reply(200, body(RECORD))}) as s:
            answer, = check(settings(s, updater={"endpoints": ["https://127.0.0.1:1/latest.json"],
                                                 "pubkey": "a2V5"}, packageType="none"))
            # A malformed key fails the builder; no fall-back to the release route.
            self.assertTrue(answer["err"].startswith("Invalid updater public key: "), answer)
            self.assertEqual(s.requests, [])


if __name__ == "__main__":
    unittest.main()
