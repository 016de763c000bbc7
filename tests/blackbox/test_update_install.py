# In-app updates end to end: manifest check, download with progress, signature check,
# atomic install over the executable, restart request; an HTTPS loopback server with a
# test CA and minisign keys made here.
import base64
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from unittest import mock

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Harness, sanitized  # noqa: E402
from loopback import NO_PROXY_ENV, HttpServer, Reply  # noqa: E402

RESTART = 2147483647
ENDLESS = 1 << 40
MIB = 1 << 20
# Sanitizer builds shadow what is touched and hold freed blocks in quarantine.
PEAK_FACTOR = 2 if sanitized() else 1


def peak_rss(h):
    """The dispatcher's peak resident size in bytes so far."""
    with open("/proc/%d/status" % h.proc.pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no VmHWM")


def run(*argv, cwd):
    subprocess.run(argv, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   stdin=subprocess.DEVNULL)


def make_fixtures(d):
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
        "-days", "2", "-subj", "/CN=Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign", cwd=d)
    run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", "srv.key", "-out", "srv.csr",
        "-subj", "/CN=127.0.0.1", cwd=d)
    with open(os.path.join(d, "ext.cnf"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    run("openssl", "x509", "-req", "-in", "srv.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
        "-CAcreateserial", "-out", "srv.pem", "-days", "2", "-extfile", "ext.cnf", cwd=d)
    for name in ("k", "o"):
        run("minisign", "-G", "-W", "-p", name + ".pub", "-s", name + ".key", cwd=d)
    with open(os.path.join(d, "new.bin"), "wb") as f:
        f.write(os.urandom(4 * 1024 * 1024))
    for name in ("k", "o"):
        run("minisign", "-S", "-s", name + ".key", "-m", "new.bin", "-x", "new.bin." + name + ".minisig",
            "-t", "file:new.bin", cwd=d)
    # Trusted comments that name the version the archive was built as.
    for version in ("1.0.0", "9.9.9"):
        run("minisign", "-S", "-s", "k.key", "-m", "new.bin", "-x", "new.bin.k-%s.minisig" % version,
            "-t", "version:%s" % version, cwd=d)


def read(d, name):
    with open(os.path.join(d, name), "rb") as f:
        return f.read()


class UpdateTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.d = tempfile.mkdtemp(prefix="quorvex-update-")
        make_fixtures(cls.d)
        cls.new = read(cls.d, "new.bin")
        cls.pubkey = base64.b64encode(read(cls.d, "k.pub")).decode()
        cls.server = HttpServer({}, lifetime=300,
                                tls=(os.path.join(cls.d, "srv.pem"), os.path.join(cls.d, "srv.key")))
        cls.release = HttpServer({}, lifetime=300)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.release.stop()
        shutil.rmtree(cls.d, ignore_errors=True)

    def setUp(self):
        self.app = tempfile.mkdtemp(prefix="quorvex-app-")
        self.exe = os.path.join(self.app, "quorvex")
        shutil.copy("/bin/true", self.exe)
        os.chmod(self.exe, 0o755)
        self.serve()

    def tearDown(self):
        shutil.rmtree(self.app, ignore_errors=True)

    def serve(self, version="9.9.9", url=None, sig="k", body=None, download=None, manifest=None):
        signature = base64.b64encode(read(self.d, "new.bin.%s.minisig" % sig)).decode()
        doc = {"version": version, "notes": "n", "pub_date": "2026-12-01T00:00:00Z",
               "platforms": {"linux-x86_64": {"url": url or self.server.url("/new.bin"),
                                              "signature": signature}}}
        self.server.routes.clear()
        self.server.routes["/latest.json"] = manifest or Reply(200, json.dumps(doc).encode())
        self.server.routes["/new.bin"] = download or Reply(200, self.new if body is None else body)

    def settings(self, **over):
        updater = {"endpoints": [self.server.url("/latest.json")], "pubkey": self.pubkey}
        updater.update(over.pop("updater", {}))
        s = {"releaseCheckUrl": self.release.url("/latest"),
             "releasePageUrl": "https://pages.test/releases",
             "updater": updater, "packageType": "none"}
        s.update(over)
        return s

    def harness(self, **over):
        env = dict(NO_PROXY_ENV, SSL_CERT_FILE=os.path.join(self.d, "ca.pem"))
        return Harness(settings=self.settings(**over), exe_path=self.exe, env=env)

    def install(self, h, channel=7):
        return h.answer(h.call("install_update", {"progress": {"__channel": channel}}))

    def messages(self, h, channel=7):
        return [c["message"] for c in h.channels if c["channel"] == channel]

    def assert_unchanged(self, h):
        self.assertEqual(read(self.app, "quorvex"), read("/bin", "true"))
        self.assertEqual(os.listdir(self.app), ["quorvex"])
        state = h.dump()
        self.assertFalse(state["quitting"])
        self.assertEqual(state["exitRequests"], [])

    def test_check(self):
        expected = {"currentVersion": "2.2.4", "latestVersion": "9.9.9", "available": True,
                    "releaseUrl": "https://pages.test/releases", "inApp": True}
        for version, latest, available in (("9.9.9", "9.9.9", True), ("2.2.4", "2.2.4", False),
                                           ("2.2.3", "2.2.4", False)):
            self.serve(version=version)
            with self.harness() as h:
                answer = h.answer(h.call("check_for_updates"))
            self.assertEqual(answer["ok"], dict(expected, latestVersion=latest, available=available))
        self.server.requests.clear()
        self.serve(manifest=Reply(500, b"no"))
        with self.harness() as h:
            answer = h.answer(h.call("check_for_updates"))
        self.assertEqual(answer, {"id": 1, "err": "Update manifest request failed with status: 500 Internal Server Error"})
        self.assertEqual(self.release.requests, [])
        self.assertEqual(self.server.requests[0][2]["user-agent"], "QuorvexUpdater/1.0")

    def test_install(self):
        with self.harness() as h:
            self.assertEqual(self.install(h), {"id": 1, "ok": None})
            state = h.dump()
            msgs = self.messages(h)
        self.assertEqual(msgs[0], {"stage": "downloading", "percent": 0})
        self.assertEqual(msgs[-1], {"stage": "installing"})
        percents = [m["percent"] for m in msgs[:-1]]
        self.assertTrue(all(m["stage"] == "downloading" for m in msgs[:-1]))
        self.assertEqual(percents[-1], 100)
        self.assertTrue(all(a < b for a, b in zip(percents, percents[1:])), percents)
        self.assertLessEqual(len(percents), 101)
        self.assertEqual(hashlib.sha256(read(self.app, "quorvex")).digest(), hashlib.sha256(self.new).digest())
        self.assertEqual(os.stat(self.exe).st_mode & 0o7777, 0o755)
        self.assertEqual(os.listdir(self.app), ["quorvex"])
        self.assertTrue(state["quitting"])
        self.assertEqual(state["exitRequests"], [RESTART])
        download = [r for r in self.server.requests if r[1] == "/new.bin"][-1][2]
        self.assertEqual(download["accept"], "application/octet-stream")
        self.assertEqual(download["user-agent"], "QuorvexUpdater/1.0")

    def test_tampering(self):
        changed = bytearray(self.new)
        changed[len(changed) // 2] ^= 1
        for serve, error in ((dict(body=bytes(changed)), "The update signature is invalid."),
                             (dict(sig="o"), "The update was signed with a different key.")):
            self.serve(**serve)
            with self.harness() as h:
                self.assertEqual(self.install(h)["err"], error)
                self.assertEqual(self.install(h, channel=8)["err"], error)
                self.assertNotIn({"stage": "installing"}, self.messages(h))
                self.assert_unchanged(h)

    def test_one_at_a_time(self):
        self.serve(download=Reply(200, self.new, trickle=(64 * 1024, 0.1)))
        with self.harness() as h:
            first = h.call("install_update", {"progress": {"__channel": 7}})
            deadline = time.time() + 10
            while not self.messages(h) and time.time() < deadline:
                h.answer(h.call("get_system_memory"))  # takes in the lines before its answer
                time.sleep(0.02)
            self.assertTrue(self.messages(h), "the first download never started")
            started = time.time()
            second = h.call("install_update", {"progress": {"__channel": 9}})
            self.assertEqual(h.answer(second), {"id": second, "err": "An update is already in progress."})
            self.assertLess(time.time() - started, 1.0)
            self.assertEqual(h.answer(first, timeout=30), {"id": first, "ok": None})
            self.assertEqual(self.messages(h, 9), [])

    def test_failures(self):
        http_url = "http://127.0.0.1:%d/new.bin" % self.server.port
        cases = [
            (dict(serve=dict(url=http_url)), "The update download requires HTTPS."),
            (dict(serve=dict(download=Reply(404, b"gone"))), "Download request failed with status: 404 Not Found"),
            (dict(settings=dict(updater={"pubkey": ""})), "In-app updates are unavailable for this package."),
            (dict(settings=dict(packageType="deb")), "In-app updates are unavailable for this package."),
            (dict(serve=dict(version="2.2.4")), "No update is available."),
            (dict(settings=dict(updater={"endpoints": ["http://127.0.0.1:%d/latest.json" % self.server.port]})),
             "The update endpoint must use HTTPS."),
            (dict(serve=dict(manifest=Reply(200, b'{"version":"9.9.9"}'))), "Invalid update manifest: "),
        ]
        for case, error in cases:
            with self.subTest(error=error):
                self.serve(**case.get("serve", {}))
                with self.harness(**case.get("settings", {})) as h:
                    self.assertTrue(self.install(h)["err"].startswith(error))
                    self.assertTrue(self.install(h, channel=8)["err"].startswith(error))
                    self.assertEqual(h.channels, [])
                    self.assert_unchanged(h)
        with self.harness(updater={"endpoints": ["http://127.0.0.1:1/latest.json"]}) as h:
            self.assertEqual(h.answer(h.call("check_for_updates"))["err"], "The update endpoint must use HTTPS.")

    def forget_release_routes(self):
        self.release.routes.clear()
        self.release.requests.clear()

    def test_signed_version_must_match_the_offer(self):
        cases = [("k-1.0.0", "The update signature is for version 1.0.0, not 9.9.9."),
                 ("k-9.9.9", None),
                 ("k", None)]  # "file:new.bin" names no version
        for sig, error in cases:
            with self.subTest(sig=sig):
                self.serve(sig=sig)
                with self.harness() as h:
                    answer = self.install(h)
                    if error:
                        self.assertEqual(answer, {"id": 1, "err": error})
                        self.assertNotIn({"stage": "installing"}, self.messages(h))
                        self.assert_unchanged(h)
                    else:
                        self.assertEqual(answer, {"id": 1, "ok": None})
                if not error:
                    self.assertEqual(read(self.app, "quorvex"), self.new)
                    shutil.copy("/bin/true", self.exe)

    def test_download_redirected_to_plain_http_is_refused(self):
        self.addCleanup(self.forget_release_routes)
        self.release.routes["/new.bin"] = Reply(200, self.new)
        self.serve(download=Reply(302, b"", {"Location": self.release.url("/new.bin")}))
        self.release.requests.clear()
        with self.harness() as h:
            self.assertEqual(self.install(h), {"id": 1, "err": "The update download requires HTTPS."})
            self.assert_unchanged(h)
        self.assertEqual(self.release.requests, [])

    def test_bounded_reads(self):
        manifest_text = "The update manifest is larger than 1 MiB."
        download_text = "The update download is larger than 512 MiB."
        endless = Reply(200, chunked=True, total=ENDLESS)
        announced = Reply(200, b"", {"Content-Length": str(ENDLESS)})
        # (what the server sends where, the call, its error, the peak size allowed)
        cases = [
            ("manifest endless", dict(manifest=endless), "check", manifest_text, 200 * MIB),
            ("manifest endless", dict(manifest=endless), "install", manifest_text, 200 * MIB),
            ("manifest announced", dict(manifest=announced), "install", manifest_text, 200 * MIB),
            ("download announced", dict(download=announced), "install", download_text, 200 * MIB),
            ("release endless", {}, "release", "读取 GitHub 版本信息失败：版本信息超过 1 MiB，已停止读取", 200 * MIB),
            # Held in memory up to the ceiling, never beyond it.
            ("download endless", dict(download=endless), "install", download_text, 640 * MIB),
        ]
        self.addCleanup(self.forget_release_routes)
        self.release.routes["/latest"] = endless
        for what, serve, call, error, peak in cases:
            with self.subTest(what=what, call=call):
                self.serve(**serve)
                over = {"updater": {"pubkey": ""}} if call == "release" else {}
                with self.harness(**over) as h:
                    name, args = (("install_update", {"progress": {"__channel": 7}}) if call == "install"
                                  else ("check_for_updates", None))
                    answer = h.answer(h.call(name, args), timeout=120)
                    self.assertEqual(answer, {"id": 1, "err": error})
                    self.assertLess(peak_rss(h), peak * PEAK_FACTOR)
                    self.assert_unchanged(h)

    def test_chunked_download(self):
        self.serve(download=Reply(200, self.new, chunked=True))
        with self.harness() as h:
            self.assertEqual(self.install(h), {"id": 1, "ok": None})
            self.assertEqual(self.messages(h), [{"stage": "installing"}])
        self.assertEqual(read(self.app, "quorvex"), self.new)

    def test_bad_progress_argument(self):
        with self.harness() as h:
            answer = h.answer(h.call("install_update", {"progress": 7}))
            self.assertTrue(answer["err"].startswith("invalid args `progress` for command `install_update`:"),
                            answer)
            self.assert_unchanged(h)

    def test_install_fails_cleanly(self):
        blocked = os.path.join(self.app, "gone")
        with open(blocked, "w") as f:
            f.write("a file where a folder was")
        self.exe = os.path.join(blocked, "quorvex")
        with self.harness() as h:
            answer = self.install(h)
            self.assertTrue(answer["err"].startswith("Could not install the update: "), answer)
            self.assertEqual(sorted(os.listdir(self.app)), ["gone", "quorvex"])
            self.assertFalse(h.dump()["quitting"])
            self.assertIn({"stage": "installing"}, self.messages(h))

    def test_run_from_its_installed_place_it_updates_and_starts_that_file(self):
        # No --exe-path: the running file itself, as an installed copy finds it. Once the first
        # update has replaced it, the kernel names the running program "PATH (deleted)"; the
        # second update and the login entry must still go to PATH.
        installed = os.path.join(self.app, "bin", "quorvex")
        os.makedirs(os.path.dirname(installed))
        shutil.copy(harness.dispatch_binary(), installed)
        self.exe = None
        home = os.path.join(self.app, "home")
        env = dict(NO_PROXY_ENV, SSL_CERT_FILE=os.path.join(self.d, "ca.pem"))
        with mock.patch.object(harness, "dispatch_binary", return_value=installed), \
                Harness(settings=self.settings(), env=env, home=home) as h:
            for channel in (7, 8):
                self.assertEqual(self.install(h, channel), {"id": channel - 6, "ok": None})
                self.assertEqual(os.listdir(os.path.dirname(installed)), ["quorvex"])
                self.assertEqual(read(os.path.dirname(installed), "quorvex"), self.new)
            self.assertEqual(h.answer(h.call("set_launch_at_login", {"enabled": True})), {"id": 3, "ok": True})
        with open(os.path.join(home, ".config", "autostart", "Quorvex.desktop"), encoding="utf-8") as f:
            self.assertIn("\nExec=%s --minimized\n" % installed, f.read())


if __name__ == "__main__":
    unittest.main()
