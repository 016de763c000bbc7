# Click-through of the floating window on the fake platform, with the set-up step's
# tracker thread running: the toggle region, the hit test, the cached state, the tracker
# looking only when the pointer moves over the window, and the pointer position the page
# asks for.
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from floating_session import POISONED, FloatingSession  # noqa: E402
from harness import poll_until  # noqa: E402

NULL = {"ok": None}
INVALID = {"err": "无效的穿透开关区域"}
REGION = {"x": 10, "y": 10, "width": 20, "height": 20}
STORED = {"click-through": {"x": 10.0, "y": 10.0, "width": 20.0, "height": 20.0}}


def behaviour(click_through, corner="bottom-right"):
    return {"corner": corner, "clickThrough": click_through}


def shown(tracker=True):
    f = FloatingSession(tracker=tracker)
    assert f.call("show_dropzone_window") == NULL
    w = f.window()
    assert (w["x"], w["y"], w["width"], w["height"]) == (2280, 1360, 564, 404), w
    return f


def pointer_moved(f):
    """What the window layer reports when the pointer crosses or moves over the window."""
    f.send({"fake": "window_event", "label": "dropzone", "event": "pointer_moved"})


def wait_until(f, ready, what, timeout=30.0):
    return poll_until(f.dump, ready, what, timeout,
                      describe=lambda s: f"{s['windows'].get('dropzone')} {s['pointerState']}")


