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
from e2e_env import BUILD, XW, Env, gone, shown, until  # noqa: E402

DP = "quorvex.desktopPreferences.v1"
DS = "quorvex.desktop.tarvo-settings.v1"
PLUGINS = "quorvex.workspacePlugins.v2"
PREFERENCES = "Quorvex 应用设置"
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"

WAIT_ROOT = ('for (let i=0;i<600&&!document.querySelector("[data-view]");i++) await new Promise(r=>setTimeout(r,100)); ')


TABS = '[...document.querySelectorAll("[data-tab-id]")].map(t=>t.textContent)'
VIEW = 'document.querySelector("[data-view]").dataset.view'
BRAND = '["Quorvex","Lumaro","v2.2.4","EN"].map(x=>document.body.innerText.includes(x))'
FIRST = ("main:" + WAIT_ROOT + until(f"{TABS}.length>=2&&{BRAND}.every(x=>x)&&document.documentElement.dataset.density") +
         f"return [document.documentElement.lang, {TABS}, {BRAND}, "
         f"document.documentElement.dataset.density, {VIEW}]")
READOUT = "q.closest('.settings-row').innerText"
# The quality slider, once it is shown, in `q`.
SLIDER = ('const qf=()=>[...document.querySelectorAll("input[type=range]")].find(i=>["画质","Quality"].includes(i.getAttribute("aria-label"))); '
          + until("qf()") + "const q=qf(); ")
SET_QUALITY = ("main:" + SLIDER + 'Object.getOwnPropertyDescriptor(HTMLInputElement.prototype,"value").set.call(q,"61"); '
               'q.dispatchEvent(new Event("input",{bubbles:true})); ' + until(READOUT + ".includes('61%')") +
               'document.querySelector(".shell-language").click(); '
               + until('document.documentElement.lang==="en"&&document.body.innerText.includes("Image Optimiser")') +
               # The profile is saved a moment after the change.
               'let p=await quorVex.loadAppProfile(); '
               'for (let i=0;i<600&&!(p.desktopPreferences.language==="en"&&p.settings.quality===61);i++) '
               '{ await new Promise(r=>setTimeout(r,100)); p=await quorVex.loadAppProfile(); } '
               'return [document.documentElement.lang, document.body.innerText.includes("Image Optimiser"), '
               'p.desktopPreferences.language, p.settings.quality]')
# The appearance menu opened from the top bar: its panel lies whole inside the window.
MENU = ('main:const pan=()=>document.querySelector(".appearance-panel"); ' + until("pan()") +
        'const b=pan().getBoundingClientRect(); '
        'return [b.left>=0, b.top>=0, b.right<=innerWidth, b.bottom<=innerHeight, '
        '[...pan().querySelectorAll("button")].map(e=>e.textContent.trim()).filter(t=>["跟随系统","浅色","深色"].includes(t))]')
