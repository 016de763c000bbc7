"""Runs the readability sweep (readability_sweep.py) under Xvfb for one window set and
language (and size), and fails with every fault it found, one line each."""
import json
import os
import re
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "e2e"))
from e2e_env import BUILD, PY, Env  # noqa: E402
from tray_env import TrayEnv  # noqa: E402

SWEEP = os.path.join(HERE, "readability_sweep.py")


def window_lines(log):
    """The window's own lines of the driver's log (a page that crashed or was ended says so)."""
    try:
        with open(log, encoding="utf-8", errors="replace") as f:
            lines = [line for line in f if "Quorvex" in line or "rash" in line]
    except OSError:
        return ""
    return "\nthe window said:\n" + "".join(lines[-30:]) if lines else ""


def run_sweep(test, kind, language, size=None):
    """Sweeps the windows and answers the sweep's figures; every fault fails the test."""
    # The floating window's page needs the session bus and the menu-bar item's watcher;
    # the main window does without (the file chooser keeps its settings in memory).
    e = TrayEnv() if kind == "windows" else Env()
    e.env.update(NO_AT_BRIDGE="1", GSETTINGS_BACKEND="memory",
                 # A loaded machine may take its time to start the window and the driver.
                 QUORVEX_WD_STEP_LIMIT="120", QUORVEX_WD_LOG=os.path.join(e.t, "driver.log"))
    test.addCleanup(e.cleanup)
    tag = f"{language}-{size}" if kind == "main" else f"{language}-windows"
    shots = os.path.join(BUILD, "readability", tag)
    data = os.path.join(os.path.realpath(e.t), "data")
    os.makedirs(data)
    args = [kind, language] + ([size] if size else []) + [shots, data]
    rc, out = e.x(f"{PY} {SWEEP} {' '.join(args)}", timeout=1100)
    lines = [line for line in out.splitlines() if line.startswith("{")]
    test.assertTrue(rc == 0 and lines, f"the sweep did not finish ({rc}): {out[-2000:]}\n{e.last_stderr[-3000:]}")
    result = json.loads(lines[-1])
    print(f"screenshots: {shots} ({len(result['shots'])}); {result['figures']}")
    faults = result["faults"]
    why = (e.last_stderr[-3000:] + window_lines(e.env["QUORVEX_WD_LOG"])
           if any(": not reached: " in f for f in faults) else "")
    test.assertEqual(faults, [], f"{len(faults)} faults:\n" + "\n".join(faults) + (f"\n{why}" if why else ""))
    return result["figures"]


def main_window_case(language, size):
    """The check of the main window in that language at that size (one ctest entry each,
    so that they run side by side)."""
    width, height = (int(n) for n in size.split("x"))

    class MainWindowReadable(unittest.TestCase):
        def test_every_state_is_readable_and_whole(self):
            figures = run_sweep(self, "main", language, size)
            self.assertEqual(figures["size"], [width, height])

    return MainWindowReadable


def other_windows_case(language):
    """The check of the preferences and the floating window in that language."""

    class OtherWindowsReadable(unittest.TestCase):
        def test_every_state_is_readable_and_whole(self):
            figures = run_sweep(self, "windows", language)
            self.assertEqual(figures["preferences size"], [980, 700])
            self.assertEqual(figures["floating size"], [320, 230])
            # The accent the main window paints turns violet: blue above red above green.
            accent = figures["accent"]
            self.assertNotEqual(accent["violet"], accent["graphite"], accent)
            r, g, b = (int(c) for c in re.findall(r"\d+", accent["violet"])[:3])
            self.assertTrue(b > r > g, accent)
            # A result that grew is marked in its own colour, apart from one that shrank.
            colours = figures["saving colours"]
            self.assertEqual(sorted(colours), ["dark", "light"], colours)
            for theme, c in colours.items():
                self.assertNotEqual(c["grew"], c["shrank"], (theme, c))

    return OtherWindowsReadable
