# ctest-labels: e2e
# The floating window in the real window layer under Xvfb at 2880 x 1800 with GDK_SCALE=2
# (no window manager, white root): its corner, its size requests, the input shape that
# click-through gives it as the pointer moves, collapsing to an icon, and the folder
# watcher bringing it up.
import json
import os
import re
import shlex
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "e2e"))
from e2e_env import BUILD, FIXTURE, XW, Env, shown, until, wait_output  # noqa: E402

TITLE = "Quorvex Results"
SCREEN = "2880x1800x24"
SHOTS = os.path.join(BUILD, "test-out")
INFO = f"xwininfo -name {shlex.quote(TITLE)}"
HINTS = f"xprop -name {shlex.quote(TITLE)} WM_NORMAL_HINTS"


def info_when(*lines):
    """Shell that waits until the window's xwininfo shows every one of the lines (regular
    expressions), then prints it."""
    return wait_output(INFO, " && ".join(f'echo "$o" | grep -qE {shlex.quote(l)}' for l in lines))


def at(x, y, w, h):
    """xwininfo's lines for that geometry."""
    return (f"upper-left X: +{x}$", f"upper-left Y: +{y}$", f"Width: {w}$", f"Height: {h}$")


def hints_when(*lines):
    """Shell that waits until the window's size hints show every one of the lines, then
    prints them."""
    return wait_output(HINTS, " && ".join(f'echo "$o" | grep -qF {shlex.quote(l)}' for l in lines))


def input_when(shape):
    """Shell that waits until the window's input shape is `shape` (as xwin.py prints it)."""
    return wait_output(f"{XW} input {shlex.quote(TITLE)}", f'[ "$o" = {shlex.quote(json.dumps(shape))} ]')


