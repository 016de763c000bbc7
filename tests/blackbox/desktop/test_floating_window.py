# The floating results window on the fake platform: first placement, size requests, the
# corner setting, resizing around the centre, and collapsing to an icon.
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from floating_session import POISONED, FloatingSession  # noqa: E402

CREATE = 'create dropzone index.html?window=dropzone 282x202 min 246x188 "Quorvex Results"'
SIZE_300 = {"width": 300, "height": 200}
NULL = {"ok": None}


class FirstPlacement(unittest.TestCase):
    def test_size_request_places_a_hidden_window(self):
        with FloatingSession() as f:
            f.send({"fake": "window", "label": "dropzone", "visible": False, "outerWidth": 564, "outerHeight": 404})
            f.new_log()
            self.assertEqual(f.call("configure_dropzone_window", SIZE_300), NULL)
            log = f.new_log()
            state = f.dump()
            w = state["windows"]["dropzone"]
            self.assertEqual((w["x"], w["y"], w["width"], w["height"]), (2244, 1364, 600, 400))
            self.assertTrue(state["placed"])
            self.assertEqual(log[-2:], ["resize dropzone 600 400", "move dropzone 2244 1364"])

    def test_show_places_once_and_later_requests_keep_on_screen(self):
        with FloatingSession() as f:
            self.assertEqual(f.call("get_floating_collapsed"), {"ok": False})
            self.assertEqual(f.call("get_clipboard_monitor_paused"), {"ok": False})
            self.assertEqual(f.call("show_dropzone_window", window="main"), NULL)
            log = f.new_log()
            self.assertEqual(log[:2], [CREATE, "move dropzone 2280 1360"])
            self.assertIn("show dropzone", log)
            self.assertEqual(f.call("configure_dropzone_window", SIZE_300), NULL)
            self.assertEqual(f.new_log(), ["resize dropzone 600 400", "move dropzone 2244 1360"])
            # A hide and a second show never move it again.
            f.send({"fake": "window", "label": "dropzone", "visible": False})
            self.assertEqual(f.call("show_dropzone_window"), NULL)
            self.assertFalse(any(e.startswith("move") for e in f.new_log()))

    def test_failed_creation_answers_its_text(self):
        with FloatingSession() as f:
            f.send({"fake": "fail", "op": "create dropzone", "text": "boom"})
            self.assertEqual(f.call("show_dropzone_window"), {"err": "boom"})
            self.assertNotIn("dropzone", f.dump()["windows"])

    def test_request_without_a_window_claims_the_first_placement(self):
        with FloatingSession() as f:
            self.assertEqual(f.call("configure_dropzone_window", SIZE_300), NULL)
            self.assertTrue(f.dump()["placed"])
            self.assertEqual(f.call("show_dropzone_window"), NULL)
            log = f.new_log()
            self.assertIn(CREATE, log)
            self.assertFalse(any(e.startswith("move") for e in log), log)


