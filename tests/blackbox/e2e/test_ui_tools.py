# ctest-labels: e2e
# The conversion, resize and batch rename screens in the real window: files dropped from the
# system onto a tool, converted or resized beside their sources, and a folder tree renamed by
# the built-in numbering rule after a preview.
import json
import os
import shlex
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
from e2e_env import BUILD, DRAG, Env, until  # noqa: E402

PLUGINS = json.dumps([{"id": i, "enabled": True, "kind": "builtin"} for i in ("convert", "resize", "rename")])
# The mark tells the page before the reload from the page after it.
SEED = ('main:localStorage.setItem("quorvex.workspacePlugins.v2", ' + json.dumps(PLUGINS) + '); '
        'window.seeded = true; setTimeout(() => location.reload(), 50); return 1')
WAIT_TAB = "main:" + until('!window.seeded&&document.querySelector(\'[data-tab-id="%s"]\')') + "return 1"


def wait_text(needle, then="return document.body.innerText.includes(NEEDLE)"):
    q = json.dumps(needle)
    return "main:" + until(f"document.body.innerText.includes({q})") + then.replace("NEEDLE", q)


def drag(path):
    """Waits for the tool screen just opened (it listens for drops from its first paint on),
    then drags the file onto the window."""
    shown = "main:" + until('document.querySelector(".tool-view")') + \
        "for (let i = 0; i < 2; i++) await new Promise(r => requestAnimationFrame(r)); return 1"
    return ["--js", shown, "--run", f"{DRAG} {shlex.quote('file://' + path)} --to 'Quorvex Lumaro'; echo drag $?"]


def answer_dialog(path):
    keys = ["xdotool key alt+Home", "xdotool key ctrl+l", f"xdotool type --delay 10 {shlex.quote(path + '/')}",
            # The location entry completes the only subfolder inline; Delete drops that completion.
            "sleep 1", "xdotool key Delete", "xdotool key alt+o"]
    return ("W=$(timeout 60 xdotool search --sync --onlyvisible --name '^quorvex(-automation)?$' | head -1); "
            "xdotool windowfocus --sync $W; sleep 0.5; " + "; ".join(k + "; sleep 0.4" for k in keys))


def plasma(path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    subprocess.run(["/usr/bin/convert", "-size", "64x48", "plasma:", path], check=True)


class ToolScreens(unittest.TestCase):
    def setUp(self):
        self.e = Env()
        self.addCleanup(self.e.cleanup)
        self.t = os.path.realpath(self.e.t)
        self.out = os.path.join(BUILD, "test-out")
        os.makedirs(self.out, exist_ok=True)

    def open_tab(self, tab):
        # Three steps: seed the plugin list and reload, wait for the tab on the new page, open it.
        return ["--js", SEED, "--js", WAIT_TAB % tab, "--click", f'main:[data-tab-id="{tab}"]']

    def test_convert_a_dropped_file(self):
        a = os.path.join(self.t, "conv", "a.png")
        plasma(a)
        shot = os.path.join(self.out, "ui12-convert.png")
        r = self.e.wd(
            *self.open_tab("convert"),
            *drag(a),
            "--js", wait_text("已加入 1 张图片"),
            "--click", 'main://button[normalize-space()="开始转换"]',
            "--js", wait_text("已处理 1 / 1", 'const t=document.body.innerText; '
                              'return [t.includes("已保存"), t.includes("a-converted.webp")]'),
            "--shot", f"main:{shot}",
            "--run", f"file -b {self.t}/conv/a-converted.webp; cat {self.t}/conv/.quorvex-generated.txt")
        v = r["values"]
        self.assertEqual(v[4], "drag 0")
        self.assertTrue(v[5])
        self.assertEqual(v[7], [True, True])
        self.assertTrue(v[9].startswith("RIFF (little-endian) data, Web/P image"), v[9])
        self.assertIn(f"{self.t}/conv/a-converted.webp", v[9].splitlines())
        self.assertTrue(os.path.exists(a))

    def test_resize_a_dropped_file_to_the_default_scale(self):
        b = os.path.join(self.t, "rs", "b.png")
        plasma(b)
        shot = os.path.join(self.out, "ui12-resize.png")
        r = self.e.wd(
            *self.open_tab("resize"),
            *drag(b),
            "--js", wait_text("已加入 1 张图片",
                              'return [document.body.innerText.includes(NEEDLE), '
                              'document.querySelector(".tool-estimate").innerText]'),
            "--click", 'main://button[normalize-space()="调整尺寸"]',
            "--js", wait_text("已处理 1 / 1", 'const t=document.body.innerText; '
                              'return [t.includes(NEEDLE), t.includes("已保存"), t.includes("b-resized.png")]'),
            "--shot", f"main:{shot}",
            "--run", f"/usr/bin/identify -format '%w %h' {self.t}/rs/b-resized.png")
        v = r["values"]
        self.assertEqual(v[4], "drag 0")
        self.assertEqual(v[5][0], True)
        self.assertIn("128 × 96 px", v[5][1])
        self.assertEqual(v[7], [True, True, True])
        self.assertEqual(v[9], "128 96")

    def test_rename_a_folder_tree_after_a_preview(self):
        c = os.path.join(self.t, "r", "【1-2】", "c.png")
        plasma(c)
        self.e.env["GSETTINGS_BACKEND"] = "memory"  # the chooser's own settings; no bus here
        shot = os.path.join(self.out, "ui12-rename.png")
        r = self.e.wd(
            *self.open_tab("rename"),
            "--click", 'main://button[contains(., "扫描根目录")]',
            "--run", answer_dialog(os.path.join(self.t, "r")),
            "--js", wait_text(os.path.join(self.t, "r"), 'return document.querySelector(".rename-root small").innerText'),
            "--click", 'main://button[contains(., "扫描并预览")]',
            "--js", wait_text("1 个匹配 · 0 个冲突", 'const t=document.body.innerText; '
                              'return [t.includes(NEEDLE), t.includes("0102_c.png")]'),
            "--shot", f"main:{shot}",
            "--click", 'main://button[normalize-space()="执行处理"]',
            "--js", wait_text("已处理 1 张，跳过 0 张"),
            "--run", f"ls {shlex.quote(os.path.dirname(c))}")
        v = r["values"]
        self.assertEqual(v[5], os.path.join(self.t, "r"), v)
        self.assertEqual(v[7], [True, True])
        self.assertTrue(v[10])
        self.assertEqual(v[11], "0102_c.png")


if __name__ == "__main__":
    unittest.main()
