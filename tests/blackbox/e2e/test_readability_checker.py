# ctest-labels: e2e
# The readability check's page script against small pages with a known fault, or none, in
# the real window (build/quorvex-fixture): what the sweeps rely on to call a screen whole.
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
from e2e_env import FIXTURE, Env  # noqa: E402
from readability import SCRIPT  # noqa: E402

BOX = "font: 16px sans-serif; padding: 4px"
# id -> (markup, the fault kinds the script must find in that element, and only those).
CASES = {
    "split": (f'<p id="split" style="{BOX}; width: 2.6em">23.9 KB</p>', ["a number and its unit on two lines"]),
    # Wrapped between the figures, each whole.
    "wrapped": (f'<p id="wrapped" style="{BOX}; width: 5em">Saved 23.9 KB of 40&nbsp;KB</p>', []),
    "cut": (f'<p id="cut" style="{BOX}; width: 3em; white-space: nowrap; overflow: hidden">Export all images</p>',
            ["text wider than its box"]),
}


class ReadabilityChecker(unittest.TestCase):
    def test_faults_found_where_they_are_and_nowhere_else(self):
        e = Env()
        self.addCleanup(e.cleanup)
        # Each case on its own row, far enough from the others that none overlaps.
        page = "".join(f'<div style="height: 90px">{markup}</div>' for markup, _ in CASES.values())
        body = (f"document.body.innerHTML = {json.dumps(page)}; await document.fonts.ready; "
                + SCRIPT + "\nreturn readabilityOf({}).faults")
        r = e.wd("--js", "main:" + body, binary=FIXTURE)
        faults = r["values"][0]
        for name, (_, kinds) in CASES.items():
            found = sorted(f["kind"] for f in faults if f"p#{name}" in f["sel"].split(" > "))
            self.assertEqual(found, sorted(kinds), f"{name}: {faults}")


if __name__ == "__main__":
    unittest.main()