class SizeCornerAndCentre(unittest.TestCase):
    def test_requests_and_corner_changes(self):
        with FloatingSession() as f:
            f.call("show_dropzone_window")
            f.new_log()
            cases = [
                ("configure_dropzone_window", {"width": 100, "height": 50}, NULL, "resize dropzone 380 280"),
                ("configure_dropzone_window", {"width": 1000, "height": 900}, NULL, "resize dropzone 1040 840"),
                ("configure_floating_behavior", {"corner": "Top-Left", "clickThrough": False},
                 {"err": "无效的屏幕位置"}, None),
                ("configure_floating_behavior", {"corner": "top-left", "clickThrough": False}, NULL,
                 "move dropzone 36 36"),
            ]
            for name, args, answer, entry in cases:
                with self.subTest(name=name, args=args):
                    self.assertEqual(f.call(name, args), answer)
                    log = f.new_log()
                    if entry is None:
                        self.assertFalse(any(e.startswith(("move", "resize")) for e in log), log)
                        self.assertEqual(f.dump()["corner"], "bottom-right")
                    else:
                        self.assertIn(entry, log)
            # The stored corner again: no move.
            self.assertEqual(f.call("configure_floating_behavior", {"corner": "top-left", "clickThrough": False}),
                             NULL)
            self.assertFalse(any(e.startswith("move") for e in f.new_log()))
            # A window larger than the monitor is pinned at the top-left margin; the failed
            # resize before it is ignored.
            f.send({"fake": "window", "label": "dropzone", "x": 500, "y": 500, "outerWidth": 3000,
                    "outerHeight": 2000})
            f.send({"fake": "fail", "op": "resize", "text": "stuck"})
            f.new_log()
            self.assertEqual(f.call("configure_dropzone_window", {"width": 1000, "height": 1000}), NULL)
            self.assertEqual(f.new_log(), ["resize dropzone 1040 840 failed: stuck", "move dropzone 36 36"])

    def test_corner_before_the_window_on_a_fractional_scale(self):
        monitor = {"fake": "monitor", "x": 0, "y": 0, "width": 1600, "height": 1000, "scale": 1.25}
        with FloatingSession(monitor) as f:
            self.assertEqual(f.call("configure_floating_behavior", {"corner": "top-left", "clickThrough": False}),
                             NULL)
            self.assertEqual(f.new_log(), [])
            f.call("show_dropzone_window")
            self.assertIn("move dropzone 23 23", f.new_log())

    def test_resize_around_the_centre(self):
        with FloatingSession() as f:
            f.place()
            self.assertEqual(f.call("resize_dropzone_window", {"width": 300, "height": 201}), NULL)
            self.assertEqual(f.new_log(), ["resize dropzone 600 402", "move dropzone 1000 499"])
            self.assertFalse(f.dump()["placed"])
            # Without a monitor the scale is 1.
            f.send({"fake": "monitor"})
            f.place()
            self.assertEqual(f.call("resize_dropzone_window", {"width": 300, "height": 200}), NULL)
            self.assertEqual(f.new_log(), ["resize dropzone 300 200", "move dropzone 1150 600"])

    def test_missing_arguments_are_refused_by_the_bridge(self):
        with FloatingSession() as f:
            self.assertEqual(f.call("configure_dropzone_window", {"width": 300}),
                             {"err": "command configure_dropzone_window missing required key height"})
            self.assertTrue(f.call("configure_floating_behavior", {"corner": 1, "clickThrough": True})["err"]
                            .startswith("invalid args `corner` for command `configure_floating_behavior`:"))


