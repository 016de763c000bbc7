# scripts/setup: installs only what is missing, and nothing when all is there.
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import source_dir  # noqa: E402

SETUP = os.path.join(source_dir(), "scripts", "setup")
FAKE_APT = '#!/bin/sh\necho "$DEBIAN_FRONTEND $*" >>"%s"\nexit 0\n'


def required_packages(path):
    names, optional = [], False
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line.startswith("#"):
                optional = line[1:].strip().startswith("optional:")
            elif line and not optional:
                names.append(line.split()[0])
    return names


class Setup(unittest.TestCase):
    def setUp(self):
        self.t = tempfile.mkdtemp()
        os.chmod(self.t, 0o755)
        self.addCleanup(shutil.rmtree, self.t)
        self.log = os.path.join(self.t, "log")

    def fake_tool(self, folder, name, text):
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, name)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, 0o755)

    def test_nothing_missing_runs_no_apt_get(self):
        self.fake_tool(self.t, "apt-get", FAKE_APT % self.log)
        env = dict(os.environ, PATH=self.t + ":" + os.environ["PATH"])
        p = subprocess.run([SETUP], capture_output=True, text=True, env=env, timeout=120)
        n = len(required_packages(os.path.join(source_dir(), "scripts", "debian-packages")))
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertIn("setup: all %d packages present" % n, p.stdout)
        self.assertFalse(os.path.exists(self.log))

    def copy_with_packages(self, packages):
        scripts = os.path.join(self.t, "scripts")
        os.makedirs(scripts)
        shutil.copy(SETUP, scripts)
        with open(os.path.join(scripts, "debian-packages"), "w") as f:
            f.write("# build\n" + "\n".join(packages) + "\n# optional: bench\nquorvex-bench-only-pkg\n")
        os.chmod(scripts, 0o755)
        return os.path.join(scripts, "setup")

    def test_missing_packages_update_once_then_install(self):
        setup = self.copy_with_packages(["coreutils", "quorvex-no-such-pkg-a", "quorvex-no-such-pkg-b"])
        bindir = os.path.join(self.t, "bin")
        self.fake_tool(bindir, "apt-get", FAKE_APT % self.log)
        env = dict(os.environ, PATH=bindir + ":" + os.environ["PATH"])
        env.pop("DEBIAN_FRONTEND", None)
        p = subprocess.run([setup], capture_output=True, text=True, env=env, timeout=60)
        self.assertEqual(p.returncode, 0, p.stderr)
        with open(self.log) as f:
            calls = f.read().splitlines()
        self.assertEqual(calls, [
            "noninteractive update",
            "noninteractive install -y --no-install-recommends quorvex-no-such-pkg-a quorvex-no-such-pkg-b",
        ])

    def test_without_root_or_sudo_prints_the_command(self):
        setup = self.copy_with_packages(["quorvex-no-such-pkg-a"])
        bindir = os.path.join(self.t, "bin")
        os.makedirs(bindir)
        os.chmod(bindir, 0o755)
        for tool in ("bash", "env", "dirname", "dpkg-query", "awk", "id", "cat"):
            os.symlink(shutil.which(tool), os.path.join(bindir, tool))
        self.fake_tool(bindir, "apt-get", FAKE_APT % self.log)
        p = subprocess.run([shutil.which("setpriv"), "--reuid=65534", "--regid=65534", "--clear-groups", setup],
                           capture_output=True, text=True, env={"PATH": bindir}, timeout=60)
        self.assertEqual(p.returncode, 1)
        self.assertIn("apt-get install -y --no-install-recommends quorvex-no-such-pkg-a", p.stderr)
        self.assertFalse(os.path.exists(self.log))


if __name__ == "__main__":
    unittest.main()
