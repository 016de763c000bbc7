"""The configure-time form check of the updater public key (-DQUORVEX_UPDATER_PUBKEY)."""
import base64
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import source_dir  # noqa: E402

CHECK = os.path.join(source_dir(), "cmake", "updater_pubkey.cmake")


def check(key):
    p = subprocess.run(["cmake", "-DQUORVEX_UPDATER_PUBKEY=" + key, "-P", CHECK], capture_output=True, text=True)
    return p.returncode, p.stderr


class UpdaterPubkeySetting(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with tempfile.TemporaryDirectory() as t:
            pub = os.path.join(t, "k.pub")
            subprocess.run(["minisign", "-G", "-W", "-p", pub, "-s", os.path.join(t, "k.key")],
                           check=True, capture_output=True)
            with open(pub, "rb") as f:
                text = f.read()
            cls.key = base64.b64encode(text).decode()
            # minisign drops the key ID's leading zeros, so one key in sixteen has a shorter
            # comment line; the check must take both.
            comment, line = text.split(b"\n", 1)
            cls.short_id_key = base64.b64encode(b"untrusted comment: minisign public key 1234ABC\n" + line).decode()

    def test_forms(self):
        other = base64.b64encode(b"x" * 114).decode()  # 152 characters, not a key file
        cases = [
            ("minisign key", self.key, True),
            ("key ID with leading zeros", self.short_id_key, True),
            ("comment line too short for any key", self.key[:100], False),
            ("empty: no in-app updates", "", True),
            ("one character short", self.key[:-1], False),
            ("one character more", self.key + "A", False),
            ("not base64", self.key[:40] + "!" + self.key[41:], False),
            ("not a public-key file", other, False),
            ("the key file as text", "untrusted comment: " + "x" * 133, False),
        ]
        for name, key, ok in cases:
            with self.subTest(name):
                rc, stderr = check(key)
                self.assertEqual(rc == 0, ok, stderr)
                if not ok:
                    self.assertIn("QUORVEX_UPDATER_PUBKEY must be the base64 text", stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
