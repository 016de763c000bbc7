# ctest-labels: e2e
# Interface fonts in the real preferences window: a font file imported through the text
# controls (real font faces, IndexedDB and the core's font folder) is in use at once, and
# after the window was closed and opened again it comes back through the core. A file that
# is no font, and a system font picked after a scan, as the web view sees them.
import hashlib
import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
from e2e_env import BUILD, XW, Env, gone, shown, until  # noqa: E402

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
TITLE = "Quorvex 应用设置"
INPUT = 'input[type=file][accept=".ttf,.otf,.woff,.woff2"]'


def ready(also="true"):
    """Waits for the interface font to be ready and the condition to hold."""
    return until(f"document.documentElement.dataset.interfaceFont === 'ready' && ({also})")


DP = "quorvex.desktopPreferences.v1"
DS = "quorvex.desktop.tarvo-settings.v1"
# Opens the preferences window and waits until its page has written its own records on
# its first start: a record the main window wrote before that would be overwritten by them.
OPEN = ("main:await quorVex.showPreferencesWindow(); return 1",
        "preferences:" + until(f"document.querySelector('.preferences-nav-entry')&&localStorage.getItem({json.dumps(DS)})"
                               f"&&localStorage.getItem({json.dumps(DP)})") + "return 1")


def loaded_face(family):
    return (f"[...document.fonts].some(f => f.family.replace(/\"/g, '') === {json.dumps(family)} "
            "&& f.status === 'loaded')")


def status_after(text):
    return ("preferences:const s = () => document.querySelector('.interface-typography [role=status]').innerText; "
            + until(f"s().includes({json.dumps(text)})") + "return s()")


class InterfaceFonts(unittest.TestCase):
    def setUp(self):
        self.e = Env()
        self.addCleanup(self.e.cleanup)
        self.out = os.path.join(BUILD, "test-out")
        os.makedirs(self.out, exist_ok=True)

    def test_imported_font_is_used_and_comes_back_from_the_core(self):
        with open(FONT, "rb") as f:
            font_id = "quorvex-ui-" + hashlib.sha256(f.read()).hexdigest()
        shot = os.path.join(self.out, "ui9-preferences.png")
        face = loaded_face(font_id)
        r = self.e.wd(
            "--js", OPEN[0], "--js", OPEN[1],
            "--js", f"main:localStorage.setItem({json.dumps(DP)}, JSON.stringify({{interfaceFontScale: 130}})); return 1",
            "--file", f"preferences:{INPUT}", FONT,
            "--js", "preferences:" + ready(f"document.body.innerText.includes('界面字体已导入并保存') && {face}") +
                    "const d = document.documentElement; "
                    "return [document.body.innerText.includes('界面字体已导入并保存'), d.dataset.material, "
                    "d.dataset.transparency, d.dataset.nativeMaterial, 'nativeFloatingClip' in d.dataset, "
                    "getComputedStyle(document.body).fontSize, "
                    f"getComputedStyle(document.body).fontFamily.split(',')[0], {face}]",
            "--shot", f"preferences:{shot}",
            "--run", f"{shown(TITLE)} >/dev/null; {XW} close '{TITLE}'; {gone(TITLE)}",
            "--js", "main:await quorVex.showPreferencesWindow(); return 1",
            "--js", "preferences:" + ready(face) + "return [document.documentElement.dataset.interfaceFont, "
                    f"{face}, (await quorVex.loadImportedFonts()).map(f => f.family)]")
        v = r["values"][2:]  # past the opening steps
        self.assertEqual(v[1], None)
        # 16 px at 130 %: the web view keeps font sizes in single precision ("20.799999px").
        size = v[2][5]
        self.assertTrue(size.endswith("px") and abs(float(size[:-2]) - 20.8) < 1e-4, size)
        self.assertEqual(v[2][:5] + v[2][6:], [True, "standard", "reduce", "none", False, font_id, True])
        self.assertEqual(v[3], [980, 700])
        self.assertEqual(v[6], ["ready", True, [font_id]])
        # The core keeps the font under the hash of its bytes.
        kept = subprocess.run(["find", self.e.t, "-name", "*.font"], capture_output=True, text=True).stdout.split()
        self.assertEqual([os.path.basename(p) for p in kept], [font_id[len("quorvex-ui-"):] + ".font"])

    def test_a_file_that_is_no_font_and_a_scanned_system_font(self):
        bogus = os.path.join(self.e.t, "broken.ttf")
        with open(bogus, "wb") as f:
            f.write(b"no font at all" * 64)
        shot = os.path.join(self.out, "ui9-preferences-system-font.png")
        r = self.e.wd(
            "--js", OPEN[0], "--js", OPEN[1],
            "--file", f"preferences:{INPUT}", bogus,
            "--js", status_after("Error"),
            "--click", 'preferences://button[normalize-space()="读取系统字体"]',
            "--js", status_after("系统字体已载入"),
            "--click", 'preferences://option[normalize-space()="DejaVu Sans"]',
            "--js", "preferences:" + ready(loaded_face('DejaVu Sans')) +
                    "return [document.documentElement.dataset.interfaceFont, "
                    f"{loaded_face('DejaVu Sans')}, getComputedStyle(document.body).fontFamily.split(',')[0], "
                    "document.querySelector('.interface-typography select').value, "
                    "JSON.parse(localStorage.getItem('quorvex.desktopPreferences.v1')).interfaceFontFamily]",
            "--shot", f"preferences:{shot}")
        v = r["values"][1:]  # past the opening step
        self.assertEqual(v[1:4], [None, "NetworkError: A network error occurred.", None])
        self.assertEqual(v[4:6], ["系统字体已载入", None])
        self.assertEqual(v[6], ["ready", True, '"DejaVu Sans"', "DejaVu Sans", "DejaVu Sans"])
        self.assertEqual(v[7], [980, 700])


if __name__ == "__main__":
    unittest.main()
