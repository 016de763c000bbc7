# ctest-labels: e2e
# The preferences page in the real window: opened at a section by another window, the live
# preview of the floating section, a layout check and screenshots in the light and the dark
# theme, and the floating window moving to the corner chosen on the page.
import json
import os
import re
import shlex
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
from e2e_env import BUILD, XW  # noqa: E402
from tray_env import TrayEnv  # noqa: E402

SHOTS = os.path.join(BUILD, "test-out")
TITLE = "Quorvex 应用设置"
RESULTS = "Quorvex Results"
KEY = "quorvex.preferences.requested-section"

# Waits (up to 60 s) until the condition holds, then answers the value.
WAIT = ("const until = async (ok, value) => {{ for (let i = 0; i < 600; i++) {{ "
        "if (ok()) return value(); await new Promise(r => setTimeout(r, 100)); }} "
        "return {{timedOut: document.body.innerText}}; }}; {body}")

FLOATING = WAIT.format(body=(
    'const block = () => [...document.querySelectorAll(".preferences-block-title")].some(h => h.textContent === "悬浮结果");'
    'const img = () => document.querySelector(".preferences-preview img");'
    'const ready = () => block() && img() && img().complete && img().naturalWidth > 0;'
    'return await until(ready, () => [document.querySelector("[aria-current=page]").textContent, '
    f'localStorage.getItem({json.dumps(KEY)}), document.querySelector(".preferences-preview article").innerText, '
    'img().naturalWidth, document.querySelector(".preferences-preview").hasAttribute("inert"), '
    '`${(1536).toLocaleString()} × ${(1024).toLocaleString()}`])'))

# Every visible text and control lies inside the window (the scrolled content counts as
# inside), no two overlap, and no label is cut short.
LAYOUT = (
    'const w = innerWidth, h = innerHeight;'
    'const content = document.querySelector(".preferences-content");'
    'const els = [...document.querySelectorAll(".preferences-nav-entry, .preferences-nav-heading, '
    '.preferences-row-title, .preferences-row-note, .preferences-row-control > *, .preferences-block-title, '
    '.preferences-block-note")];'
    'const box = e => { const r = e.getBoundingClientRect(); return {l: r.left, t: r.top + (content.contains(e) ? content.scrollTop : 0), '
    'r: r.right, b: r.bottom + (content.contains(e) ? content.scrollTop : 0)}; };'
    'const name = e => (e.getAttribute("aria-label") || e.textContent || e.className).slice(0, 40);'
    'const shown = els.filter(e => { const b = box(e); return b.r > b.l && b.b > b.t; });'
    'const outside = shown.filter(e => { const b = box(e); return b.l < 0 || b.t < 0 || b.r > w + 0.5 || '
    '(!content.contains(e) && b.b > h + 0.5); }).map(name);'
    'const overlaps = [];'
    'for (let i = 0; i < shown.length; i++) for (let j = i + 1; j < shown.length; j++) {'
    '  const x = shown[i], y = shown[j]; if (x.contains(y) || y.contains(x)) continue;'
    '  const a = box(x), c = box(y);'
    '  if (a.l < c.r - 0.5 && c.l < a.r - 0.5 && a.t < c.b - 0.5 && c.t < a.b - 0.5) overlaps.push([name(x), name(y)]); }'
    'const cut = [...document.querySelectorAll(".preferences-nav-entry span, .preferences-row-title, .preferences-button")]'
    '.filter(e => e.scrollWidth > e.clientWidth + 1).map(name);'
    'return {size: [w, h], outside, overlaps, cut, theme: document.documentElement.dataset.theme}')


# Brings the live preview into view, its picture painted.
SHOW_PREVIEW = ('const p = document.querySelector(".preferences-preview"); p.scrollIntoView({block: "end"}); '
                'await p.querySelector("img").decode(); '
                'for (let i = 0; i < 4; i++) await new Promise(r => requestAnimationFrame(r)); '
                'return p.getBoundingClientRect().bottom <= innerHeight + 0.5')

SECTIONS = [("workbench", "导出与文件"), ("images", "压缩规则"), ("files", "文件保存"), ("clipboard", "剪贴板"),
            ("dropzone", "拖放区"), ("zones", "悬浮按钮")]

# The layout of the section shown once it is the one asked for.
LAYOUT_OF = WAIT.format(body=(
    'const shown = () => document.querySelector(".preferences-section")?.dataset.section;'
    'await until(() => shown() === %s, () => 1);'
    'for (let i = 0; i < 4; i++) await new Promise(r => requestAnimationFrame(r));'
    'const layout = await (async () => {' + LAYOUT.replace("%", "%%") + '})();'
    'return {...layout, section: shown()}'))


def corner(info):
    """(x, y) of the window's upper-left corner from xwininfo's output."""
    x = re.search(r"Absolute upper-left X:\s+(-?\d+)", info)
    y = re.search(r"Absolute upper-left Y:\s+(-?\d+)", info)
    assert x and y, info
    return int(x.group(1)), int(y.group(1))


def option(label):
    return f'preferences://option[normalize-space()="{label}"]'


def entry(label):
    return f'preferences://button[contains(@class, "preferences-nav-entry")][normalize-space()="{label}"]'


