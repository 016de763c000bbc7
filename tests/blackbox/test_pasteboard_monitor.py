# The pasteboard monitor on the fake pasteboard: the baseline, hand-off as the pending
# item or as events, excluded sources, own writes, the pause and poisoned locks.
import base64
import os
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Harness, poll_until  # noqa: E402
from clip_images import png_bytes  # noqa: E402

MONITOR = ["--startup", "--", "quorvex"]
XCLIP = {"exe": "/usr/bin/xclip", "name": "xclip"}
WAIT = {"sleep_ms": 1500}
CREATE = 'create dropzone index.html?window=dropzone 282x202 min 246x188 "Quorvex Results"'
PREFS = {"minimizeToTray": True, "showInTaskbarDock": True, "clipboardWatcherEnabled": True,
         "clipboardExcludeOffice": True, "clipboardExcludedApps": []}


def b64(data):
    return base64.b64encode(data).decode()


def png(tag):
    """A distinct 1x1 PNG for each tag."""
    return png_bytes(1, 1, bytes([tag % 256, tag // 256 % 256, 7, 255]))


def copy(data, owner=XCLIP, extra=None):
    targets = {"image/png": {"base64": b64(data)}}
    targets.update({k: {"text": v} for k, v in (extra or {}).items()})
    return {"fake": "pasteboard", "targets": targets, "owner": owner}


def prefs(h, **changes):
    return h.call("update_desktop_preferences", {"preferences": dict(PREFS, **changes)})


def fetched(h, url, window="dropzone"):
    """{"status", "base64"...} of one fetch of `url` as `window`'s page."""
    count = len([l for l in h.lines if "fetched" in l])
    h.send({"fake": "fetch", "window": window, "url": url})
    h.wait_for(lambda: len([l for l in h.lines if "fetched" in l]) > count, what="the fetch")
    return [l for l in h.lines if "fetched" in l][-1]


def images(h):
    """The bytes (base64) of every clipboard:image event, fetched once from its address as
    the floating window's page does."""
    got = h.__dict__.setdefault("clipboard_bytes", {})
    out = []
    for e in [e for e in h.events if e["event"] == "clipboard:image"]:
        url = e["payload"]["dataUrl"]
        if url not in got:
            got[url] = fetched(h, url).get("base64")
        out.append(got[url])
    return out


def dump_until(h, ready, what):
    """The monitor's period stretches under load: wait for the outcome, not a fixed time."""
    return poll_until(h.dump, ready, what, timeout=10, poll=0.1)


def take_when_pending(h):
    dump_until(h, lambda s: s["pendingClipboard"] is not None, "the pending clipboard item")
    return h.ok(h.call("take_pending_clipboard"))


class Monitor(unittest.TestCase):
    def setUp(self):
        self.t = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.t)

    def test_baseline_pending_item_then_events(self):
        a, b, c = png(1), png(2), png(3)
        for name in ("p1.png", "p2.png"):
            with open(os.path.join(self.t, name), "wb") as f:
                f.write(png(9))
        p1, p2 = (os.path.realpath(os.path.join(self.t, n)) for n in ("p1.png", "p2.png"))
        with Harness(extra_args=MONITOR) as h:
            h.send(copy(a))
            h.ok(prefs(h))
            h.send(WAIT)
            self.assertIsNone(h.ok(h.call("take_pending_clipboard")))  # what was there is the baseline
            self.assertNotIn("dropzone", h.dump()["windows"])

            h.send(copy(b))
            item = take_when_pending(h)
            self.assertIsNone(h.ok(h.call("take_pending_clipboard")))
            state = h.dump()
            self.assertIn(CREATE, state["log"])
            self.assertNotIn("show dropzone", state["log"])
            self.assertIs(state["windows"]["dropzone"]["visible"], False)

            # The window exists, hidden: hand-offs are events now.
            sent = h.send(copy(c))
            h.wait_for(lambda: b64(c) in images(h), timeout=5, what="clipboard:image")
            event = next(e for e in h.events if e["event"] == "clipboard:image")
            self.assertLess(h.arrival(event) - sent, 1.5)
            uris = "".join("file://%s\r\n" % p for p in (p1, p2))
            h.send({"fake": "pasteboard", "targets": {"text/uri-list": {"text": uris}}, "owner": XCLIP})
            h.wait_for(lambda: any(e["event"] == "clipboard:paths" for e in h.events), timeout=5,
                       what="clipboard:paths")
            state = h.dump()
        self.assertEqual(list(item), ["kind", "data", "name", "type"])
        self.assertEqual((item["kind"], item["data"], item["type"]), ("image", b64(b), "image/png"))
        self.assertRegex(item["name"], r"^clipboard-\d{13}\.png$")
        self.assertEqual(list(event["payload"]), ["dataUrl", "name", "type"])
        self.assertEqual(event["payload"]["type"], "image/png")
        self.assertEqual(images(h), [b64(c)])
        self.assertEqual([e["payload"] for e in h.events if e["event"] == "clipboard:paths"], [[p1, p2]])
        self.assertIsNone(state["pendingClipboard"])
        self.assertEqual(state["log"].count(CREATE), 1)
        self.assertNotIn("show dropzone", state["log"])

    def test_excluded_sources(self):
        excel = {"org.nspasteboard.source": "com.microsoft.Excel"}
        rows = [
            # (what, preference changes, owner, extra targets, handed off)
            ("listed executable, other case", {"clipboardExcludedApps": ["/usr/bin/XCLIP"]}, XCLIP, None, False),
            ("empty list", {}, XCLIP, None, True),
            ("source identifier, office on", {}, XCLIP, excel, False),
            ("source identifier, office off", {"clipboardExcludeOffice": False}, XCLIP, excel, True),
            ("source identifier, not the owner", {"clipboardExcludeOffice": False, "clipboardExcludedApps": ["xclip"]},
             XCLIP, excel, True),
            ("office target type", {}, XCLIP, {"COM.MICROSOFT.WORD8": "x"}, False),
            ("office executable", {}, {"exe": "/opt/office/WINWORD.EXE", "name": "WINWORD.EXE"}, None, False),
            ("bundle path entry", {"clipboardExcludedApps": ["/Applications/Foo.APP"]},
             {"exe": "/opt/foo", "name": "foo-bin"}, None, False),
            ("blank and root entries", {"clipboardExcludedApps": ["   ", "/"]}, XCLIP, None, True),
            ("no owner process", {"clipboardExcludedApps": ["xclip"]}, None, None, True),
        ]
        with Harness(extra_args=MONITOR) as h:
            h.send({"fake": "window", "label": "dropzone", "visible": False})
            h.ok(prefs(h))
            h.send(WAIT)  # the empty pasteboard is the baseline
            for i, (what, changes, owner, extra, handed_off) in enumerate(rows, start=10):
                h.ok(prefs(h, **changes))
                data = b64(png(i))
                h.send(copy(png(i), owner, extra))
                if handed_off:
                    h.wait_for(lambda: data in images(h), timeout=5, what=what)
                else:
                    h.pump(1.5)
                    self.assertNotIn(data, images(h), what)
            # A poisoned source-settings lock counts as office on and an empty list.
            h.send({"poison": "clipboardSources"})
            self.assertEqual(h.err(prefs(h, clipboardExcludeOffice=False)), "剪贴板来源设置不可用")
            h.send(copy(png(99), XCLIP, excel))
            h.pump(1.5)
            self.assertNotIn(b64(png(99)), images(h))
            h.send(copy(png(100)))
            h.wait_for(lambda: b64(png(100)) in images(h), timeout=5, what="after the poison")
            state = h.dump()
        self.assertNotIn(CREATE, state["log"])
        self.assertIsNone(state["pendingClipboard"])

    def test_own_writes_and_pause(self):
        d, e = png(4), png(5)
        with Harness(extra_args=MONITOR) as h:
            h.ok(prefs(h))
            h.send(WAIT)
            self.assertIsNone(h.ok(h.call("copy_text", {"text": "x"})))
            self.assertIsNone(h.ok(h.call("copy_image_data", {"data": list(png(6))})))
            h.pump(4.5)  # past the ignore window: the write's count was recorded as handled
            self.assertIsNone(h.ok(h.call("take_pending_clipboard")))
            self.assertNotIn(CREATE, h.dump()["log"])

            self.assertIs(h.ok(h.call("set_clipboard_monitor_paused", {"paused": True})), True)
            self.assertIn({"event": "clipboard:monitor-paused", "payload": True}, h.events)
            h.send(copy(d))
            h.send(WAIT)
            self.assertIs(h.ok(h.call("set_clipboard_monitor_paused", {"paused": False})), False)
            h.send(WAIT)
            self.assertIsNone(h.ok(h.call("take_pending_clipboard")))  # d was there when watching resumed
            h.send(copy(e))
            dump_until(h, lambda s: s["pendingClipboard"] is not None, "the pending clipboard item")
            # The floating window's page takes it by address; the address is its window's alone.
            item = h.ok(h.call("take_pending_clipboard", {"byAddress": True}, window="dropzone"))
            other = fetched(h, item["dataUrl"], window="main")
            own = fetched(h, item["dataUrl"])
            again = fetched(h, item["dataUrl"])
            state = h.dump()
        self.assertEqual(list(item), ["kind", "dataUrl", "name", "type"])
        self.assertEqual((item["kind"], item["type"]), ("image", "image/png"))
        self.assertEqual([other["status"], own["status"], own["base64"], again["status"]], [404, 200, b64(e), 404])
        self.assertEqual(state["monitorGeneration"], 2)

    def test_watching_waits_for_the_preferences(self):
        with Harness(extra_args=MONITOR) as h:
            h.send(WAIT)
            h.send(copy(png(7)))  # no preferences yet: not watching, no baseline
            h.send(WAIT)
            h.send(copy(png(8)))
            h.send(WAIT)
            first = h.ok(h.call("take_pending_clipboard"))
            h.ok(prefs(h, clipboardWatcherEnabled=False))
            h.send(copy(png(9)))
            h.send(WAIT)
            second = h.ok(h.call("take_pending_clipboard"))
            state = h.dump()
        self.assertIsNone(first)
        self.assertIsNone(second)
        self.assertNotIn(CREATE, state["log"])

    def test_files_without_images_and_unreadable_images(self):
        notes = os.path.join(self.t, "notes.txt")
        with open(notes, "w") as f:
            f.write("x")
        with Harness(extra_args=MONITOR) as h:
            h.send({"fake": "window", "label": "dropzone", "visible": False})
            h.ok(prefs(h))
            h.send(WAIT)
            h.send({"fake": "pasteboard", "targets": {"text/uri-list": {"text": "file://%s\r\n" % notes}},
                    "owner": XCLIP})
            h.pump(1.5)
            # A pasteboard that cannot be read yet is examined again and handed off once it reads.
            h.send({"fake": "fail", "op": "clipboard_read", "text": "owner busy"})
            h.send(copy(png(11)))
            h.pump(1.5)
            self.assertEqual(images(h), [])
            h.send({"fake": "fail", "op": "clipboard_read"})
            h.wait_for(lambda: images(h), timeout=5, what="the retried image")
        self.assertEqual(images(h), [b64(png(11))])
        self.assertFalse(any(e["event"] == "clipboard:paths" for e in h.events))

    def test_poisoned_pending_item_still_creates_the_window(self):
        with Harness(extra_args=MONITOR) as h:
            h.send({"poison": "pendingClipboard"})
            h.ok(prefs(h))
            h.send(WAIT)
            h.send(copy(png(12)))
            state = dump_until(h, lambda s: CREATE in s["log"], "the window's creation")
            failed = h.err(h.call("take_pending_clipboard"))
        self.assertIn(CREATE, state["log"])
        self.assertEqual(failed, "剪贴板待处理状态不可用")


class CornerDrop(unittest.TestCase):
    SCREEN = {"fake": "monitor", "x": 0, "y": 0, "width": 2880, "height": 1800, "scale": 2}

    def setUp(self):
        self.t = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.t)
        t = self.t
        with open(os.path.join(t, "notes.txt"), "w") as f:
            f.write("x")
        os.mkdir(os.path.join(t, "dir.png"))
        with open(os.path.join(t, "a.png"), "wb") as f:
            f.write(png(1))
        os.symlink(os.path.join(t, "a.png"), os.path.join(t, "link.PNG"))
        os.symlink(os.path.join(t, "gone.png"), os.path.join(t, "broken.png"))

    def p(self, name):
        return os.path.join(self.t, name)

    def drop(self, h, *names):
        return h.call("submit_corner_drop", {"paths": [self.p(n) for n in names]})

    def test_drop_shows_the_window_then_announces(self):
        with Harness() as h:
            h.send(self.SCREEN)
            sent = time.monotonic()
            first = self.drop(h, "notes.txt", "dir.png", "a.png")
            self.assertIsNone(h.ok(first))
            event = {"event": "corner:drop", "payload": None}
            h.wait_for(lambda: event in h.lines, timeout=5, what="corner:drop")
            self.assertGreaterEqual(h.arrival(event) - sent, 0.25)
            self.assertEqual(h.ok(h.call("take_pending_corner_drop")), [self.p("a.png")])
            self.assertEqual(h.ok(h.call("take_pending_corner_drop")), [])
            log = h.dump()["log"]
            self.assertEqual([l for l in log if l.split(" ")[0] in ("create", "move", "show")],
                             [CREATE, "move dropzone 2280 1360", "show dropzone"])

            # The window is there: no creation, no wait.
            second = self.drop(h, "broken.png", "link.PNG", "a.png")
            self.assertIsNone(h.ok(second))
            h.wait_for(lambda: h.lines.count(event) == 2, timeout=5, what="second corner:drop")
            state = h.dump()
            self.assertEqual(state["log"].count(CREATE), 1)
            self.assertEqual(state["cornerDrops"], [self.p("link.PNG"), self.p("a.png")])

            self.assertEqual(h.err(self.drop(h, "notes.txt", "dir.png")), "拖放内容中没有支持的图片")
            self.assertEqual(h.err(h.call("submit_corner_drop", {"paths": []})), "拖放内容中没有支持的图片")
            self.assertTrue(h.err(h.call("submit_corner_drop", {"paths": "a.png"})).startswith(
                "invalid args `paths` for command `submit_corner_drop`"))
            self.assertEqual(h.dump()["cornerDrops"], [self.p("link.PNG"), self.p("a.png")])
            self.assertEqual(h.lines.count(event), 2)

            h.send({"poison": "cornerDrops"})
            self.assertEqual(h.err(self.drop(h, "a.png")), "拖放队列不可用")
            self.assertEqual(h.err(h.call("take_pending_corner_drop")), "拖放队列不可用")

    def test_failures_keep_the_new_paths(self):
        with Harness() as h:
            h.send(self.SCREEN)
            h.send({"fake": "fail", "op": "create dropzone", "text": "no window"})
            self.assertEqual(h.err(self.drop(h, "a.png")), "no window")
            self.assertEqual(h.dump()["cornerDrops"], [self.p("a.png")])
            h.send({"fake": "fail", "op": "create dropzone"})
            h.send({"fake": "fail", "op": "emit", "text": "x"})
            self.assertEqual(h.err(self.drop(h, "link.PNG")), "x")
            state = h.dump()
        self.assertEqual(state["cornerDrops"], [self.p("link.PNG")])
        self.assertIs(state["windows"]["dropzone"]["visible"], True)


if __name__ == "__main__":
    unittest.main()
