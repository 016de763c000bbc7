"""The crop road on the fake platform: who may open a crop window, the request id and window,
the preview, finishing with an edit or a cancel, closing and destroying the window, and many
crop windows waiting at once."""
import base64
import os
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Harness  # noqa: E402
from image_files import convert, ihdr, size_of  # noqa: E402

DIMENSIONS = "裁剪范围或输出尺寸无效 / Invalid crop or output dimensions"
ANIMATED = "动图暂不支持裁剪 / Cropping animated images is not supported"
TITLE = "裁剪图片 · Quorvex"


def created(h):
    return [line["label"] for line in h.lines if line.get("window") == "created"]


def closed(h):
    return [line["label"] for line in h.lines if line.get("window") == "closed"]


def answered_null(answer):
    return "ok" in answer and answer["ok"] is None


def open_crop(h, path, window="dropzone"):
    """Opens a crop window; answers (call id, label, request id) once the window exists."""
    count = len(created(h))
    cid = h.call("open_crop_editor", {"path": path}, window=window)
    h.wait_for(lambda: len(created(h)) > count or cid in h.answers, timeout=20, what="crop window")
    if cid in h.answers:
        raise AssertionError("open answered at once: %r" % h.answers[cid])
    label = created(h)[count]
    return cid, label, label[len("crop-"):]