class Collapse(unittest.TestCase):
    def test_collapse_move_and_expand(self):
        with FloatingSession() as f:
            f.place()
            rows = [
                ("set_floating_collapsed", {"collapsed": True}, NULL,
                 ["min_size dropzone 128 128", "resizable dropzone false", "resize dropzone 128 128",
                  "move dropzone 1472 500"]),
                ("set_floating_collapsed", {"collapsed": True}, NULL, []),
                ("configure_dropzone_window", SIZE_300, NULL, []),
                ("resize_dropzone_window", SIZE_300, NULL, []),
                ("move_floating_icon", {"deltaX": 100, "deltaY": 50}, NULL, ["move dropzone 1672 600"]),
                ("move_floating_icon", {"deltaX": 8192.5, "deltaY": 0}, {"err": "无效的悬浮图标移动操作"}, []),
                ("move_floating_icon", {"deltaX": 0.4, "deltaY": -0.4}, NULL, ["move dropzone 1673 599"]),
                ("move_floating_icon", {"deltaX": -0.5, "deltaY": 0.5}, NULL, ["move dropzone 1672 600"]),
                ("set_floating_collapsed", {"collapsed": False}, NULL,
                 ["resizable dropzone true", "min_size dropzone 492 376", "resize dropzone 600 400",
                  "move dropzone 1200 600"]),
                ("set_floating_collapsed", {"collapsed": False}, NULL, []),
                ("move_floating_icon", {"deltaX": 1, "deltaY": 1}, {"err": "无效的悬浮图标移动操作"}, []),
            ]
            for i, (name, args, answer, entries) in enumerate(rows):
                with self.subTest(row=i, name=name, args=args):
                    self.assertEqual(f.call(name, args), answer)
                    log = [e for e in f.new_log() if not e.startswith("ignore_cursor")]
                    self.assertEqual(log, entries)
                    if i == 0:
                        state = f.dump()
                        self.assertTrue(state["collapsed"])
                        self.assertEqual(state["expandedSize"], {"x": 1000, "y": 500, "width": 600, "height": 400})
                        self.assertFalse(state["windows"]["dropzone"]["resizable"])
                        self.assertEqual(f.call("get_floating_collapsed"), {"ok": True})
            state = f.dump()
            self.assertFalse(state["collapsed"])
            self.assertIsNone(state["expandedSize"])

    def test_refusals(self):
        with FloatingSession() as f:
            f.place()
            self.assertEqual(f.call("set_floating_collapsed", {"collapsed": True}, window="main"),
                             {"err": "只有悬浮窗可以折叠"})
            f.call("set_floating_collapsed", {"collapsed": True})
            self.assertEqual(f.call("move_floating_icon", {"deltaX": 1, "deltaY": 1}, window="main"),
                             {"err": "无效的悬浮图标移动操作"})
            self.assertEqual(f.call("move_floating_icon", {"deltaX": 8192, "deltaY": -8192}), NULL)
            f.send({"poison": "expandedSize"})
            self.assertEqual(f.call("set_floating_collapsed", {"collapsed": False}), {"err": POISONED})
            self.assertTrue(f.dump()["collapsed"])

    def test_icon_offset_at_scale_one_and_a_half(self):
        monitor = {"fake": "monitor", "x": 0, "y": 0, "width": 2880, "height": 1800, "scale": 1.5}
        with FloatingSession(monitor) as f:
            f.place()
            self.assertEqual(f.call("set_floating_collapsed", {"collapsed": True}), NULL)
            self.assertEqual(f.window()["x"], 1504)

    def test_icon_near_the_edge_is_kept_on_screen(self):
        with FloatingSession() as f:
            f.place(x=2300, y=10)
            f.call("set_floating_collapsed", {"collapsed": True})
            # 2300 + 600 - 128 = 2772 is past 2880 - 128 - 36 = 2716; 10 is above 36.
            moves = [e for e in f.new_log() if e.startswith("move")]
            self.assertEqual(moves, ["move dropzone 2772 10", "move dropzone 2716 36"])

    def test_failed_collapse_step_rolls_back(self):
        with FloatingSession() as f:
            f.place()
            f.send({"fake": "fail", "op": "resizable", "text": "boom"})
            self.assertEqual(f.call("set_floating_collapsed", {"collapsed": True}), {"err": "boom"})
            state = f.dump()
            w = state["windows"]["dropzone"]
            self.assertFalse(state["collapsed"])
            self.assertIsNone(state["expandedSize"])
            self.assertEqual((w["x"], w["y"], w["width"], w["height"]), (1000, 500, 600, 400))
            self.assertEqual((w["minWidth"], w["minHeight"]), (492, 376))
            self.assertEqual(f.call("get_floating_collapsed"), {"ok": False})

    def test_failed_expansion_step_stays_collapsed(self):
        with FloatingSession() as f:
            f.place()
            f.call("set_floating_collapsed", {"collapsed": True})
            f.new_log()
            f.send({"fake": "fail", "op": "resize", "text": "no size"})
            self.assertEqual(f.call("set_floating_collapsed", {"collapsed": False}), {"err": "no size"})
            log = f.new_log()
            self.assertEqual(log, ["resizable dropzone true", "min_size dropzone 492 376",
                                   "resize dropzone 600 400 failed: no size"])
            state = f.dump()
            self.assertTrue(state["collapsed"])
            self.assertEqual(state["expandedSize"], {"x": 1000, "y": 500, "width": 600, "height": 400})
            self.assertTrue(state["windows"]["dropzone"]["resizable"])
            # Once the failure is gone the saved frame comes back.
            f.send({"fake": "fail", "op": "resize", "text": None})
            self.assertEqual(f.call("set_floating_collapsed", {"collapsed": False}), NULL)
            w = f.window()
            self.assertEqual((w["x"], w["y"], w["width"], w["height"]), (1000, 500, 600, 400))

    def test_failed_read_changes_nothing(self):
        with FloatingSession() as f:
            f.place()
            f.send({"fake": "fail", "op": "scale", "text": "no scale"})
            self.assertEqual(f.call("set_floating_collapsed", {"collapsed": True}), {"err": "no scale"})
            self.assertEqual(f.new_log(), [])
            self.assertFalse(f.dump()["collapsed"])

    def test_poisoned_corner(self):
        with FloatingSession() as f:
            f.send({"poison": "corner"})
            self.assertEqual(f.call("configure_floating_behavior", {"corner": "top-left", "clickThrough": True}),
                             {"err": POISONED})
            self.assertFalse(f.dump()["clickThrough"])
            f.call("show_dropzone_window")
            self.assertIn("move dropzone 2280 1360", f.new_log())


if __name__ == "__main__":
    unittest.main()