class PreferencesPage(unittest.TestCase):
    def setUp(self):
        self.e = TrayEnv()
        self.addCleanup(self.e.cleanup)
        os.makedirs(SHOTS, exist_ok=True)

    def layout_ok(self, layout, theme):
        self.assertEqual(layout["theme"], theme, layout)
        self.assertEqual(layout["outside"], [], layout)
        self.assertEqual(layout["overlaps"], [], layout)
        self.assertEqual(layout["cut"], [], layout)

    def test_floating_section_preview_and_the_corner(self):
        light = os.path.join(SHOTS, "d10-preferences-floating.png")
        dark = os.path.join(SHOTS, "d10-preferences-floating-dark.png")
        general = os.path.join(SHOTS, "d10-preferences-general-dark.png")
        preview = os.path.join(SHOTS, "d10-preferences-preview.png")
        preview_dark = os.path.join(SHOTS, "d10-preferences-preview-dark.png")
        # Waits (up to 60 s) for the window to be shown, or to reach the corner, then prints it.
        xwininfo = f"xwininfo -name {shlex.quote(RESULTS)}"
        shown = (f"for i in $(seq 300); do {xwininfo} 2>/dev/null | grep -q IsViewable && break; sleep 0.2; done; "
                 f"{xwininfo}")
        moved = (f"for i in $(seq 300); do {xwininfo} 2>/dev/null | grep -q 'upper-left X:  *18$' && break; "
                 f"sleep 0.2; done; {xwininfo}")
        r = self.e.wd(
            "--js", 'main:localStorage.setItem("quorvex.desktop.tarvo-settings.v1", JSON.stringify({appearance: "light"})); '
                    'await quorVex.showPreferencesWindow("floating"); return 1',
            "--js", f"preferences:{FLOATING}",
            "--js", f"preferences:{LAYOUT}",
            "--shot", f"preferences:{light}",
            "--run", f"{XW} mapped",
            "--js", f"preferences:{SHOW_PREVIEW}",
            "--shot", f"preferences:{preview}",
            # The floating window at its first corner, then at the one chosen on the page.
            "--js", 'main:return await s.invoke("show_dropzone_window")',
            "--run", shown,
            # The floating page sends its own corner as it starts, so a choice made while it is
            # still loading may be overridden by the corner it read: choose once it has started.
            "--js", "dropzone:" + WAIT.format(body=(
                'const started = await until(() => document.body.innerText.includes("拖到这里优化"), () => 1); '
                'for (let i = 0; i < 2; i++) await new Promise(r => requestAnimationFrame(r)); return started')),
            "--click", option("左上角"),
            "--js", "preferences:" + WAIT.format(body=(
                'const corner = () => JSON.parse(localStorage.getItem("quorvex.desktop.tarvo-settings.v1")).floatingCorner;'
                'return await until(() => corner() === "top-left", corner)')),
            "--run", moved,
            # The dark theme, chosen on the general section.
            "--click", entry("外观与通用"),
            "--click", option("深色"),
            "--js", f"preferences:{LAYOUT}",
            "--shot", f"preferences:{general}",
            "--click", entry("悬浮结果"),
            "--js", f"preferences:{FLOATING}",
            "--js", f"preferences:{LAYOUT}",
            "--shot", f"preferences:{dark}",
            "--js", f"preferences:{SHOW_PREVIEW}",
            "--shot", f"preferences:{preview_dark}",
            timeout=300)
        v = r["values"]
        self.assertEqual(v[0], 1)
        found = v[1]
        self.assertNotIn("timedOut", found, found)
        current, key, card, width, inert, dimensions = found
        self.assertEqual(current, "悬浮结果")
        self.assertIsNone(key)
        # The dimensions carry the web view's own digit grouping (none under the C locale).
        self.assertIn(dimensions, ("1,536 × 1,024", "1536 × 1024"))
        for part in ("732 KB → 206 KB", "−72%", dimensions, "1/3"):
            self.assertIn(part, card)
        self.assertEqual((width, inert), (1536, True))
        self.layout_ok(v[2], "light")
        self.assertEqual(v[3], [980, 700])
        self.assertIn(TITLE, json.loads(v[4]))
        self.assertEqual(v[5], True)
        self.assertEqual(v[6], [980, 700])
        self.assertIsNone(v[7])
        start = corner(v[8])
        self.assertEqual(v[9], 1)
        self.assertIsNone(v[10])
        self.assertNotEqual(start, (18, 18), v[8])
        self.assertEqual(v[11], "top-left")
        self.assertEqual(corner(v[12]), (18, 18), v[12])
        self.assertEqual(v[13:15], [None, None])
        self.layout_ok(v[15], "dark")
        self.assertEqual(v[16], [980, 700])
        self.assertIsNone(v[17])
        self.assertNotIn("timedOut", v[18], v[18])
        self.layout_ok(v[19], "dark")
        self.assertEqual(v[20:23], [[980, 700], True, [980, 700]])

    def test_every_settings_section_lays_out(self):
        steps = ["--js", 'main:localStorage.setItem("quorvex.desktop.tarvo-settings.v1", JSON.stringify({appearance: "light", '
                         'filePlacement: "fixed-folder", autoCleanupEnabled: true})); '
                         'await quorVex.showPreferencesWindow("general"); return 1']
        for section, label in SECTIONS:
            steps += ["--click", entry(label), "--js", f"preferences:{LAYOUT_OF % json.dumps(section)}",
                      "--shot", f"preferences:{os.path.join(SHOTS, f'd10-preferences-{section}.png')}"]
        v = self.e.wd(*steps, timeout=300)["values"]
        self.assertEqual(v[0], 1)
        for i, (section, _) in enumerate(SECTIONS):
            with self.subTest(section=section):
                self.assertIsNone(v[1 + 3 * i])
                layout = v[2 + 3 * i]
                self.assertEqual(layout["section"], section)
                self.layout_ok(layout, "light")
                self.assertEqual(v[3 + 3 * i], [980, 700])

if __name__ == "__main__":
    unittest.main()