class Switching(unittest.TestCase):
    def test_whole_window_ignores_without_a_region(self):
        with shown() as f:
            self.assertEqual(f.call("configure_floating_behavior", behaviour(True)), NULL)
            state = f.dump()
            self.assertTrue(state["windows"]["dropzone"]["ignoreCursor"])
            self.assertIsNone(state["windows"]["dropzone"]["inputRegion"])
            self.assertEqual(state["pointerState"], "ignoring")
            f.new_log()
            self.assertEqual(f.call("configure_floating_behavior", behaviour(False)), NULL)
            self.assertIn("ignore_cursor dropzone false", f.new_log())
            # The cache: a second of tracking tells the window nothing more.
            time.sleep(1.0)
            self.assertEqual([e for e in f.new_log() if e.startswith("ignore_cursor")], [])

    def test_failed_change_answers_and_keeps_the_flag(self):
        with shown() as f:
            wait_until(f, lambda s: s["pointerState"] == "notIgnoring", "first pass")
            f.send({"fake": "fail", "op": "ignore_cursor", "text": "nope"})
            self.assertEqual(f.call("configure_floating_behavior", behaviour(True)), {"err": "nope"})
            state = f.dump()
            self.assertTrue(state["clickThrough"])
            self.assertEqual(state["pointerState"], "notIgnoring")
            # The tracker tries again once the window takes the change.
            f.send({"fake": "fail", "op": "ignore_cursor", "text": None})
            wait_until(f, lambda s: s["pointerState"] == "ignoring", "retry")

    def test_pointer_follows_the_region(self):
        with shown() as f:
            self.assertEqual(f.call("set_floating_toggle_region", {"region": REGION}), NULL)
            self.assertEqual(f.call("configure_floating_behavior", behaviour(True)), NULL)
            rows = [
                ((2300, 1380), False, None),                # logical (10, 10): inside
                ((2340, 1420), True, [10.0, 10.0, 20.0, 20.0]),  # (30, 30): the far edges are outside
                ((2299.8, 1390), True, [10.0, 10.0, 20.0, 20.0]),  # (9.9, 15)
                ((2339.8, 1419.8), False, None),            # (29.9, 29.9)
            ]
            for (x, y), ignore, region in rows:
                with self.subTest(pointer=(x, y)):
                    f.send({"fake": "pointer", "x": x, "y": y})
                    pointer_moved(f)
                    w = wait_until(f, lambda s: s["windows"]["dropzone"]["ignoreCursor"] is ignore,
                                   f"pointer {(x, y)}")["windows"]["dropzone"]
                    self.assertEqual(w["inputRegion"], region)
            # Clearing the region: the whole window lets clicks through, nothing kept.
            f.send({"fake": "pointer", "x": 2300, "y": 1380})
            self.assertEqual(f.call("set_floating_toggle_region", {"region": None}), NULL)
            w = f.window()
            self.assertTrue(w["ignoreCursor"])
            self.assertIsNone(w["inputRegion"])

    def test_tracker_looks_only_when_the_pointer_moves_over_the_window(self):
        # Nothing is polled: a move the window layer does not report goes unseen, however
        # long the pointer rests; the reported one is followed.
        with shown() as f:
            f.call("set_floating_toggle_region", {"region": REGION})
            f.call("configure_floating_behavior", behaviour(True))
            reads = f.dump()["pointerReads"]
            pointer_moved(f)
            wait_until(f, lambda s: s["pointerReads"] > reads, "the tracker's look")
            reads = f.dump()["pointerReads"]
            self.assertTrue(f.window()["ignoreCursor"])
            f.send({"fake": "pointer", "x": 2300, "y": 1380})  # onto the toggle, unreported
            f.send({"sleep_ms": 500})  # a tracker on a 25 ms timer would read 20 times
            state = f.dump()
            self.assertEqual(state["pointerReads"], reads)
            self.assertTrue(state["windows"]["dropzone"]["ignoreCursor"])
            pointer_moved(f)
            wait_until(f, lambda s: s["windows"]["dropzone"]["ignoreCursor"] is False, "the toggle")

    def test_the_page_hears_of_moves_coalesced_and_not_while_collapsed(self):
        told = "emit floating:pointer null"
        with shown() as f:
            f.new_log()
            pointer_moved(f)
            wait_until(f, lambda s: s["log"].count(told) == 1, "the page told of the move")
            # Moves right after a notice are held back, then told of once more after the last.
            for _ in range(20):
                pointer_moved(f)
            wait_until(f, lambda s: s["log"].count(told) >= 2, "the page told of the later moves")
            f.send({"sleep_ms": 300})
            self.assertLess(f.new_log().count(told), 21)
            self.assertEqual(f.call("set_floating_collapsed", {"collapsed": True}), NULL)
            f.new_log()
            pointer_moved(f)
            f.send({"sleep_ms": 300})
            self.assertEqual(f.new_log().count(told), 0)

    def test_region_reported_while_ignoring_reshapes_the_window(self):
        with shown() as f:
            f.send({"fake": "pointer", "x": 0, "y": 0})
            f.call("configure_floating_behavior", behaviour(True))
            self.assertIsNone(f.window()["inputRegion"])
            f.call("set_floating_toggle_region", {"region": REGION})
            self.assertEqual(f.window()["inputRegion"], [10.0, 10.0, 20.0, 20.0])
            f.call("set_floating_toggle_region", {"region": {"x": 40, "y": 10, "width": 20, "height": 20}})
            self.assertEqual(f.window()["inputRegion"], [40.0, 10.0, 20.0, 20.0])
            self.assertEqual(f.dump()["pointerState"], "ignoring")

    def test_collapsed_window_takes_clicks(self):
        with shown() as f:
            f.call("configure_floating_behavior", behaviour(True))
            self.assertTrue(f.window()["ignoreCursor"])
            self.assertEqual(f.call("set_floating_collapsed", {"collapsed": True}), NULL)
            self.assertFalse(f.window()["ignoreCursor"])
            f.send({"fake": "pointer", "x": 2800, "y": 1380})
            answer = f.call("get_floating_pointer_position")
            self.assertIn("ok", answer)
            self.assertIsNotNone(answer["ok"])

    def test_destroyed_window_resets_the_state(self):
        with shown() as f:
            wait_until(f, lambda s: s["pointerState"] == "notIgnoring", "first pass")
            f.send({"fake": "window_event", "label": "dropzone", "event": "destroyed"})
            started = time.monotonic()
            wait_until(f, lambda s: s["pointerState"] == "unknown", "reset", timeout=0.3 + 0.5)
            self.assertLess(time.monotonic() - started, 0.8)
            f.new_log()
            f.call("show_dropzone_window")
            wait_until(f, lambda s: s["pointerState"] == "notIgnoring", "new window")
            self.assertIn("ignore_cursor dropzone false", f.new_log())

    def test_poisoned_pointer_state(self):
        with shown() as f:
            f.send({"poison": "pointerState"})
            self.assertEqual(f.call("configure_floating_behavior", behaviour(True, "top-left")), {"err": POISONED})
            state = f.dump()
            self.assertEqual((state["corner"], state["clickThrough"]), ("top-left", True))
            self.assertEqual(state["windows"]["dropzone"]["x"], 2280)  # not placed again
            self.assertEqual(f.call("set_floating_toggle_region", {"region": REGION}), {"err": POISONED})
            self.assertEqual(f.dump()["toggleRegions"], STORED)  # the map keeps the change
            f.place()
            self.assertEqual(f.call("set_floating_collapsed", {"collapsed": True}), {"err": POISONED})
            self.assertTrue(f.dump()["collapsed"])  # the collapse itself stands
            # The tracker skips its reset to unknown.
            f.send({"fake": "window_event", "label": "dropzone", "event": "destroyed"})
            time.sleep(0.3)
            self.assertEqual(f.dump()["pointerState"], "poisoned")


