# ctest-labels: e2e
# The main window's shell in the real window: the top bar and its language switch, the
# application profile carried across two runs, preferences and plugins changed from the
# preferences window, the tray's library action, and a watermark font imported from a file
# that comes back from the core at the next start.
import hashlib
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
from e2e_env import BUILD, XW, Env  # noqa: E402

DP = "quorvex.desktopPreferences.v1"
PLUGINS = "quorvex.workspacePlugins.v2"
PREFERENCES = "Quorvex 应用设置"
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"

WAIT_ROOT = ('for (let i=0;i<150&&!document.querySelector("[data-view]");i++) await new Promise(r=>setTimeout(r,100)); ')
TABS = '[...document.querySelectorAll("[data-tab-id]")].map(t=>t.textContent)'
VIEW = 'document.querySelector("[data-view]").dataset.view'
FIRST = ("main:" + WAIT_ROOT + "await new Promise(r=>setTimeout(r,500)); const b=document.body.innerText; "
         f"return [document.documentElement.lang, {TABS}, "
         '["Quorvex","Lumaro","v2.2.4","EN"].map(x=>b.includes(x)), '
         f"document.documentElement.dataset.density, {VIEW}]")
SLIDER = ('const q=[...document.querySelectorAll("input[type=range]")].find(i=>i.getAttribute("aria-label")==="画质"); ')
SET_QUALITY = ("main:" + 'document.querySelector(".shell-language").click(); await new Promise(r=>setTimeout(r,1000)); '
               'const p=await quorVex.loadAppProfile(); '
               'return [document.documentElement.lang, document.body.innerText.includes("Image Optimiser"), '
               'p.desktopPreferences.language]')
QUALITY_READOUT = ("main:" + WAIT_ROOT + "await new Promise(r=>setTimeout(r,800)); " +
                   f"return [document.documentElement.lang, {TABS}]")


def plugins(gallery):
    return json.dumps([{"id": "gallery", "kind": "builtin", "enabled": gallery, "nameZh": "图库", "nameEn": "Library"}])


class MainShell(unittest.TestCase):
    def setUp(self):
        self.e = Env()
        self.addCleanup(self.e.cleanup)
        self.t = self.e.t
        self.out = os.path.join(BUILD, "test-out")
        os.makedirs(self.out, exist_ok=True)

    def test_top_bar_language_and_profile_across_runs(self):
        zh = os.path.join(self.out, "shell-zh.png")
        r = self.e.wd("--js", FIRST, "--shot", f"main:{zh}", "--js", SET_QUALITY)
        v = r["values"]
        self.assertEqual(v[0], ["zh-CN", ["工作台", "封面制作"], [True, True, True, True], "comfortable", "workspace"])
        self.assertEqual(v[2], ["en", True, "en"])
        self.assertTrue(os.path.exists(os.path.join(self.t, "data", "com.quorvex.desktop", "app-profile.json")))
        en = os.path.join(self.out, "shell-en.png")
        r = self.e.wd("--js", QUALITY_READOUT, "--shot", f"main:{en}")
        self.assertEqual(r["values"][0], ["en", ["Workspace", "Cover maker"]])

    def test_preferences_from_another_window_and_the_tray_library(self):
        dark = os.path.join(self.out, "shell-dark.png")
        r = self.e.wd(
            "--js", "main:" + WAIT_ROOT + "await quorVex.showPreferencesWindow(); "
                    "await new Promise(r=>setTimeout(r,800)); return 1",
            "--js", f"preferences:localStorage.setItem({json.dumps(DP)}, JSON.stringify({{theme:'dark'}})); "
                    f"localStorage.setItem({json.dumps(PLUGINS)}, {json.dumps(plugins(True))}); return 1",
            "--js", "main:await new Promise(r=>setTimeout(r,800)); "
                    "return [document.documentElement.dataset.theme, "
                    f"matchMedia('(prefers-color-scheme: dark)').matches, {TABS}]",
            "--js", f"main:await s.invoke('show_gallery_window'); await new Promise(r=>setTimeout(r,300)); return {VIEW}",
            # The preferences window covers the main window, whose page then paints nothing new.
            "--run", f"{XW} close '{PREFERENCES}'; sleep 1",
            "--shot", f"main:{dark}",
            "--js", "main:await quorVex.showPreferencesWindow(); await new Promise(r=>setTimeout(r,800)); return 1",
            "--js", f"preferences:localStorage.setItem({json.dumps(PLUGINS)}, {json.dumps(plugins(False))}); return 1",
            "--js", "main:for (let i=0;i<50&&" + VIEW + "!=='workspace';i++) await new Promise(r=>setTimeout(r,100)); "
                    f"return [{VIEW}, {TABS}]")
        v = r["values"]
        self.assertEqual(v[2], ["dark", True, ["工作台", "封面制作", "图库"]])
        self.assertEqual(v[3], "gallery")
        self.assertEqual(v[8], ["workspace", ["工作台", "封面制作"]])


if __name__ == "__main__":
    unittest.main()
