# ctest-labels: e2e
# The tool tabs, the appearance menu, the studio welcome and the shared panels in the real
# web view, through build/quorvex-probe: a key press from the X server moves the focused
# tab, a trusted click selects without reordering, a mouse drag reorders without selecting,
# the menu stores the layout choice, the decorative picture is served and decoded at its
# full size, the performance panel shows the machine's memory.
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
from e2e_env import BUILD, Env, until  # noqa: E402

PROBE = os.path.join(BUILD, "quorvex-probe")
GIB = 1_073_741_824
SHOT = os.path.join(BUILD, "test-out", "ui10-panels.png")

TABS = ('main:const i=(id,label,visible=true)=>({id,label,active:id==="workspace",visible,live:false,select:"log"}); '
        'quorvexProbe.mountPanel("WorkspaceTabs",{language:"zh",items:[i("workspace","工作台"),i("banner","封面制作"),'
        'i("gallery","图库"),i("convert","格式转换"),i("watcher","文件夹监测",false)]}); '
        + until('document.querySelector("[data-tab-id=convert]")') +
        'document.querySelector("[data-tab-id=convert]").focus(); '
        'return [...document.querySelectorAll("[data-tab-id]")].map(t=>t.textContent.trim())')
KEY = "xdotool search --onlyvisible --name '^Quorvex Lumaro$' windowfocus --sync key alt+Left"
# Once the stored order has changed since the last look, no drag is under way (a drag
# stores every step of its way) and the click has been logged.
ORDER = 'localStorage.getItem("quorvex.toolOrder.v1")'
IDLE = 'document.querySelector(".workspace-tabs-status").textContent===""'
AFTER = ('main:' + until(f'{ORDER}!==null&&{ORDER}!==(window.lastOrder??null)&&{IDLE}&&quorvexProbe.log.length>0') +
         f'window.lastOrder={ORDER}; '
         'return [[...document.querySelectorAll("[data-tab-id]")].map(t=>t.textContent.trim()), '
         'JSON.parse(localStorage.getItem("quorvex.toolOrder.v1")), quorvexProbe.log]')
PANELS = ('main:quorvexProbe.mountPanel("AppearanceMenu",{language:"zh",theme:"system",layout:"classic",'
          'palette:"graphite",onTheme:"log",onLayout:"log",onPalette:"log"}); '
          'quorvexProbe.mountPanel("StudioWelcome",{language:"zh",onChoose:"log",onSample:"log"}); '
          'quorvexProbe.mountPanel("BatchPerformancePanel",{language:"zh",readMemory:"bridge"}); return 1')
SEEN = ('main:const pf=()=>document.querySelector("img[src$=\\"studio-coast.webp\\"]"); '
        'const mem=()=>document.querySelector("[data-panel=BatchPerformancePanel]")?.innerText??""; '
        + until('pf()&&quorvexProbe.log.some(e=>e[0]==="onLayout")&&document.body.innerText.includes("好画质，")'
                '&&mem().includes(" / ")') +
        'const p=pf(); await p.decode(); '
        'return [quorvexProbe.log.slice(-1), document.body.innerText.includes("好画质，"), p.naturalWidth, p.naturalHeight, '
        'document.body.innerText.includes("系统可用内存"), [innerWidth, innerHeight], '
        'document.querySelector("[data-panel=BatchPerformancePanel]").innerText]')


def total_memory_text():
    """The machine's memory as the panel writes it (from 1 GiB one decimal)."""
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemTotal:"):
                total = int(line.split()[1]) * 1024
                return f"{total / GIB:.1f} GiB" if total >= GIB else f"{-(-total // 1_048_576)} MiB"
    raise AssertionError("no MemTotal")


class TabsAndPanelsInTheWindow(unittest.TestCase):
    def setUp(self):
        self.e = Env()
        self.addCleanup(self.e.cleanup)

    def test_tabs_menu_welcome_and_panels(self):
        os.makedirs(os.path.dirname(SHOT), exist_ok=True)
        if os.path.exists(SHOT):
            os.unlink(SHOT)
        r = self.e.wd(
            "--js", TABS, "--run", KEY, "--click", 'main:[data-tab-id="gallery"]', "--js", AFTER,
            "--drag", 'main:[data-tab-id="workspace"]', "320", "--js", AFTER,
            "--js", PANELS,
            "--click", 'main:[aria-label="外观设置"]', "--click", 'main://button[normalize-space()="工作室"]',
            "--js", SEEN, "--shot", f"main:{SHOT}",
            binary=PROBE, timeout=240)
        v = r["values"]
        self.assertEqual(v[0], ["工作台", "封面制作", "图库", "格式转换"], r)
        self.assertEqual(v[1], "", r)
        self.assertIsNone(v[2], r)
        # The key moved the focused tab; the trusted click selected without reordering.
        self.assertEqual(v[3], [["工作台", "封面制作", "格式转换", "图库"],
                                ["workspace", "banner", "convert", "gallery", "watcher"], [["select", "gallery"]]], r)
        # A mouse drag past the last tab puts the tab last; the click that ends it selects nothing.
        self.assertEqual(v[4:6], [None, [["封面制作", "格式转换", "图库", "工作台"],
                                         ["banner", "convert", "gallery", "workspace", "watcher"],
                                         [["select", "gallery"]]]], r)
        self.assertEqual(v[6:9], [1, None, None], r)
        log, welcome, width, height, memory, inner, panel = v[9]
        self.assertEqual([log, welcome, width, height, memory], [[["onLayout", "studio"]], True, 1536, 1024, True], r)
        lines = panel.splitlines()
        line = next(i for i, t in enumerate(lines) if t.strip() == "系统可用内存")
        self.assertTrue(lines[line + 1].strip().endswith(" / " + total_memory_text()), panel)
        self.assertIn("预计新增内存", panel)
        self.assertIn("4 路", panel)
        self.assertTrue(os.path.getsize(SHOT) > 0, SHOT)
        # The screenshot is the page at the window's inner size.
        self.assertEqual(v[10], inner, r)


if __name__ == "__main__":
    unittest.main()
