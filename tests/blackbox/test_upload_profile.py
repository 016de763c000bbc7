"""load_upload_profile / save_upload_profile against a real Secret Service.

Run by ctest without arguments: the keyring cases re-run this file inside a headless
session bus with an unlocked gnome-keyring (--in-keyring); the no-keyring case then runs
outside any bus on the same data folder.
"""

import hashlib
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Harness  # noqa: E402

PROFILE = {"provider": "webdav", "endpoint": "http://127.0.0.1:8088", "bucket": "", "region": "",
           "accessKey": "", "username": "u", "port": 0, "remotePath": "quorvex/2024",
           "publicBaseUrl": "", "keyPath": "", "pathStyle": False, "secret": "p"}

SAVED_TEXT = """{
  "provider": "webdav",
  "endpoint": "http://127.0.0.1:8088",
  "bucket": "",
  "region": "",
  "accessKey": "",
  "username": "u",
  "port": 0,
  "remotePath": "quorvex/2024",
  "publicBaseUrl": "",
  "keyPath": "",
  "pathStyle": false
}"""

ANSWER = ('{"provider":"webdav","endpoint":"http://127.0.0.1:8088","bucket":"","region":"",'
          '"accessKey":"","username":"u","port":0,"remotePath":"quorvex/2024","publicBaseUrl":"",'
          '"keyPath":"","pathStyle":false,"secret":"p"}')

HOME = os.environ.get("QUORVEX_PROFILE_HOME")


def data_dir():
    return os.path.join(HOME, ".local/share/com.quorvex.desktop")


def profile_file():
    return os.path.join(data_dir(), "upload-profile.json")


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def sha(path):
    return hashlib.sha256(read_bytes(path)).hexdigest()


def call(h, name, args=None, raw_args=None):
    return h.answer(h.call(name, args, raw_args=raw_args))


def keyring_secret():
    r = subprocess.run(["secret-tool", "lookup", "service", "com.quorvex.desktop", "account",
                        "upload-profile"], capture_output=True, text=True)
    return r.stdout


class InKeyring(unittest.TestCase):
    """Ordered: each case starts from what the one before left."""

    def harness(self):
        return Harness(home=HOME)

    def test_1_first_load_creates_the_folder(self):
        with self.harness() as h:
            self.assertEqual(call(h, "load_upload_profile", {}), {"id": 1, "ok": None})
        self.assertTrue(os.path.isdir(data_dir()))

    def test_2_save_and_load(self):
        with self.harness() as h:
            self.assertEqual(call(h, "save_upload_profile", {"profile": PROFILE})["ok"], None)
            self.assertEqual(read_bytes(profile_file()), SAVED_TEXT.encode())
            self.assertEqual(oct(os.stat(profile_file()).st_mode & 0o777), "0o600")
            self.assertNotIn(b'"secret"', read_bytes(profile_file()))
            self.assertEqual(keyring_secret(), "p")
            answer = call(h, "load_upload_profile", {})
            self.assertEqual(answer, {"id": 2, "ok": PROFILE})
            # Twelve keys in table order (the harness keeps the order of the line).
            self.assertEqual(json.dumps(answer["ok"], separators=(",", ":")), ANSWER)

    def test_3_repeat_saves_and_a_secret_in_the_file(self):
        with self.harness() as h:
            call(h, "save_upload_profile", {"profile": PROFILE})
            first = sha(profile_file())
            call(h, "save_upload_profile", {"profile": PROFILE})
            self.assertEqual(sha(profile_file()), first)

            text = SAVED_TEXT[:-2] + ',\n  "secret": "fromfile",\n  "extra": 1\n}'
            with open(profile_file(), "w") as f:
                f.write(text)
            self.assertEqual(call(h, "load_upload_profile", {})["ok"]["secret"], "fromfile")
            self.assertEqual(keyring_secret(), "p")
            self.assertEqual(call(h, "save_upload_profile", {"profile": PROFILE})["ok"], None)
            body = read_bytes(profile_file())
            self.assertNotIn(b'"secret"', body)
            self.assertNotIn(b'"extra"', body)
            self.assertEqual(call(h, "load_upload_profile", {})["ok"]["secret"], "p")

    def test_4_damaged_files(self):
        saved = SAVED_TEXT
        rows = [
            ("{", lambda e: e.startswith("上传配置已损坏：") and re.search(r" at line 1 column [0-9]+$", e)),
            ("", lambda e: e.startswith("上传配置已损坏：")),
            (saved.replace('  "port": 0,\n', ""), lambda e: "missing field `port`" in e),
            (saved.replace('  "region"', '  "bucket": "",\n  "region"'),
             lambda e: "duplicate field `bucket`" in e),
        ]
        with self.harness() as h:
            for text, check in rows:
                with self.subTest(text=text):
                    with open(profile_file(), "w") as f:
                        f.write(text)
                    answer = call(h, "load_upload_profile", {})
                    self.assertIn("err", answer)
                    self.assertTrue(check(answer["err"]), answer["err"])
                    self.assertEqual(read_bytes(profile_file()), text.encode())
            no_style = saved.replace(',\n  "pathStyle": false', "")
            with open(profile_file(), "w") as f:
                f.write(no_style)
            answer = call(h, "load_upload_profile", {})
            self.assertIs(answer["ok"]["pathStyle"], True)
            self.assertEqual(answer["ok"]["secret"], "p")
            self.assertEqual(read_bytes(profile_file()), no_style.encode())

            os.remove(profile_file())
            os.mkdir(profile_file())
            self.assertEqual(call(h, "load_upload_profile", {})["ok"], None)
            os.rmdir(profile_file())

    def test_5_argument_forms(self):
        with self.harness() as h:
            missing = call(h, "save_upload_profile", {})
            self.assertEqual(missing["err"], "command save_upload_profile missing required key profile")
            self.assertFalse(os.path.exists(profile_file()))
            no_secret = {k: v for k, v in PROFILE.items() if k != "secret"}
            refused = call(h, "save_upload_profile", {"profile": no_secret})
            self.assertIn("missing field `secret`", refused["err"])
            self.assertFalse(os.path.exists(profile_file()))

            empty = dict(PROFILE, secret="", provider="sftp")
            self.assertEqual(call(h, "save_upload_profile", {"profile": list(empty.values())})["ok"], None)
            self.assertEqual(call(h, "load_upload_profile", {})["ok"], empty)

            # What the no-keyring run outside the bus starts from.
            self.assertEqual(call(h, "save_upload_profile", {"profile": PROFILE})["ok"], None)
            self.assertEqual(keyring_secret(), "p")


