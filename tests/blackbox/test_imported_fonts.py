# Imported fonts: watermark-fonts/<sha256>.font and the index watermark-fonts.json.
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Harness  # noqa: E402

NO_XDG = {"XDG_DATA_HOME": None, "XDG_CONFIG_HOME": None}
ABC = "ae4b3280e56e2faf83f414a6e3dabe9d5fbe18976544c05fed121accb85b53fc.font"
FIVE = "e77b9a9ae9e30b0dbdb6f510a264ef9de781501d7b6b92ae89eb059c5ab743db.font"
INVALID = "字体文件无效或超过 64 MB"


def data_dir(h):
    return os.path.join(h.home, ".local/share/com.quorvex.desktop")


def save(h, family, data):
    return h.answer(h.call("save_imported_font", {"payload": {"family": family, "data": data}}))


class ImportedFonts(unittest.TestCase):
    def test_save_and_load(self):
        with Harness(env=NO_XDG) as h:
            d = data_dir(h)
            for family, data in (("A", [0, 1, 2]), ("B", [0, 1, 2]), ("A", [5])):
                self.assertIsNone(save(h, family, data)["ok"])
            fonts = os.path.join(d, "watermark-fonts")
            self.assertEqual(sorted(os.listdir(fonts)), [ABC, FIVE])
            for name in (ABC, FIVE):
                self.assertEqual(os.stat(os.path.join(fonts, name)).st_mode & 0o777, 0o600)
            with open(os.path.join(d, "watermark-fonts.json"), encoding="utf-8") as f:
                text = f.read()
            umask = os.umask(0)
            os.umask(umask)
            self.assertEqual(os.stat(os.path.join(d, "watermark-fonts.json")).st_mode & 0o777, 0o666 & ~umask)
            self.assertEqual(text, json.dumps([{"family": "B", "file_name": ABC}, {"family": "A", "file_name": FIVE}],
                                              indent=2))
            self.assertEqual(h.ok(h.call("load_imported_fonts")),
                             [{"family": "B", "data": "AAEC"}, {"family": "A", "data": "BQ=="}])

            # A tampered record must not make the core read outside the font folder.
            with open(os.path.join(h.home, ".local/share/x.font"), "w") as f:
                f.write("outside")
            records = json.loads(text)
            records.append({"family": "Z", "file_name": "../../x.font"})
            with open(os.path.join(d, "watermark-fonts.json"), "w") as f:
                json.dump(records, f)
            self.assertEqual(h.ok(h.call("load_imported_fonts")),
                             [{"family": "B", "data": "AAEC"}, {"family": "A", "data": "BQ=="}])

    def test_refused_payloads(self):
        with Harness(env=NO_XDG) as h:
            for family, data in (("   ", [1]), ("\u3000", [1]), ("A", [])):
                with self.subTest(family=family, data=data):
                    self.assertEqual(save(h, family, data)["err"], INVALID)
            text = save(h, "A", [256])["err"]
            self.assertTrue(text.startswith("invalid args `payload` for command `save_imported_font`:"), text)
            self.assertFalse(os.path.exists(os.path.join(data_dir(h), "watermark-fonts.json")))

    def test_a_damaged_index(self):
        with Harness(env=NO_XDG) as h:
            os.makedirs(data_dir(h))
            index = os.path.join(data_dir(h), "watermark-fonts.json")
            with open(index, "w") as f:
                f.write("{}")
            self.assertTrue(h.err(h.call("load_imported_fonts")).startswith("已导入字体记录已损坏："))
            self.assertTrue(save(h, "A", [5])["err"].startswith("已导入字体记录已损坏："))
            with open(index) as f:
                self.assertEqual(f.read(), "{}")
            # The font file itself was stored before the index was read.
            self.assertEqual(os.listdir(os.path.join(data_dir(h), "watermark-fonts")), [FIVE])

    def test_no_index_yet(self):
        with Harness(env=NO_XDG) as h:
            self.assertEqual(h.ok(h.call("load_imported_fonts")), [])
            self.assertTrue(os.path.isdir(os.path.join(data_dir(h), "watermark-fonts")))
            self.assertEqual(os.stat(data_dir(h)).st_mode & 0o777, 0o700)


if __name__ == "__main__":
    unittest.main()
