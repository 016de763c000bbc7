# ctest-labels: e2e
# The crop page in a real crop window: opened from the main window on a 400 × 300 PNG, the
# square preset chosen with a click, then applied; the opener gets the PNG the core wrote
# and the crop window is gone.
import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
from e2e_env import BUILD, Env  # noqa: E402

TITLE = "裁剪图片 · Quorvex"
HINT = " · 拖动选区移动，拖动手柄调整"


def wait_status(text):
    return ("crop-*:const s = () => document.querySelector('.crop-status')?.textContent ?? ''; "
            f"for (let i = 0; i < 300 && s() !== {json.dumps(text)}; i++) await new Promise(r => setTimeout(r, 200)); "
            "return s()")


class CropPage(unittest.TestCase):
    def setUp(self):
        self.e = Env()
        self.addCleanup(self.e.cleanup)
        self.folder = os.path.join(self.e.t, "e")
        os.makedirs(self.folder)
        self.source = os.path.join(self.folder, "blue.png")
        subprocess.run(["/usr/bin/convert", "-size", "400x300", "xc:blue", self.source], check=True)
        os.makedirs(os.path.join(BUILD, "test-out"), exist_ok=True)

    def test_square_crop_is_applied_and_the_window_closes(self):
        shot = os.path.join(BUILD, "test-out", "d7-crop-page.png")
        dark_shot = os.path.join(BUILD, "test-out", "d7-crop-page-dark.png")
        r = self.e.wd(
            "--js", "main:window.a = quorVex.openCropEditor(%s).then(v => [\"ok\", v], e => [\"err\", e]); return 1"
                    % json.dumps(self.source),
            "--js", wait_status("选区 400 × 300 px" + HINT),
            "--click", 'crop-*://button[normalize-space()="1:1"]',
            "--js", wait_status("选区 300 × 300 px" + HINT),
            "--js", "crop-*:const b = document.querySelector('.crop-stage').getBoundingClientRect(); "
                    "const s = document.querySelector('.crop-selection').getBoundingClientRect(); "
                    "return [document.querySelector('h1').textContent, "
                    "document.querySelector('.crop-size').textContent, Math.round(b.width / b.height * 1000), "
                    "Math.round((s.left - b.left) / b.width * 400), Math.round(s.width / b.width * 400), "
                    "document.documentElement.dataset.theme, getComputedStyle(document.querySelector('.crop-app'))"
                    ".backgroundColor, innerWidth, innerHeight]",
            # The preview is drawn once decoded; the shot waits for that.
            "--js", "crop-*:await document.querySelector('.crop-preview').decode(); return 1",
            "--shot", f"crop-*:{shot}",
            # Another window switches the appearance to dark: the page follows.
            "--js", "main:localStorage.setItem('quorvex.desktop.tarvo-settings.v1', "
                    "JSON.stringify({appearance: 'dark'})); return 1",
            "--js", "crop-*:for (let i = 0; i < 600 && document.documentElement.dataset.theme !== 'dark'; i++) "
                    "await new Promise(r => setTimeout(r, 100)); const c = (q, p) => getComputedStyle("
                    "document.querySelector(q))[p]; return [document.documentElement.dataset.theme, "
                    "c('.crop-app', 'backgroundColor'), c('.crop-sidebar', 'backgroundColor'), "
                    "c('.crop-app', 'color'), c('.crop-apply', 'backgroundColor')]",
            "--shot", f"crop-*:{dark_shot}",
            "--click", 'crop-*://button[normalize-space()="应用裁剪"]',
            "--js", "main:return await window.a")
        v = r["values"]
        self.assertEqual(v[1], "选区 400 × 300 px" + HINT)
        self.assertEqual(v[3], "选区 300 × 300 px" + HINT)
        self.assertEqual(v[4], ["blue.png", "400 × 300 px", 1333, 50, 300, "light", "rgb(244, 244, 246)", 960, 660])
        self.assertEqual(v[5:7], [1, [960, 660]])
        edited = os.path.join(self.folder, "blue-edited.png")
        self.assertEqual(v[8], ["dark", "rgb(34, 35, 38)", "rgb(43, 44, 48)", "rgb(241, 241, 243)",
                                "rgb(31, 111, 216)"])
        self.assertEqual(v[9], [960, 660])
        self.assertEqual(v[11], ["ok", edited])
        size = subprocess.run(["/usr/bin/identify", "-format", "%wx%h", edited], capture_output=True, text=True)
        self.assertEqual(size.stdout, "300x300")
        self.assertEqual([w["label"] for w in r["windows"]], ["main"])
        self.assertNotIn(TITLE, r["mapped"])


if __name__ == "__main__":
    unittest.main()
