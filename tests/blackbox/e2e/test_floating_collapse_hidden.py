# ctest-labels: e2e
# The floating window the clipboard brought: the pasteboard monitor creates it hidden for a
# copied image, and collapsed it still becomes the icon, at scale 1 and 2, inside the screen.
# Apart from test_floating_real.py, whose window checks fill its time already.
import json
import os
import shlex
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "e2e"))
from e2e_env import FIXTURE, Env  # noqa: E402
from test_floating_real import (HINTS, INFO, SCREEN, TITLE, at, geometry, hints_when, info_when,  # noqa: E402
                                input_when, js, run)


class CollapseAfterClipboard(unittest.TestCase):
    def setUp(self):
        self.e = Env()
        self.addCleanup(self.e.cleanup)

    def test_collapse_of_the_window_the_clipboard_brought(self):
        """The usual first road: the pasteboard monitor creates the window hidden for a copied
        image, its page lays out while hidden, and only then is it shown. Collapsed, it must
        still become the icon, at either scale, inside the screen."""
        png = os.path.join(self.e.t, "copied.png")
        subprocess.run(["/usr/bin/convert", "-size", "40x30", "xc:red", png], check=True)
        prefs = {"minimizeToTray": True, "showInTaskbarDock": True, "clipboardWatcherEnabled": True,
                 "clipboardExcludeOffice": True, "clipboardExcludedApps": []}
        # A copy the monitor takes as its baseline brings no window: copy anew until one does.
        pid = shlex.quote(os.path.join(self.e.t, "xclip.pid"))
        copy_until_created = (
            "end=$(($(date +%s) + 90)); until xwininfo -name " + shlex.quote(TITLE) + " >/dev/null 2>&1; do "
            f"kill $(cat {pid} 2>/dev/null) 2>/dev/null; "
            f"xclip -quiet -selection clipboard -t image/png -i {shlex.quote(png)} >/dev/null 2>&1 & echo $! >{pid}; "
            "for i in $(seq 10); do xwininfo -name " + shlex.quote(TITLE) + " >/dev/null 2>&1 && break; sleep 0.2; done; "
            '[ "$(date +%s)" -ge "$end" ] && break; done; ' + INFO + " | grep 'Map State'")
        cases = (
            # scale, screen, the expanded window and the icon (x, y, width, height)
            ("1", "1920x1080x24", (1620, 860, 282, 202), (1838, 860, 64, 64)),
            ("2", SCREEN, (2280, 1360, 564, 404), (2716, 1360, 128, 128)),
        )
        for scale, screen, window, icon in cases:
            with self.subTest(scale=scale):
                e = Env()
                self.addCleanup(e.cleanup)
                e.env.update(GDK_SCALE=scale, NO_AT_BRIDGE="1")
                iw, ih = icon[2:]
                steps = [
                    *js("main", "return await s.invoke('update_desktop_preferences', {preferences: %s})"
                        % json.dumps(prefs)),
                    *run(copy_until_created),
                    *js("main", 'return await s.invoke("show_dropzone_window")'),
                    *run(info_when("IsViewable", *at(*window))),
                    *js("dropzone", 'return await s.invoke("set_floating_collapsed", {collapsed: true})'),
                    *run(info_when(*at(*icon))),
                    *run(hints_when(f"program specified maximum size: {iw} by {ih}")),
                    *run(input_when([[0, 0, iw, ih]])),
                    *js("dropzone", 'return await s.invoke("set_floating_collapsed", {collapsed: false})'),
                    *run(f"{info_when(*at(*window))}; {HINTS}"),
                    *run(f"kill $(cat {pid}) 2>/dev/null; echo done"),
                ]
                v = e.wd(*steps, binary=FIXTURE, screen=screen, server_args=("-wr",), timeout=300)["values"]
                (prefs_set, created, shown_now, info, collapsed, icon_info, hints, shape, expanded, again, _) = v
                self.assertIsNone(prefs_set)
                self.assertIn("IsUnMapped", created)  # made by the monitor, not shown by it
                self.assertIsNone(shown_now)
                self.assertEqual(geometry(info), window, info)
                self.assertIsNone(collapsed)
                self.assertEqual(geometry(icon_info), icon, icon_info)
                self.assertIn(f"program specified minimum size: {iw} by {ih}", hints)
                self.assertIn(f"program specified maximum size: {iw} by {ih}", hints)
                self.assertEqual(json.loads(shape), [[0, 0, iw, ih]])
                width, height = (int(n) for n in screen.split("x")[:2])
                self.assertLessEqual(icon[0] + iw, width)
                self.assertLessEqual(icon[1] + ih, height)
                self.assertIsNone(expanded)
                self.assertEqual(geometry(again), window, again)
                self.assertNotIn("maximum size", again)


if __name__ == "__main__":
    unittest.main()