class CropRoad(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.t = os.path.realpath(self.tmp.name)
        self.e = os.path.join(self.t, "e")
        os.makedirs(self.e)
        self.wide = os.path.join(self.e, "wide.png")
        convert("-size", "100x50", "xc:blue", self.wide)
        self.meta = os.path.join(self.e, "meta.png")
        convert("-size", "8x8", "xc:red", "-set", "comment", "acTL", self.meta)

    def tearDown(self):
        self.tmp.cleanup()

    def edited(self):
        return sorted(n for n in os.listdir(self.e) if "-edited" in n)

    def test_the_whole_road(self):
        with Harness() as h:
            # Refused opens take no request number.
            link = os.path.join(self.t, "link.png")
            os.symlink(self.wide, link)
            refusals = [
                (self.wide, "crop-9-9", "Invalid crop caller"),
                (self.wide, "other", "Invalid crop caller"),
                ("e/wide.png", "dropzone", "Invalid crop source"),
                ("", "dropzone", "Invalid crop source"),
                (self.e, "dropzone", "Invalid crop source"),
                (os.path.join(self.e, "gone.png"), "dropzone", "Invalid crop source"),
                (self.meta, "dropzone", ANIMATED),
            ]
            for path, window, text in refusals:
                with self.subTest(path=path, window=window):
                    self.assertEqual(h.err(h.call("open_crop_editor", {"path": path}, window=window)), text)
            self.assertEqual(created(h), [])

            # Open 7 through a link: the request names the link's target.
            seven = h.call("open_crop_editor", {"path": link}, window="dropzone")
            h.wait_for(lambda: created(h), timeout=20, what="crop window")
            label = created(h)[0]
            self.assertRegex(label, r"^crop-[0-9]+-1$")
            request = label[len("crop-"):]
            nanos = int(request.split("-")[0])
            self.assertLess(abs(nanos / 1e9 - time.time()), 60)
            self.assertNotIn(seven, h.answers)

            for req, window in ((request, "dropzone"), ("1-1", label), (request, "crop-" + request + "x")):
                with self.subTest(request=req, window=window):
                    self.assertEqual(h.err(h.call("get_crop_editor_source", {"request": req}, window=window)),
                                     "Invalid crop request identity")
            source = h.ok(h.call("get_crop_editor_source", {"request": request}, window=label))
            self.assertEqual(list(source), ["path", "name", "width", "height", "preview"])
            self.assertEqual({k: source[k] for k in ("path", "name", "width", "height")},
                             {"path": self.wide, "name": "wide.png", "width": 100, "height": 50})
            prefix = "data:image/png;base64,"
            self.assertTrue(source["preview"].startswith(prefix))
            png = base64.b64decode(source["preview"][len(prefix):], validate=True)
            self.assertEqual(ihdr(png)[:2], (2400, 1200))

            finish = lambda edit, window=label: h.answer(h.call(  # noqa: E731
                "finish_crop_editor", {"request": request, "edit": edit}, window=window))
            self.assertEqual(finish([0, 0, 50, 50, 50, 50], window="main").get("err"),
                             "Invalid crop request identity")
            self.assertEqual(finish([0, 0, 101, 50, 101, 50]).get("err"), DIMENSIONS)
            self.assertEqual(closed(h), [])
            self.assertNotIn(seven, h.answers)
            self.assertTrue(answered_null(finish([0, 0, 50, 50, 50, 50])))
            out = os.path.join(self.e, "wide-edited.png")
            self.assertEqual(h.answer(seven)["ok"], out)
            self.assertEqual(size_of(out), "50x50")
            h.wait_for(lambda: closed(h) == [label], timeout=10, what="closed line")
            self.assertEqual(finish(None).get("err"), "Crop request expired")

            # Open 8, cancelled by the page.
            eight, label8, request8 = open_crop(h, self.wide)
            self.assertTrue(label8.endswith("-2"), label8)
            self.assertTrue(answered_null(h.answer(h.call(
                "finish_crop_editor", {"request": request8, "edit": None}, window=label8))))
            self.assertTrue(answered_null(h.answer(eight)))
            h.wait_for(lambda: label8 in closed(h), timeout=10, what="closed line")

            # Opens 9 and 10, ended by a close request and by destruction of their window.
            for event in ("close_requested", "destroyed"):
                with self.subTest(event=event):
                    cid, lbl, _ = open_crop(h, self.wide)
                    h.send({"fake": "window_event", "label": lbl, "event": event})
                    self.assertTrue(answered_null(h.answer(cid)))
                    h.wait_for(lambda: lbl in closed(h), timeout=10, what="closed line")
            self.assertEqual(self.edited(), ["wide-edited.png"])

            state = h.dump()
        log = state["log"]
        self.assertIn('create %s index.html?window=crop&request=%s 960x660 min 700x480 "%s" centered'
                      % (label, request, TITLE), log)
        self.assertIn("close " + label, log)
        self.assertIn("close " + label8, log)
        self.assertEqual(list(state["windows"]), ["main"])
        self.assertEqual(h.returncode, 0)

    def test_a_failed_window_removes_the_request(self):
        with Harness() as h:
            h.send({"fake": "fail", "op": "create", "text": "no display"})
            self.assertEqual(h.err(h.call("open_crop_editor", {"path": self.wide})), "no display")
            h.send({"fake": "fail", "op": "create", "text": None})
            cid, label, request = open_crop(h, self.wide, window="preferences")
            self.assertTrue(label.endswith("-2"), label)
            h.call("finish_crop_editor", {"request": request}, window=label)
            self.assertTrue(answered_null(h.answer(cid)))

    def test_a_failed_edit_keeps_the_request_open(self):
        with Harness() as h:
            cid, label, request = open_crop(h, self.wide, window="main")
            # The source changes under the open request: the edit answers the decoder's text.
            with open(self.wide, "wb") as f:
                f.write(b"not an image any more")
            failed = h.answer(h.call("finish_crop_editor", {"request": request, "edit": [0, 0, 1, 1, 1, 1]},
                                     window=label))
            self.assertIn("err", failed)
            self.assertNotIn(cid, h.answers)
            convert("-size", "30x20", "xc:green", self.wide)
            self.assertTrue(answered_null(h.answer(h.call(
                "finish_crop_editor", {"request": request, "edit": [0, 0, 30, 20, 15, 10]}, window=label))))
            out = h.answer(cid)["ok"]
            self.assertEqual(size_of(out), "15x10")

    def test_many_crop_windows_wait_at_once(self):
        with Harness() as h:
            opens = [h.call("open_crop_editor", {"path": self.wide}) for _ in range(20)]
            h.wait_for(lambda: len(created(h)) == 20, timeout=60, what="20 crop windows")
            t0 = time.monotonic()
            h.ok(h.call("get_watcher_state", {}, id=99), timeout=10)
            self.assertLess(time.monotonic() - t0, 10)
            self.assertTrue(all(cid not in h.answers for cid in opens))
            labels = created(h)
            self.assertEqual(sorted(int(l.rsplit("-", 1)[1]) for l in labels), list(range(1, 21)))
            for lbl in labels:
                h.call("finish_crop_editor", {"request": lbl[len("crop-"):], "edit": None}, window=lbl)
            for cid in opens:
                self.assertTrue(answered_null(h.answer(cid, timeout=30)))
            h.wait_for(lambda: len(closed(h)) == 20, timeout=10, what="20 closed lines")
        self.assertEqual(h.returncode, 0)


if __name__ == "__main__":
    unittest.main()
