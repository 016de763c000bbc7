# ctest-labels: e2e
# The watch-task editor in the real web view: a task made from the screenshot folder
# compresses a photo copied in, shows it in the activity log, and is stored.
import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
from e2e_env import BUILD, Env  # noqa: E402

PROBE = os.path.join(BUILD, "quorvex-probe")
KEY = "quorvex.desktop.tarvo-settings.v1"
SHOT = os.path.join(BUILD, "test-out", "watch-editor.png")


def wait_for(condition, limit_ms, answer="true"):
    """A step body that polls CONDITION (a JS expression) every 100 ms up to LIMIT_MS and
    answers ANSWER, or the text "timed out"."""
    return (f"for (let i = 0; i < {limit_ms // 100}; i++) {{ if ({condition}) return {answer}; "
            "await new Promise(r => setTimeout(r, 100)) } return \"timed out\"")


HEADER = 'document.querySelector(".watcher-state")?.textContent.trim()'


class WatchEditorInTheWindow(unittest.TestCase):
    def setUp(self):
        self.e = Env()
        self.addCleanup(self.e.cleanup)
        self.t = os.path.realpath(self.e.t)
        os.mkdir(os.path.join(self.t, "Desktop"))
        subprocess.run(["/usr/bin/convert", "-size", "64x48", "gradient:red-blue", os.path.join(self.t, "photo.jpg")],
                       check=True)

    def test_a_task_from_the_screenshot_folder_compresses_a_new_photo(self):
        t = self.t
        desk = f"{t}/Desktop"
        os.makedirs(os.path.dirname(SHOT), exist_ok=True)
        row = (f'[...document.querySelectorAll(".watcher-log-row")].some(r => r.textContent.includes("✓") && '
               f'r.textContent.includes({json.dumps(desk + "/photo.jpg")}))')
        r = self.e.wd(
            "--js", "main:quorvexProbe.mountPanel(\"WatcherView\", {language: \"zh\"}); "
                    + wait_for('document.querySelector(".watcher-view")', 10000, HEADER),
            "--click", "main://button[normalize-space()='⌁ 使用系统截图文件夹']",
            "--js", "main:" + wait_for('document.querySelector(".probe-notice")', 10000,
                                       '[document.querySelector(".probe-notice").textContent, '
                                       'document.querySelector("[data-route=input] strong").textContent]'),
            "--js", "main:const f = [...document.querySelectorAll(\"label.watcher-field\")].find(l => "
                    "l.textContent.startsWith(\"输出格式\")).querySelector(\"select\"); f.value = \"image/webp\"; "
                    "f.dispatchEvent(new Event(\"change\", {bubbles: true})); return f.value",
            "--click", "main://button[normalize-space()='✓ 保存并启用任务']",
            "--js", "main:" + wait_for(f'document.querySelector(".watcher-state").textContent.includes("MONITORING")',
                                       15000, HEADER),
            "--run", f"cp {t}/photo.jpg {desk}/",
            "--js", "main:" + wait_for(row, 15000),
            "--shot", f"main:{SHOT}",
            "--run", f"ls {desk}/Quorvex",
            "--js", f"main:return [{HEADER}, JSON.parse(localStorage.getItem({json.dumps(KEY)})), "
                    "(await s.invoke(\"get_watcher_state\")).active]",
            binary=PROBE, timeout=300)
        v = r["values"]
        self.assertEqual(v[0], "READY", r)
        self.assertIsNone(v[1], r)
        self.assertEqual(v[2], ["已选择系统截图目录，可直接开始监测", desk], r)
        self.assertEqual(v[3], "image/webp", r)
        self.assertEqual(v[5], "MONITORING", r)
        self.assertEqual(v[7], True, r)
        self.assertIn("photo-quorvex.webp", v[9].split(), r)
        header, stored, active = v[10]
        self.assertEqual([header, active], ["MONITORING", True], r)
        tasks = stored["watchProfiles"]
        self.assertEqual([[x["inputFolder"], x["format"], x["enabled"]] for x in tasks], [[desk, "image/webp", True]])
        self.assertEqual(stored["watchFolders"], [desk])


if __name__ == "__main__":
    unittest.main()
