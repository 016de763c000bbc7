# scripts/setup: installs only what is missing for the groups its caller names, nothing
# when all is there, and leaves no service it brought enabled.
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import source_dir  # noqa: E402

SETUP = os.path.join(source_dir(), "scripts", "setup")
PACKAGES = os.path.join(source_dir(), "scripts", "debian-packages")
FAKE_APT = '#!/bin/sh\necho "$DEBIAN_FRONTEND $*" >>"%s"\nexit 0\n'
# Records its arguments and fails the install, so that `make` stops right after the set-up.
FAKE_APT_STOP = '#!/bin/sh\necho "$*" >>"%s"\n[ "$1" != install ]\n'
# Reports installed every package asked about except those named in $ABSENT.
FAKE_DPKG_QUERY = r"""#!/bin/sh
for a in "$@"; do
  case "$a" in -*) continue ;; esac
  case " $ABSENT " in *" $a "*) continue ;; esac
  printf '%s\tinstall ok installed\n' "$a"
done
"""
FAKE_SYSTEMCTL = '#!/bin/sh\necho "$*" >>"%s"\n'


def packages_by_group(path=PACKAGES):
    groups, group = {}, None
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line.startswith("#"):
                group = line[1:].split()[0].rstrip(":")
            elif line:
                groups.setdefault(group, []).append(line.split()[0])
    return groups


def required_packages(path):
    g = packages_by_group(path)
    return g["build"] + g["run"]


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
            f.write("# build\n" + "\n".join(packages) + "\n# bench\nquorvex-bench-only-pkg\n")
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

    def clean_env(self, bindir, **extra):
        env = dict(os.environ, PATH=bindir + ":" + os.environ["PATH"], **extra)
        # Not the outer `make test`'s: its phase file and its command-line variables.
        for name in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL", "QUORVEX_PHASES"):
            env.pop(name, None)
        return env

    def make_asks_apt_for(self, target):
        """The packages `make TARGET` asks apt-get for on a machine that has none of them."""
        bindir = os.path.join(self.t, "bin-" + target)
        log = os.path.join(self.t, "apt-" + target)
        self.fake_tool(bindir, "apt-get", FAKE_APT_STOP % log)
        self.fake_tool(bindir, "dpkg-query", FAKE_DPKG_QUERY)
        everything = sorted(set(sum(packages_by_group().values(), [])))
        env = self.clean_env(bindir, ABSENT=" ".join(everything))
        p = subprocess.run(["make", "-C", source_dir(), "BUILD=" + os.path.join(self.t, "build-" + target), target],
                           capture_output=True, text=True, env=env, timeout=120)
        self.assertNotEqual(p.returncode, 0, "make went on past a failed install")
        with open(log) as f:
            calls = f.read().splitlines()
        self.assertEqual(calls[0], "update")
        self.assertEqual(len(calls), 2, calls)
        words = calls[1].split()
        self.assertEqual(words[:3], ["install", "-y", "--no-install-recommends"])
        return set(words[3:])

    @unittest.skipUnless(os.geteuid() == 0, "apt-get is run through sudo otherwise")
    def test_each_make_target_asks_for_its_groups(self):
        g = packages_by_group()
        self.assertEqual(sorted(g), ["bench", "build", "run", "test"])
        asked = {}
        for target, groups in (("run", ["build", "run"]), ("test", ["build", "run", "test"]),
                               ("bench", ["build", "run", "test", "bench"])):
            with self.subTest(target=target):
                asked[target] = self.make_asks_apt_for(target)
                self.assertEqual(asked[target], set(sum((g[x] for x in groups), [])))
        # What the application itself needs, and no test peer or service.
        self.assertTrue({"fonts-noto-cjk", "xdg-utils", "ccache"} <= asked["run"])
        self.assertTrue(asked["run"].isdisjoint({"openssh-server", "apache2-bin", "xvfb", "clang-14", "hyperfine"}))
        self.assertIn("openssh-server", asked["test"])
        self.assertNotIn("hyperfine", asked["test"])

    def test_a_service_it_installed_is_disabled_once(self):
        scripts = os.path.join(self.t, "scripts")
        os.makedirs(scripts)
        shutil.copy(SETUP, scripts)
        shutil.copy(PACKAGES, scripts)
        bindir = os.path.join(self.t, "bin")
        self.fake_tool(bindir, "apt-get", FAKE_APT % self.log)
        self.fake_tool(bindir, "dpkg-query", FAKE_DPKG_QUERY)
        pid1 = os.path.join(self.t, "comm")
        cases = [
            # absent before, PID 1, systemctl calls
            ("openssh-server", "systemd", ["disable --now ssh"]),
            ("openssh-server jq", "systemd", ["disable --now ssh"]),
            ("", "systemd", []),           # the machine had it: left alone
            ("jq", "systemd", []),          # a package without a service
            ("openssh-server", "init", []),  # no systemd: nothing to disable
        ]
        for absent, init, want in cases:
            with self.subTest(absent=absent, init=init):
                syslog = os.path.join(self.t, "systemctl.log")
                if os.path.exists(syslog):
                    os.remove(syslog)
                self.fake_tool(bindir, "systemctl", FAKE_SYSTEMCTL % syslog)
                with open(pid1, "w") as f:
                    f.write(init + "\n")
                env = self.clean_env(bindir, ABSENT=absent, SETUP_PID1_COMM=pid1)
                p = subprocess.run([os.path.join(scripts, "setup"), "build", "run", "test"],
                                   capture_output=True, text=True, env=env, timeout=60)
                self.assertEqual(p.returncode, 0, p.stderr)
                calls = []
                if os.path.exists(syslog):
                    with open(syslog) as f:
                        calls = f.read().splitlines()
                self.assertEqual(calls, want)
                said = [line for line in p.stdout.splitlines() if "ssh service" in line]
                self.assertEqual(len(said), len(want), p.stdout)

    def test_groups_and_headings_are_checked(self):
        setup = self.copy_with_packages(["coreutils"])
        p = subprocess.run([setup, "build", "tests"], capture_output=True, text=True, timeout=60)
        self.assertEqual(p.returncode, 2)
        self.assertIn("unknown group 'tests'", p.stderr)
        with open(os.path.join(self.t, "scripts", "debian-packages"), "a") as f:
            f.write("# optional: extra\ncoreutils\n")
        p = subprocess.run([setup], capture_output=True, text=True, timeout=60)
        self.assertEqual(p.returncode, 1)
        self.assertIn("headings name a group", p.stderr)