QUALITY_READOUT = ("main:" + WAIT_ROOT + SLIDER +
                   until(f"document.documentElement.lang==='en'&&{READOUT}.includes('61%')") +
                   f"return [document.documentElement.lang, {TABS}, {READOUT}]")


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
        menu = os.path.join(self.out, "shell-appearance.png")
        r = self.e.wd("--js", FIRST, "--shot", f"main:{zh}",
                      "--click", 'main:[aria-label="外观设置"]', "--js", MENU, "--shot", f"main:{menu}",
                      "--click", 'main:[aria-label="外观设置"]', "--js", SET_QUALITY)
        v = r["values"]
        self.assertEqual(v[0], ["zh-CN", ["工作台", "封面制作"], [True, True, True, True], "comfortable", "workspace"])
        self.assertEqual(v[3], [True, True, True, True, ["跟随系统", "浅色", "深色"]], r)
        self.assertEqual(v[6], ["en", True, "en", 61])
        self.assertTrue(os.path.exists(os.path.join(self.t, "data", "com.quorvex.desktop", "app-profile.json")))
        en = os.path.join(self.out, "shell-en.png")
        r = self.e.wd("--js", QUALITY_READOUT, "--shot", f"main:{en}")
        self.assertEqual(r["values"][0][:2], ["en", ["Workspace", "Cover maker"]])
        self.assertIn("61%", r["values"][0][2])

    def test_preferences_from_another_window_and_the_tray_library(self):
        dark = os.path.join(self.out, "shell-dark.png")
        dark_tabs = (f"document.documentElement.dataset.theme==='dark'&&{TABS}.includes('图库')"
                     "&&matchMedia('(prefers-color-scheme: dark)').matches")
        r = self.e.wd(
            # The next step waits for the preferences window's page.
            "--js", "main:" + WAIT_ROOT + "await quorVex.showPreferencesWindow(); return 1",
            # The page first writes its own records on its first start; a record written
            # before that would be overwritten by them.
            "--js", "preferences:" + until(f"document.querySelector('.preferences-nav-entry')&&localStorage.getItem({json.dumps(DS)})"
                                            f"&&localStorage.getItem({json.dumps(DP)})")
                    + f"localStorage.setItem({json.dumps(DP)}, JSON.stringify({{theme:'dark'}})); "
                    f"localStorage.setItem({json.dumps(PLUGINS)}, {json.dumps(plugins(True))}); return 1",
            "--js", "main:" + until(dark_tabs) +
                    "return [document.documentElement.dataset.theme, "
                    f"matchMedia('(prefers-color-scheme: dark)').matches, {TABS}]",
            "--js", f"main:await s.invoke('show_gallery_window'); {until(VIEW + '===' + repr('gallery'))}return {VIEW}",
            # The preferences window covers the main window, whose page then paints nothing new.
            "--run", f"{shown(PREFERENCES)} >/dev/null; {XW} close '{PREFERENCES}'; {gone(PREFERENCES)}",
            # Uncovered, the page paints again; on a loaded machine later than the shot's own wait.
            "--js", "main:await new Promise(r => { setTimeout(r, 10000); "
                    "requestAnimationFrame(() => requestAnimationFrame(r)); }); return 1",
            "--shot", f"main:{dark}",
            "--js", "main:await quorVex.showPreferencesWindow(); return 1",
            "--js", f"preferences:localStorage.setItem({json.dumps(PLUGINS)}, {json.dumps(plugins(False))}); return 1",
            "--js", "main:" + until(f"{VIEW}==='workspace'&&!{TABS}.includes('图库')") +
                    f"return [{VIEW}, {TABS}]")
        v = r["values"]
        self.assertEqual(v[2], ["dark", True, ["工作台", "封面制作", "图库"]])
        self.assertEqual(v[3], "gallery")
        self.assertEqual(v[9], ["workspace", ["工作台", "封面制作"]])

    def test_watermark_font_imported_from_a_file_comes_back_at_the_next_start(self):
        t = self.t
        face = '[...document.fonts].some(f=>f.family==="Quorvex Brand"&&f.status==="loaded")'
        switch = "[...document.querySelectorAll('.settings-switch')].find(l=>l.innerText.trim()==='水印')"
        text = "[...document.querySelectorAll('.settings-segments button')].find(b=>b.textContent==='文字')"
        on = ("main:" + WAIT_ROOT + until("document.querySelector('.settings-advanced')") +
              "document.querySelector('.settings-advanced').open = true; " + until(switch) +
              f"{switch}.querySelector('input').click(); " + until(text) + f"{text}.click(); " +
              until("document.querySelector('[aria-label=\"水印字体\"]')") +
              "return !!document.querySelector('[aria-label=\"水印字体\"]')")
        notice = ("main:const st=()=>[...document.querySelectorAll('[role=status]')].map(e=>e.textContent).join(' '); "
                  + until(f"st().includes('已载入并保存字体：Brand.ttf')&&{face}") +
                  f"return [st().includes('已载入并保存字体：Brand.ttf'), {face}, "
                  "(await quorVex.loadImportedFonts()).map(f=>f.family)]")
        shot = os.path.join(self.out, "shell-font.png")
        r = self.e.wd("--run", f"cp {FONT} {t}/Brand.ttf", "--js", on,
                      "--file", 'main:input[type=file][accept*=".woff2"]', f"{t}/Brand.ttf",
                      "--js", notice, "--shot", f"main:{shot}",
                      "--run", f"ls {t}/data/com.quorvex.desktop/watermark-fonts")
        v = r["values"]
        self.assertTrue(v[1])
        self.assertEqual(v[3], [True, True, ["Quorvex Brand"]])
        with open(FONT, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        self.assertEqual(v[5], f"{digest}.font")
        again = ("main:" + WAIT_ROOT + "const sel=()=>document.querySelector('[aria-label=\"水印字体\"]'); "
                 + until(f"sel()&&sel().value==='Quorvex Brand'&&{face}") +
                 f"return [[...sel().options].map(o=>o.value).includes('Quorvex Brand'), sel().value, {face}]")
        r = self.e.wd("--js", again)
        self.assertEqual(r["values"][0], [True, "Quorvex Brand", True])


if __name__ == "__main__":
    unittest.main()
