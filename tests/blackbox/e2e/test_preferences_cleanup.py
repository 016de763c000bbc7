# ctest-labels: e2e
# "Clean now" on the preferences page, in the real window, over an output folder holding a
# generated-files list that another user planted: the folder is left alone and the page
# says so, in Chinese and English, light and dark, at the default and the smallest size.
import json
import os
import shlex
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import test_preferences_page as page  # noqa: E402
from e2e_env import BUILD  # noqa: E402
from harness import NOBODY  # noqa: E402
from tray_env import TrayEnv  # noqa: E402

SHOTS = os.path.join(BUILD, "test-out")
LIST = ".quorvex-generated.txt"
REASON = "清理记录 .quorvex-generated.txt 不是当前用户自己的文件，或可被其他用户修改"

# The note under "Keep results for", once it reports a skipped folder, brought into view.
NOTE = page.WAIT.format(body=(
    'const note = () => [...document.querySelectorAll(".preferences-row-note")].find(n => n.textContent.includes("已跳过"));'
    'return await until(note, async () => { note().scrollIntoView({block: "center"}); '
    'for (let i = 0; i < 4; i++) await new Promise(r => requestAnimationFrame(r)); '
    'const r = note().getBoundingClientRect(); '
    'return [note().textContent, r.right <= innerWidth + 0.5, r.bottom <= innerHeight + 0.5, '
    'note().scrollWidth <= note().clientWidth + 1]; })'))

# The smallest size reached and its layout settled (the rows' boxes the same over ten frames);
# answers the size and whether the sidebar scrolls, which keeps its lower entries reachable.
SIZED = page.WAIT.format(body=(
    'await until(() => innerWidth === 680 && innerHeight === 500, () => 1);'
    'const boxes = () => JSON.stringify([...document.querySelectorAll(".preferences-row")].map(r => { '
    'const b = r.getBoundingClientRect(); return [b.top, b.height]; }));'
    'let last = boxes(), same = 0;'
    'for (let i = 0; i < 600 && same < 10; i++) { await new Promise(r => requestAnimationFrame(r)); '
    'const now = boxes(); same = now === last ? same + 1 : 0; last = now; }'
    'const side = document.querySelector(".preferences-sidebar");'
    'return [innerWidth, innerHeight, side.scrollHeight > side.clientHeight && getComputedStyle(side).overflowY === "auto"]'))
NAV = {"键盘快捷键", "支持", "更新与关于", "Keyboard Shortcuts", "Support", "Updates & About"}
RESIZE = ("W=$(timeout 60 xdotool search --sync --onlyvisible --name " + shlex.quote(page.TITLE) +
          " | head -1); xdotool windowsize $W 680 500")


class PreferencesCleanup(unittest.TestCase):
    def setUp(self):
        self.e = TrayEnv()
        self.addCleanup(self.e.cleanup)
        os.makedirs(SHOTS, exist_ok=True)
        self.out = os.path.join(self.e.t, "out")
        os.makedirs(self.out)
        os.chmod(self.e.t, 0o755)
        os.chmod(self.out, 0o1777)
        self.old = os.path.join(self.out, "old-quorvex.webp")
        subprocess.run(["/usr/bin/convert", "-size", "8x8", "xc:red", self.old], check=True)
        t = time.time() - 7200
        os.utime(self.old, (t, t))
        lst = os.path.join(self.out, LIST)
        with open(lst, "w") as f:
            f.write(self.old + "\n")
        os.chown(lst, NOBODY, NOBODY)

    def run_page(self, language, appearance, name):
        settings = {"appearance": appearance, "language": language, "filePlacement": "fixed-folder",
                    "outputFolder": self.out, "autoCleanupEnabled": True, "autoCleanupAmount": 1,
                    "autoCleanupUnit": "hours"}
        button = "立即清理" if language == "zh" else "Clean now"
        shot = os.path.join(SHOTS, f"q4-cleanup-{name}.png")
        small = os.path.join(SHOTS, f"q4-cleanup-{name}-680x500.png")
        v = self.e.wd(
            "--js", "main:localStorage.setItem(\"quorvex.desktop.tarvo-settings.v1\", "
                    f"JSON.stringify({json.dumps(settings)})); await quorVex.showPreferencesWindow(\"files\"); return 1",
            "--click", f'preferences://button[normalize-space()="{button}"]',
            "--js", f"preferences:{NOTE}",
            "--js", f"preferences:{page.LAYOUT}",
            "--shot", f"preferences:{shot}",
            "--run", RESIZE,
            "--js", f"preferences:{SIZED}",
            "--js", f"preferences:{NOTE}",
            "--js", f"preferences:{page.LAYOUT}",
            "--shot", f"preferences:{small}",
            timeout=300)["values"]
        return v

    def check(self, v, theme, deleted_text):
        self.assertEqual(v[0], 1)
        note, right_inside, bottom_inside, not_cut = v[2]
        self.assertEqual(note, f"{deleted_text}已跳过 {self.out}：{REASON}")
        self.assertEqual((right_inside, bottom_inside, not_cut), (True, True, True), v[2])
        width, height, sidebar_scrolls = v[6]
        self.assertEqual((width, height), (680, 500))
        for layout, scrolled_sidebar in ((v[3], False), (v[8], sidebar_scrolls)):
            self.assertEqual(layout["theme"], theme, layout)
            # Below the fold of a sidebar that scrolls, the last entries are still reachable.
            outside = [n for n in layout["outside"] if not (scrolled_sidebar and n in NAV)]
            self.assertEqual(outside, [], layout)
            self.assertEqual(layout["overlaps"], [], layout)
            self.assertEqual(layout["cut"], [], layout)
        self.assertEqual(v[7][1:], [True, True, True], v[7])
        # The folder was left alone: the planted list still names the old output, which stays.
        self.assertTrue(os.path.exists(self.old))

    def test_chinese_light(self):
        self.check(self.run_page("zh", "light", "zh-light"), "light", "已删除 0 张到期结果图；")

    def test_english_dark(self):
        self.check(self.run_page("en", "dark", "en-dark"), "dark", "Deleted 0 expired result(s); ")


if __name__ == "__main__":
    unittest.main()