@unittest.skipUnless(shutil.which("ccache"), "ccache is not installed")
class CompilerCache(unittest.TestCase):
    """The set-up and the build leave the user's own ccache configuration and cache as they
    were: the project's compiles use a cache folder of their own."""

    def setUp(self):
        self.t = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.t)
        # The user's: a configuration with a limit of their own and a cache folder.
        self.user_dir = os.path.join(self.t, "user-cache")
        os.mkdir(self.user_dir)
        self.user_conf = os.path.join(self.t, "ccache.conf")
        self.conf_text = "max_size = 1.5G\n"
        with open(self.user_conf, "w") as f:
            f.write(self.conf_text)
        self.env = {k: v for k, v in os.environ.items()
                    if not k.startswith(("CCACHE_", "QUORVEX_", "MAKE")) and k not in ("MFLAGS",)}
        self.env.update(CCACHE_DIR=self.user_dir, CCACHE_CONFIGPATH=self.user_conf)

    def assert_user_cache_untouched(self):
        got = subprocess.run(["ccache", "-k", "max_size"], capture_output=True, text=True, env=self.env,
                             check=True).stdout.strip()
        self.assertEqual(got, "1.5G")
        with open(self.user_conf) as f:
            self.assertEqual(f.read(), self.conf_text)
        self.assertEqual(os.listdir(self.user_dir), [])

    def test_set_up_keeps_the_users_configuration(self):
        for groups in (["build", "run"], ["build", "run", "test"]):
            with self.subTest(groups=groups):
                p = subprocess.run([SETUP] + groups, capture_output=True, text=True, env=self.env, timeout=600)
                self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
                self.assert_user_cache_untouched()

    def stats(self, folder):
        p = subprocess.run(["ccache", "--print-stats"], capture_output=True, text=True, check=True,
                           env=dict(self.env, CCACHE_DIR=folder, CCACHE_CONFIGPATH=os.path.join(folder, "ccache.conf")))
        return {k: int(v) for k, v in (line.split("\t") for line in p.stdout.splitlines())}

    def build_small_project(self, build, env):
        """Configures and builds, twice from clean, a one-file project with the project's
        compiler-cache set-up."""
        src = os.path.join(self.t, "src")
        if not os.path.isdir(src):
            os.makedirs(src)
            with open(os.path.join(src, "CMakeLists.txt"), "w") as f:
                f.write("cmake_minimum_required(VERSION 3.25)\nproject(small C)\n"
                        "include(%s)\nadd_library(small STATIC small.c)\n"
                        % os.path.join(source_dir(), "cmake", "ccache.cmake"))
            with open(os.path.join(src, "small.c"), "w") as f:
                f.write("int small(int x) { return x * 3; }\n")
        for step in (["cmake", "-S", src, "-B", build, "-G", "Ninja"], ["cmake", "--build", build],
                     ["cmake", "--build", build, "--target", "clean"], ["cmake", "--build", build]):
            p = subprocess.run(step, capture_output=True, text=True, env=env, timeout=300)
            self.assertEqual(p.returncode, 0, p.stdout + p.stderr)

    def test_builds_cache_in_the_projects_folder_only(self):
        b1, b2, shared = (os.path.join(self.t, n) for n in ("b1", "b2", "shared-cache"))
        # (build folder, environment, where the entries must go)
        for build, extra, folder in ((b1, {}, os.path.join(b1, "ccache")),
                                     (b2, {"QUORVEX_CCACHE_DIR": shared}, shared)):
            with self.subTest(folder=folder):
                self.build_small_project(build, dict(self.env, **extra))
                s = self.stats(folder)
                self.assertEqual((s["cache_miss"], s["direct_cache_hit"]), (1, 1), s)
                self.assert_user_cache_untouched()


if __name__ == "__main__":
    unittest.main()
