# The application profile: app-profile.json in the application data folder.
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Harness  # noqa: E402

NO_XDG = {"XDG_DATA_HOME": None, "XDG_CONFIG_HOME": None}
PROFILE = {"localFonts": [], "activePresetId": "p1", "customPresets": None,
           "settings": {"b": 1, "a": {"d": 2.0, "c": []}}, "extra": 5}
FILE_TEXT = ('{\n  "settings": {\n    "a": {\n      "c": [],\n      "d": 2.0\n    },\n    "b": 1\n  },\n'
             '  "customPresets": null,\n  "activePresetId": "p1",\n  "localFonts": [],\n'
             '  "desktopPreferences": null\n}')
KEYS = ["settings", "customPresets", "activePresetId", "localFonts", "desktopPreferences"]


def data_dir(h):
    return os.path.join(h.home, ".local/share/com.quorvex.desktop")


def mode(path):
    return oct(os.stat(path).st_mode & 0o7777)[2:]


class Profile(unittest.TestCase):
    def test_load_save_file_layout_and_modes(self):
        with Harness(env=NO_XDG) as h:
            d = data_dir(h)
            self.assertEqual(h.answer(h.call("load_app_profile")), {"id": 1, "ok": None})
            self.assertTrue(os.path.isdir(d))
            self.assertEqual(mode(d), "700")
            self.assertEqual(h.answer(h.call("save_app_profile", {"profile": PROFILE})), {"id": 2, "ok": None})
            path = os.path.join(d, "app-profile.json")
            with open(path, "rb") as f:
                self.assertEqual(f.read(), FILE_TEXT.encode())
            self.assertEqual(mode(path), "600")
            os.chmod(path, 0o644)
            h.ok(h.call("save_app_profile", {"profile": PROFILE}))
            self.assertEqual(mode(path), "644")
            loaded = h.ok(h.call("load_app_profile"))
        # json.loads keeps the members in the order of the answer.
        self.assertEqual(list(loaded), KEYS)
        self.assertEqual(list(loaded["settings"]), ["a", "b"])
        self.assertEqual(loaded["settings"], {"a": {"c": [], "d": 2.0}, "b": 1})

    def test_xdg_data_home_moves_the_file(self):
        t = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, t)
        xdg = os.path.join(t, "x")
        with Harness(env={"XDG_DATA_HOME": xdg, "XDG_CONFIG_HOME": None}, home=t) as h:
            h.ok(h.call("save_app_profile", {"profile": PROFILE}))
        self.assertTrue(os.path.isfile(os.path.join(xdg, "com.quorvex.desktop/app-profile.json")))
        self.assertFalse(os.path.exists(os.path.join(t, ".local/share/com.quorvex.desktop")))


class DamagedProfiles(unittest.TestCase):
    ROWS = [
        b"",
        b"   ",
        b"null",
        b'{"settings":1,"customPresets":1,"activePresetId":null,"localFonts":[]}',
        b'{"settings":1,"customPresets":1,"activePresetId":"a","localFonts":[],"settings":2}',
        b'{"settings":1,"customPresets":1,"activePresetId":"a"}',
        FILE_TEXT.encode() + b" x",
    ]

    def test_each_damaged_file_is_reported_and_kept(self):
        with Harness(env=NO_XDG) as h:
            d = data_dir(h)
            os.makedirs(d)
            path = os.path.join(d, "app-profile.json")
            for content in self.ROWS:
                with self.subTest(content=content):
                    with open(path, "wb") as f:
                        f.write(content)
                    text = h.err(h.call("load_app_profile"))
                    self.assertRegex(text, r"^应用配置已损坏：.* at line [0-9]+ column [0-9]+$")
                    with open(path, "rb") as f:
                        self.assertEqual(f.read(), content)
            with open(path, "w") as f:
                f.write('[1,2,"a",[]]')
            self.assertEqual(h.ok(h.call("load_app_profile")),
                             {"settings": 1, "customPresets": 2, "activePresetId": "a", "localFonts": [],
                              "desktopPreferences": None})

    def test_a_folder_at_the_file_name(self):
        with Harness(env=NO_XDG) as h:
            os.makedirs(os.path.join(data_dir(h), "app-profile.json"))
            self.assertIsNone(h.ok(h.call("load_app_profile")))
            self.assertEqual(h.answer(h.call("save_app_profile", {"profile": PROFILE})),
                             {"id": 2, "err": "无法保存应用配置：Is a directory (os error 21)"})

    def test_a_malformed_argument_writes_nothing(self):
        with Harness(env=NO_XDG) as h:
            text = h.err(h.call("save_app_profile", {"profile": dict(PROFILE, activePresetId=None)}))
            self.assertTrue(text.startswith("invalid args `profile` for command `save_app_profile`:"), text)
            self.assertEqual(h.err(h.call("save_app_profile", {})),
                             "command save_app_profile missing required key profile")
            self.assertFalse(os.path.exists(os.path.join(data_dir(h), "app-profile.json")))


if __name__ == "__main__":
    unittest.main()
