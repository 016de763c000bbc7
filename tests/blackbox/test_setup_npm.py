# scripts/setup on a machine that has everything: npm is asked for its version only, and
# npm ci runs again only when a lock file changes, in the test peers' project only for the
# test group.
import os
import hashlib
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import source_dir  # noqa: E402

SETUP = os.path.join(source_dir(), "scripts", "setup")
NPM_STEP = os.path.join(source_dir(), "scripts", "setup.d", "10-assets-npm")


class SetupNpm(unittest.TestCase):
    def setUp(self):
        self.t = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.t)
        self.log = os.path.join(self.t, "npm.log")
        real = shutil.which("npm")
        self.assertIsNotNone(real, "npm is needed")
        wrapper = os.path.join(self.t, "npm")
        with open(wrapper, "w") as f:
            f.write('#!/bin/sh\necho "$*" >>"%s"\nexec "%s" "$@"\n' % (self.log, real))
        os.chmod(wrapper, 0o755)
        self.env = dict(os.environ, PATH=self.t + ":" + os.environ["PATH"])

    def npm_calls(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return f.read().splitlines()

    def test_second_run_asks_npm_for_its_version_only(self):
        # The first run brings node_modules up to date if it is not yet.
        subprocess.run([SETUP], capture_output=True, env=dict(os.environ), timeout=600, check=True)
        p = subprocess.run([SETUP], capture_output=True, text=True, env=self.env, timeout=120)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertRegex(p.stdout, r"setup: all [0-9]+ packages present")
        self.assertEqual(self.npm_calls(), ["--version"])

    def test_npm_ci_runs_when_the_lock_changed(self):
        # A copy of the step on projects of their own, whose stamps do not match their locks:
        # the interface's always, the test peers' only for the test group.
        top = os.path.join(self.t, "repo")
        os.makedirs(os.path.join(top, "scripts", "setup.d"))
        shutil.copy(NPM_STEP, os.path.join(top, "scripts", "setup.d"))
        step = os.path.join(top, "scripts", "setup.d", "10-assets-npm")
        projects = [os.path.join(top, name) for name in ("assets", "tests")]
        for project in projects:
            os.makedirs(os.path.join(project, "node_modules"))
            with open(os.path.join(project, "package.json"), "w") as f:
                f.write('{"name": "p", "version": "1.0.0", "private": true}\n')
            with open(os.path.join(project, "package-lock.json"), "w") as f:
                f.write('{"name": "p", "version": "1.0.0", "lockfileVersion": 3, "requires": true,'
                        ' "packages": {"": {"name": "p", "version": "1.0.0"}}}\n')
            with open(os.path.join(project, "node_modules", ".quorvex-lock"), "w") as f:
                f.write("stale\n")

        def in_step(project):
            with open(os.path.join(project, "node_modules", ".quorvex-lock")) as f:
                stamp = f.read().strip()
            with open(os.path.join(project, "package-lock.json"), "rb") as f:
                return stamp == hashlib.sha256(f.read()).hexdigest()

        for groups, want in ((["build", "run"], [True, False]), (["build", "run", "test"], [True, True])):
            with self.subTest(groups=groups):
                if os.path.exists(self.log):
                    os.remove(self.log)
                p = subprocess.run([step] + groups, capture_output=True, text=True, env=self.env, timeout=300)
                self.assertEqual(p.returncode, 0, p.stderr)
                calls = self.npm_calls()
                self.assertEqual(calls[0], "--version")
                self.assertEqual(len([c for c in calls if c.startswith("ci")]), 1, calls)
                self.assertEqual([in_step(project) for project in projects], want)
        # Now in step: no further npm ci.
        os.remove(self.log)
        subprocess.run([step, "build", "run", "test"], capture_output=True, env=self.env, timeout=120, check=True)
        self.assertEqual(self.npm_calls(), ["--version"])

if __name__ == "__main__":
    unittest.main()
