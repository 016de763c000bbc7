# open_external_url: the allow-list check and the system opener (a stub xdg-open on PATH
# that records its arguments).
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Harness  # noqa: E402

SETTINGS = {
    "homePageUrl": "https://allowed.test/",
    "externalLinkAllowList": [{"host": "allowed.test"},
                              {"host": "code.test", "pathPrefix": "/owner/repo"}],
}
REFUSED = "该外部链接不在 Quorvex 的允许列表中"
STUB = '#!/bin/sh\nprintf \'%s\\n\' "$1" >> "$CALLS"\nprintf \'%s\\n\' "$#" >> "$CALLS.argc"\nexit ${RC:-0}\n'


class Opener(unittest.TestCase):
    def setUp(self):
        self.t = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.t)
        stub = os.path.join(self.t, "stub")
        os.mkdir(stub)
        with open(os.path.join(stub, "xdg-open"), "w") as f:
            f.write(STUB)
        os.chmod(os.path.join(stub, "xdg-open"), 0o755)
        self.calls = os.path.join(self.t, "calls")
        self.env = {"PATH": stub + ":" + os.environ["PATH"], "CALLS": self.calls}

    def opened(self):
        if not os.path.exists(self.calls):
            return []
        with open(self.calls, encoding="utf-8") as f:
            return f.read().splitlines()

    def open(self, url, env=None):
        with Harness(settings=SETTINGS, env=dict(self.env, **(env or {}))) as h:
            return h.answer(h.call("open_external_url", {"url": url}))

    def test_allowed_links_are_opened_as_serialised(self):
        # The opener gets the URL that was checked, never the text as sent.
        cases = [("https://ALLOWED.test:8443/a?b#c", "https://allowed.test:8443/a?b#c"),
                 ("https://code.test/owner/repo/issues/1", "https://code.test/owner/repo/issues/1"),
                 ("https://allowed.test/", "https://allowed.test/"),
                 ("https://user:pw@allowed.test/x", "https://user:pw@allowed.test/x"),
                 ("https://allowed.test/a/../b", "https://allowed.test/b"),
                 ("https:\\\\allowed.test\\x", "https://allowed.test/x"),
                 ("https://allowed.test/\u00fc?q=\"x\"", "https://allowed.test/%C3%BC?q=%22x%22"),
                 ("https://allowed.test:443", "https://allowed.test/")]
        for url, _ in cases:
            self.assertEqual(self.open(url), {"id": 1, "ok": None}, url)
        self.assertEqual(self.opened(), [want for _, want in cases])
        with open(self.calls + ".argc") as f:
            self.assertEqual(f.read().split(), ["1"] * len(cases))

    def test_refused_links_never_reach_the_opener(self):
        cases = [("http://allowed.test/", REFUSED), ("https://code.test/owner/other", REFUSED),
                 ("https://evil.test\\@allowed.test/", REFUSED), ("https://allowed.test@evil.test/", REFUSED),
                 ("https://allowed.test.evil.test/", REFUSED), ("javascript:alert(1)", REFUSED),
                 ("file:///etc/passwd", REFUSED), ("", "链接格式无效"), ("hello", "链接格式无效"),
                 ("//allowed.test/", "链接格式无效"),
                 # Controls, DEL and spaces anywhere: the parser would drop or encode some of
                 # them, a C argument ends at a NUL, and the opener reads an unknown text as a
                 # local path.
                 ("https://evil.test\u0000@allowed.test/", REFUSED), (" https:/x", REFUSED),
                 (" https://allowed.test/", REFUSED), ("https://allowed.test/ ", REFUSED),
                 ("https://allowed.test/a b", REFUSED), ("https://allowed.test/\ta", REFUSED),
                 ("https://allowed.test/\n", REFUSED), ("\u0001https://allowed.test/", REFUSED),
                 ("https://allowed.test/\u007f", REFUSED), ("https://allo\twed.test/", REFUSED),
                 ("\u0000", REFUSED)]
        with Harness(settings=SETTINGS, env=self.env) as h:
            ids = [(h.call("open_external_url", {"url": url}), want) for url, want in cases]
            for i, want in ids:
                self.assertEqual(h.answer(i), {"id": i, "err": want})
            self.assertEqual(h.err(h.call("open_external_url", {"url": 5})).split(":")[0],
                             "invalid args `url` for command `open_external_url`")
        self.assertEqual(self.opened(), [])

    def test_opener_failures(self):
        self.assertEqual(self.open("https://allowed.test/", {"RC": "4"})["err"], "系统没有成功打开浏览器")
        empty = os.path.join(self.t, "empty")
        os.mkdir(empty)
        self.assertEqual(self.open("https://allowed.test/", {"PATH": empty})["err"],
                         "无法打开浏览器：No such file or directory (os error 2)")
        # Killed by a signal is no success either.
        with open(os.path.join(self.t, "stub", "xdg-open"), "w") as f:
            f.write("#!/bin/sh\nkill -9 $$\n")
        self.assertEqual(self.open("https://allowed.test/")["err"], "系统没有成功打开浏览器")


if __name__ == "__main__":
    unittest.main()
