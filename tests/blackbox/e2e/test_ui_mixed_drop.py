# ctest-labels: e2e
# A drop of twenty photos of which one JPEG is cut short and one is a TGA, in the real main
# window in Chinese and in English: every readable photo is queued, and one notice names
# the files that could not be read, with a reason in the interface's language. The TGA is
# queued once the engine decodes TGA, and named as unreadable until then.
import os
import shlex
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
from e2e_env import DRAG, RECORD_NOTICES, Env, until  # noqa: E402

CUT = "holiday-at-the-lake-with-the-whole-family-cut-short-2026-07.jpg"
TGA = "scan.tga"
# language -> (the switch clicked first or None, the reason for the cut JPEG, for the TGA)
LANGUAGES = {"zh": (None, "（文件不完整或已损坏）", "（无法识别图片格式）"),
             "en": (".shell-language", "(the file is incomplete or damaged)", "(the image format is not recognised)")}


def photos(folder):
    paths = []
    for n in range(18):
        path = os.path.join(folder, f"photo-{n:02d}.jpg")
        subprocess.run(["/usr/bin/convert", "-size", "96x64", f"xc:rgb({n * 13},{200 - n * 9},90)", path], check=True)
        paths.append(path)
    whole = os.path.join(folder, "whole.jpg")
    subprocess.run(["/usr/bin/convert", "-size", "96x64", "gradient:red-blue", whole], check=True)
    with open(whole, "rb") as f:
        head = f.read()[:150]
    os.remove(whole)
    with open(os.path.join(folder, CUT), "wb") as f:
        f.write(head)
    subprocess.run(["/usr/bin/convert", "-size", "40x30", "xc:#3366aa", os.path.join(folder, TGA)], check=True)
    return paths[:9] + [os.path.join(folder, CUT)] + paths[9:] + [os.path.join(folder, TGA)]


# The rows once the import's notice shows, and every notice shown.
ROWS = ("main:" + RECORD_NOTICES + until('window.notices.some(t => t.includes("' + CUT[:12] + '"))') +
        'return [[...document.querySelectorAll("[data-queue-row]")].map(r => r.dataset.name), window.notices]')


class MixedDrop(unittest.TestCase):
    def test_every_readable_photo_is_queued_and_the_others_are_named(self):
        shots = tempfile.mkdtemp(prefix="quorvex-mixed-drop-")
        for language, (switch, cut_reason, tga_reason) in LANGUAGES.items():
            with self.subTest(language):
                e = Env()
                self.addCleanup(e.cleanup)
                folder = os.path.join(os.path.realpath(e.t), "photos")
                os.makedirs(folder)
                paths = photos(folder)
                self.assertEqual(len(paths), 20)
                uris = " ".join(shlex.quote("file://" + p) for p in paths)
                shot = os.path.join(shots, f"drop-{language}.png")
                steps = ["--js", "main:" + until('document.querySelector("[data-view]")') + "return 1"]
                if switch:
                    steps += ["--click", f"main:{switch}",
                              "--js", "main:" + until('document.documentElement.lang === "en"') + "return 1"]
                steps += ["--run", f"{DRAG} {uris} --to 'Quorvex Lumaro'; echo drag $?", "--js", ROWS,
                          "--shot", f"main:{shot}"]
                r = e.wd(*steps)
                print(f"screenshot: {shot}")
                rows, notices = r["values"][-2]
                good = [os.path.basename(p) for p in paths if "photo-" in p]
                tga_read = TGA in rows
                self.assertEqual(rows, good + ([TGA] if tga_read else []), r)
                (notice,) = [n for n in notices if CUT[:12] in n]
                failed = 1 if tga_read else 2
                if language == "zh":
                    self.assertTrue(notice.startswith(f"! 已加入 {len(rows)} 张，{failed} 张无法读取："), notice)
                else:
                    self.assertTrue(notice.startswith(f"! Added {len(rows)} images; {failed} could not be read: "), notice)
                # The long name is shortened, its start and its end kept.
                self.assertIn("holiday-at-the-lake-…-07.jpg" + (" " if language == "en" else "") + cut_reason, notice)
                self.assertEqual(TGA in notice, not tga_read, notice)
                if not tga_read:
                    self.assertIn(f"{TGA}{' ' if language == 'en' else ''}{tga_reason}", notice)
                self.assertNotIn("header is truncated", notice)


if __name__ == "__main__":
    unittest.main()