class Outside(unittest.TestCase):
    def test_no_keyring(self):
        with tempfile.TemporaryDirectory(prefix="quorvex-keyring-") as home:
            os.chmod(home, 0o755)
            env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, ".local/share"),
                       QUORVEX_PROFILE_HOME=home)
            os.makedirs(env["XDG_DATA_HOME"])
            for var in ("DBUS_SESSION_BUS_ADDRESS", "DISPLAY"):
                env.pop(var, None)
            script = ("printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null; "
                      "exec /usr/bin/python3 %s --in-keyring" % os.path.abspath(__file__))
            run = subprocess.run(["timeout", "120", "dbus-run-session", "--", "sh", "-c", script],
                                 env=env, capture_output=True, text=True)
            self.assertEqual(run.returncode, 0, run.stdout + run.stderr)

            global HOME
            HOME = home
            before = sha(profile_file())
            with Harness(home=home, env={"DBUS_SESSION_BUS_ADDRESS": None, "DISPLAY": None}) as h:
                other = dict(PROFILE, username="someone-else", secret="q")
                answer = call(h, "save_upload_profile", {"profile": other})
                self.assertTrue(answer["err"].startswith("无法保存上传配置："), answer)
                self.assertEqual(sha(profile_file()), before)
                self.assertEqual(os.listdir(data_dir()), ["upload-profile.json"])
                load = call(h, "load_upload_profile", {})
                self.assertTrue(load["err"].startswith("无法读取上传配置："), load)

                # The harness's memory store serves where no keyring is.
                h.send({"fake": "secret_store", "store": "memory"})
                self.assertEqual(call(h, "save_upload_profile", {"profile": other})["ok"], None)
                self.assertEqual(call(h, "load_upload_profile", {})["ok"], other)


if __name__ == "__main__":
    if "--in-keyring" in sys.argv:
        sys.argv.remove("--in-keyring")
        suite = unittest.TestLoader().loadTestsFromTestCase(InKeyring)
        result = unittest.TextTestRunner(verbosity=2).run(suite)
        sys.exit(0 if result.wasSuccessful() else 1)
    unittest.main(defaultTest="Outside", verbosity=2)