class Regions(unittest.TestCase):
    def test_region_table(self):
        with shown(tracker=False) as f:
            self.assertEqual(f.call("set_floating_toggle_region", {"region": REGION}), NULL)
            self.assertEqual(f.dump()["toggleRegions"], STORED)
            refused = [
                ({"region": dict(REGION, width=128.5)}, "dropzone"),
                ({"region": dict(REGION, x=4097)}, "dropzone"),
                ({"region": dict(REGION, y=-1)}, "dropzone"),
                ({"region": REGION, "control": "Collapse"}, "dropzone"),
                ({"region": None, "control": "other"}, "dropzone"),
                ({"region": REGION}, "main"),
                ({"region": None}, "main"),
            ]
            for args, window in refused:
                with self.subTest(args=args, window=window):
                    self.assertEqual(f.call("set_floating_toggle_region", args, window=window), INVALID)
                    self.assertEqual(f.dump()["toggleRegions"], STORED)
            accepted = [
                ({"region": dict(REGION, width=128)}, "click-through", {"x": 10.0, "y": 10.0, "width": 128.0,
                                                                        "height": 20.0}),
                ({"region": dict(REGION, x=4096)}, "click-through", {"x": 4096.0, "y": 10.0, "width": 20.0,
                                                                     "height": 20.0}),
                ({"region": dict(REGION, x=-0.0)}, "click-through", {"x": 0.0, "y": 10.0, "width": 20.0,
                                                                     "height": 20.0}),
                ({"region": [10, 10, 20, 20], "extra": 1}, "click-through", STORED["click-through"]),
                ({"region": dict(REGION, other="skipped"), "control": "collapse"}, "collapse",
                 STORED["click-through"]),
            ]
            for args, control, stored in accepted:
                with self.subTest(args=args):
                    self.assertEqual(f.call("set_floating_toggle_region", args), NULL)
                    self.assertEqual(f.dump()["toggleRegions"][control], stored)
            self.assertEqual(f.call("set_floating_toggle_region", {"control": "collapse"}), NULL)
            self.assertEqual(f.dump()["toggleRegions"], STORED)
            # Shapes the bridge refuses before the command runs.
            for region in ({"x": 1, "y": 1, "width": 1}, [1, 2, 3], [1, 2, 3, 4, 5], {"x": "1", "y": 1, "width": 1,
                                                                               "height": 1}):
                with self.subTest(region=region):
                    err = f.call("set_floating_toggle_region", {"region": region}).get("err", "")
                    self.assertTrue(err.startswith("invalid args `region` for command `set_floating_toggle_region`:"),
                                    err)
            dup = f.h.call("set_floating_toggle_region", window="dropzone",
                           raw_args='{"region":{"x":1,"x":2,"y":1,"width":1,"height":1}}')
            self.assertIn("duplicate field `x`", f.h.err(dup))

    def test_poisoned_regions(self):
        with shown(tracker=False) as f:
            f.call("configure_floating_behavior", behaviour(True))
            f.send({"poison": "toggleRegions"})
            self.assertEqual(f.call("set_floating_toggle_region", {"region": REGION}), {"err": POISONED})
            # The hit test answers "ignore": the pointer position is not reported.
            f.send({"fake": "pointer", "x": 2300, "y": 1380})
            self.assertEqual(f.call("get_floating_pointer_position"), NULL)
            self.assertTrue(f.window()["ignoreCursor"])


class PointerPosition(unittest.TestCase):
    def test_pointer_position_table(self):
        with shown(tracker=False) as f:
            f.call("set_floating_toggle_region", {"region": REGION})
            f.send({"fake": "pointer", "x": 2300, "y": 1380})
            self.assertEqual(f.call("get_floating_pointer_position", window="preferences"), NULL)
            self.assertEqual(f.call("get_floating_pointer_position"), {"ok": {"x": 10.0, "y": 10.0, "focused": True}})
            f.send({"fake": "pointer", "x": 2200, "y": 1300})
            self.assertEqual(f.call("get_floating_pointer_position"),
                             {"ok": {"x": -40.0, "y": -30.0, "focused": True}})
            f.call("configure_floating_behavior", behaviour(True))
            self.assertEqual(f.call("get_floating_pointer_position"), NULL)  # outside the region
            f.send({"fake": "pointer", "x": 2300, "y": 1380})
            self.assertEqual(f.call("get_floating_pointer_position"), {"ok": {"x": 10.0, "y": 10.0, "focused": True}})
            f.call("configure_floating_behavior", behaviour(False))
            f.send({"fake": "fail", "op": "focused", "text": "gone"})
            self.assertEqual(f.call("get_floating_pointer_position"), {"err": "gone"})
            f.send({"fake": "window", "label": "dropzone", "visible": False})
            self.assertEqual(f.call("get_floating_pointer_position"), NULL)
            f.send({"fake": "fail", "op": "is_visible", "text": "unseen"})
            self.assertEqual(f.call("get_floating_pointer_position"), {"err": "unseen"})

    def test_a_failed_read_ignores_the_whole_window(self):
        # Any of the reads behind the pointer's place in the window: the hit test cannot
        # tell, so the window lets every click through and keeps no region; the position
        # answers the failure.
        for op in ("pointer", "inner_position", "scale"):
            with self.subTest(op=op), shown(tracker=False) as f:
                f.send({"fake": "pointer", "x": 2300, "y": 1380})
                f.call("set_floating_toggle_region", {"region": REGION})
                f.call("configure_floating_behavior", behaviour(True))
                self.assertFalse(f.window()["ignoreCursor"])
                f.send({"fake": "fail", "op": op, "text": "unreadable"})
                self.assertEqual(f.call("set_floating_toggle_region", {"region": REGION}), NULL)
                w = f.window()
                self.assertTrue(w["ignoreCursor"])
                self.assertIsNone(w["inputRegion"])
                f.call("configure_floating_behavior", behaviour(False))
                self.assertEqual(f.call("get_floating_pointer_position"), {"err": "unreadable"})


if __name__ == "__main__":
    unittest.main()
