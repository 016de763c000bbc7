# scripts/run-tests: the time of each phase above the closing line "N passed, M failed",
# which stays the last line; a failed test's name and why it failed come again below the log.
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import source_dir  # noqa: E402

RUNNER = """#!/usr/bin/env bash
source "$(dirname "$0")/../phase-times"
phase_run vitest sleep 1
echo "2 passed, 0 failed"
"""


class RunTestsPhases(unittest.TestCase):
    def setUp(self):
        self.t = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.t)
        scripts = os.path.join(self.t, "scripts")
        os.makedirs(os.path.join(scripts, "tests.d"))
        for name in ("run-tests", "ctest-tally", "phase-times"):
            shutil.copy(os.path.join(source_dir(), "scripts", name), scripts)
        runner = os.path.join(scripts, "tests.d", "50-runner")
        with open(runner, "w") as f:
            f.write(RUNNER)
        os.chmod(runner, 0o755)
        self.build = os.path.join(self.t, "build")
        os.makedirs(self.build)
        with open(os.path.join(self.build, "CTestTestfile.cmake"), "w") as f:
            f.write('add_test(one "/bin/true")\n')
        self.env = {k: v for k, v in os.environ.items() if k != "QUORVEX_PHASES"}
        self.env["BUILD_DIR"] = self.build

    def run_tests(self):
        p = subprocess.run([os.path.join(self.t, "scripts", "run-tests")], capture_output=True, text=True,
                           env=self.env, timeout=120)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        lines = p.stdout.splitlines()
        self.assertEqual(lines[-1], "3 passed, 0 failed")
        start = lines.index("time per phase (min:s):")
        phases = {}
        for line in lines[start + 1:-1]:
            m = re.fullmatch(r"  (\S.*?) +(\d+):(\d\d)", line)
            self.assertIsNotNone(m, line)
            phases[m.group(1)] = int(m.group(2)) * 60 + int(m.group(3))
        return list(phases), phases

    def test_phases_of_make_test_and_of_the_runners(self):
        # As `make test` leaves the file: its set-up, and a build timed in two steps.
        phases_file = os.path.join(self.build, "phase-times")
        with open(phases_file, "w") as f:
            f.write("set-up\t65\nproduct build\t4\nproduct build\t6\n")
        self.env["QUORVEX_PHASES"] = phases_file
        order, took = self.run_tests()
        self.assertEqual(order, ["set-up", "product build", "tests", "vitest", "all phases"])
        self.assertEqual(took["set-up"], 65)
        self.assertEqual(took["product build"], 10)
        self.assertGreaterEqual(took["vitest"], 1)
        self.assertEqual(took["all phases"], sum(took[k] for k in order[:-1]))

    def test_run_on_its_own_times_its_own_phases(self):
        order, _ = self.run_tests()
        self.assertEqual(order, ["tests", "vitest", "all phases"])

    def test_a_failed_test_says_why_below_the_log(self):
        with open(os.path.join(self.build, "CTestTestfile.cmake"), "a") as f:
            f.write('add_test(bad "/bin/sh" "-c" "echo noise; echo AssertionError: 1 != 2; echo more noise; exit 1")\n')
        p = subprocess.run([os.path.join(self.t, "scripts", "run-tests")], capture_output=True, text=True,
                           env=self.env, timeout=120)
        self.assertNotEqual(p.returncode, 0)
        lines = p.stdout.splitlines()
        self.assertEqual(lines[-1], "3 passed, 1 failed")
        # The summary's part: after the vitest runner's own closing line.
        summary = lines[lines.index("2 passed, 0 failed") + 1:]
        self.assertEqual(summary[:3], ["failed: bad (Failed)", "why: bad", "  | AssertionError: 1 != 2"], p.stdout)


if __name__ == "__main__":
    unittest.main()