def geometry(text):
    """(x, y, width, height) from xwininfo's output."""
    def field(name):
        m = re.search(name + r":\s+(-?\d+)", text)
        assert m, text
        return int(m.group(1))
    return (field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height"))


def js(label, body):
    return ["--js", f"{label}:{body}"]


def run(cmd):
    return ["--run", cmd]


class FloatingWindowForReal(unittest.TestCase):
    def setUp(self):
        self.e = Env()
        self.e.env["GDK_SCALE"] = "2"
        self.e.env["NO_AT_BRIDGE"] = "1"
        os.makedirs(SHOTS, exist_ok=True)

    def tearDown(self):
        self.e.cleanup()

    def wd(self, *steps):
        return self.e.wd(*steps, binary=FIXTURE, screen=SCREEN, server_args=("-wr",), timeout=300)["values"]

    def test_placement_size_request_and_click_through(self):
        shot = os.path.join(SHOTS, "floating-corner.png")
        steps = [
            *js("main", 'return await s.invoke("show_dropzone_window")'),
            *run(info_when("IsViewable", *at(2280, 1360, 564, 404))),
            *run(f"xprop -name {shlex.quote(TITLE)} _NET_WM_STATE"),
            # Taken again until the window has painted its corner.
            *run(wait_output(f"import -window root {shlex.quote(shot)} && /usr/bin/convert {shlex.quote(shot)} "
                             "-crop 1x1+2280+1360 txt:-", 'echo "$o" | grep -q "#000000"') + " >/dev/null; echo taken"),
            *js("dropzone", 'return await s.invoke("configure_dropzone_window", {width: 300, height: 200})'),
            *run(info_when(*at(2244, 1360, 600, 400))),
            *js("dropzone", 'return [await s.invoke("set_floating_toggle_region",'
                            ' {region: {x: 10, y: 10, width: 20, height: 20}}),'
                            ' await s.invoke("configure_floating_behavior", {corner: "bottom-right", clickThrough: true})]'),
            *run(f"xdotool mousemove 100 100; {input_when([[20, 20, 40, 40]])}"),
            *run(f"xdotool mousemove 2264 1380; {input_when([[0, 0, 600, 400]])}"),
            *js("dropzone", 'return await s.invoke("get_floating_pointer_position")'),
            # Off the toggle but still over the window, then away: nothing polls, the
            # window's own pointer events bring the toggle-only shape back.
            *run(f"xdotool mousemove 2400 1500; {input_when([[20, 20, 40, 40]])}"),
            *run(f"xdotool mousemove 2264 1380; {input_when([[0, 0, 600, 400]])} >/dev/null; "
                 f"xdotool mousemove 100 100; {input_when([[20, 20, 40, 40]])}"),
        ]
        (shown, info, state, taken, sized, info2, configured, outside, inside, pointer, off_toggle,
         away) = self.wd(*steps)
        self.assertIsNone(shown)
        self.assertEqual(geometry(info), (2280, 1360, 564, 404), info)
        self.assertIn("Depth: 32", info)
        self.assertIn("Map State: IsViewable", info)
        self.assertIn("_NET_WM_STATE_ABOVE", state)
        self.assertEqual(taken, "taken")
        from PIL import Image
        with Image.open(shot) as img:
            rgb = img.convert("RGB")
            # The window's own corners, and the white root just outside them: 36 pixels
            # from the right and bottom edges.
            for xy in ((2280, 1360), (2843, 1763)):
                self.assertEqual(rgb.getpixel(xy), (0, 0, 0), xy)
            for xy in ((2279, 1359), (2844, 1764)):
                self.assertEqual(rgb.getpixel(xy), (255, 255, 255), xy)
        self.assertIsNone(sized)
        self.assertEqual(geometry(info2), (2244, 1360, 600, 400), info2)
        self.assertEqual(configured, [None, None])
        # Outside the toggle only the toggle takes clicks (GDK scales it); inside, all of it.
        self.assertEqual(json.loads(outside), [[20, 20, 40, 40]])
        self.assertEqual(json.loads(inside), [[0, 0, 600, 400]])
        self.assertEqual((pointer["x"], pointer["y"]), (10.0, 10.0))
        self.assertEqual(json.loads(off_toggle), [[20, 20, 40, 40]])
        self.assertEqual(json.loads(away), [[20, 20, 40, 40]])

    def test_collapse_move_and_expand(self):
        steps = [
            *js("main", 'return await s.invoke("show_dropzone_window")'),
            *run(info_when("IsViewable") + " >/dev/null; echo shown"),
            *js("dropzone", 'return await s.invoke("set_floating_collapsed", {collapsed: true})'),
            *run(f"{info_when(*at(2716, 1360, 128, 128))}; {HINTS}"),
            *js("dropzone", 'return await s.invoke("move_floating_icon", {deltaX: -100, deltaY: -50})'),
            *run(info_when(*at(2516, 1260, 128, 128))),
            *js("dropzone", 'return await s.invoke("set_floating_collapsed", {collapsed: false})'),
            *run(f"{info_when(*at(2080, 1260, 564, 404))}; {HINTS}"),
        ]
        shown, _, collapsed, icon, moved, icon2, expanded, window = self.wd(*steps)
        self.assertIsNone(shown)
        self.assertIsNone(collapsed)
        self.assertEqual(geometry(icon), (2716, 1360, 128, 128), icon)
        self.assertIn("program specified minimum size: 128 by 128", icon)
        self.assertIn("program specified maximum size: 128 by 128", icon)
        self.assertIsNone(moved)
        self.assertEqual(geometry(icon2), (2516, 1260, 128, 128), icon2)
        self.assertIsNone(expanded)
        self.assertEqual(geometry(window), (2080, 1260, 564, 404), window)
        self.assertIn("program specified minimum size: 492 by 376", window)
        self.assertNotIn("maximum size", window)

    def test_watcher_brings_up_the_floating_window(self):
        folder = os.path.join(os.path.realpath(self.e.t), "in")
        os.mkdir(folder)
        subprocess.run(["/usr/bin/convert", "-size", "64x48", "xc:red", os.path.join(folder, "a.png")], check=True)
        settings = {"inputFolder": folder, "outputFolder": "", "mode": "manual", "quality": 80, "scale": 100,
                    "format": "image/webp", "resize": False, "maxWidth": 1, "maxHeight": 1,
                    "stripMetadata": True, "preventLarger": False, "showFloatingResult": True}
        watch = ('const got = []; await s.listen("watcher:event", p => got.push(typeof p == "string" ? JSON.parse(p) : p));'
                 f'const started = await s.invoke("start_watcher", {{settings: {json.dumps(settings)}, scanExisting: true}});'
                 + until('got.some(e => e.type == "success" || e.type == "error")') +
                 'return {started, types: got.map(e => e.type)}')
        result, info, mapped = self.wd(*js("main", watch), *run(info_when("IsViewable", *at(2004, 1124, 840, 640))),
                                       *run(shown(TITLE)))
        self.assertEqual(result["started"], {"ok": True, "paths": None, "error": None})
        self.assertIn("success", result["types"], result)
        self.assertIn(TITLE, json.loads(mapped))
        self.assertEqual(geometry(info), (2004, 1124, 840, 640), info)


if __name__ == "__main__":
    unittest.main()
