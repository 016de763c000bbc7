# ctest-labels: e2e
# The watch-task editor in the real main window, through its tab: a task made from the
# screenshot folder compresses a photo copied in and shows it in the activity log; the next
# start restarts the stored task by itself; pausing it stops the core's watcher.
import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
from e2e_env import BUILD, Env  # noqa: E402

KEY = "quorvex.desktop.tarvo-settings.v1"
PLUGINS = "quorvex.workspacePlugins.v2"
SHOT = os.path.join(BUILD, "test-out", "watch-editor.png")
SHOT_PAUSED = os.path.join(BUILD, "test-out", "watch-editor-paused.png")


def wait_for(condition, limit_ms, answer="true"):
    """A step body that polls CONDITION (a JS expression) every 100 ms up to LIMIT_MS and
    answers ANSWER, or the text "timed out"."""
    return (f"for (let i = 0; i < {limit_ms // 100}; i++) {{ if ({condition}) return {answer}; "
            "await new Promise(r => setTimeout(r, 100)) } return \"timed out\"")


def wait_for_file(path, seconds):
    """A shell command that waits up to SECONDS for PATH and prints "there" or "missing"."""
    return (f"for i in $(seq {seconds * 5}); do [ -e {path} ] && break; sleep 0.2; done; "
            f"[ -e {path} ] && echo there || echo missing")


HEADER = 'document.querySelector(".watcher-state")?.textContent.trim()'
LIVE = 'document.querySelector("[data-tab-id=watcher] .workspace-tab-live")?.getAttribute("aria-label") ?? null'
STORED = f"JSON.parse(localStorage.getItem({json.dumps(KEY)}))"
TAB = 'main:[data-tab-id="watcher"]'


class WatchEditorInTheWindow(unittest.TestCase):
    def setUp(self):
        self.e = Env()
        self.addCleanup(self.e.cleanup)
        self.t = os.path.realpath(self.e.t)
        self.desk = f"{self.t}/Desktop"
        os.mkdir(self.desk)
        subprocess.run(["/usr/bin/convert", "-size", "64x48", "gradient:red-blue", f"{self.t}/photo.jpg"], check=True)
        os.makedirs(os.path.dirname(SHOT), exist_ok=True)

    def test_make_restart_and_pause_a_task(self):
        t, desk = self.t, self.desk
        # First run: the folder-watch tool is switched on, over the list the page wrote itself.
        plugins = json.dumps([{"id": "watcher", "kind": "builtin", "enabled": True,
                               "nameZh": "文件夹监测", "nameEn": "Folder Watch"}])
        key = json.dumps(PLUGINS)
        r = self.e.wd("--js", "main:" + wait_for(f"localStorage.getItem({key})", 60000,
                                                 f"(localStorage.setItem({key}, {json.dumps(plugins)}), true)"),
                      # The page must not write its own list over the new one: a pause for what
                      # does not happen, after the page has written its list.
                      "--js", "main:await new Promise(r => setTimeout(r, 1500)); "
                              f"return JSON.parse(localStorage.getItem({key}))[0].enabled")
        self.assertEqual(r["values"], [True, True], r)

        # Second run: the task is made in the editor and compresses a photo copied in.
        row = (f'[...document.querySelectorAll(".watcher-log-row")].some(r => r.textContent.includes("✓") && '
               f'r.textContent.includes({json.dumps(desk + "/photo.jpg")}))')
        r = self.e.wd(
            "--click", TAB,
            "--js", "main:" + wait_for('document.querySelector(".watcher-view")', 60000, HEADER),
            "--click", "main://button[normalize-space()='⌁ 使用系统截图文件夹']",
            "--js", "main:" + wait_for('document.body.innerText.includes("已选择系统截图目录，可直接开始监测")', 60000,
                                       'document.querySelector("[data-route=input] strong").textContent'),
            "--js", "main:const f = [...document.querySelectorAll(\"label.watcher-field\")].find(l => "
                    "l.textContent.startsWith(\"输出格式\")).querySelector(\"select\"); f.value = \"image/webp\"; "
                    "f.dispatchEvent(new Event(\"change\", {bubbles: true})); return f.value",
            "--click", "main://button[normalize-space()='✓ 保存并启用任务']",
            # The photo comes once the core watches the folder.
            "--js", "main:" + wait_for(f'{HEADER} === "MONITORING" && (await s.invoke("get_watcher_state")).active', 60000),
            "--run", f"cp {t}/photo.jpg {desk}/",
            # The row is there; a second more lets the window paint it before the screenshot.
            "--js", "main:" + wait_for(row, 60000, "(await new Promise(r => setTimeout(r, 1000)), true)"),
            "--shot", f"main:{SHOT}",
            "--run", f"ls {desk}/Quorvex",
            "--js", f"main:return [{HEADER}, {LIVE}, {STORED}]",
            timeout=300)
        v = r["values"]
        self.assertEqual(v[1], "READY", r)
        self.assertEqual(v[3], desk, r)
        self.assertEqual(v[4], "image/webp", r)
        self.assertEqual(v[8], True, r)
        self.assertIn("photo-quorvex.webp", v[10].split(), r)
        header, live, stored = v[11]
        self.assertEqual([header, live], ["MONITORING", "监测中"], r)
        self.assertEqual([[x["inputFolder"], x["format"], x["enabled"]] for x in stored["watchProfiles"]],
                         [[desk, "image/webp", True]])
        self.assertEqual(stored["watchFolders"], [desk])

        # Third run: the stored task runs again with no editor action, until it is paused.
        r = self.e.wd(
            "--click", TAB,
            "--js", "main:" + wait_for(f'{HEADER} === "MONITORING"', 60000, HEADER),
            "--run", f"cp {t}/photo.jpg {desk}/photo2.jpg; " + wait_for_file(f"{desk}/Quorvex/photo2-quorvex.webp", 60),
            "--click", "main://button[normalize-space()='暂停此任务']",
            "--js", "main:" + wait_for(f'{HEADER} === "READY"', 60000,
                                       f'[{HEADER}, {LIVE}, (await s.invoke("get_watcher_state")).active, '
                                       f'{STORED}.watchProfiles.map(x => x.enabled)]'),
            # Nothing may come of this copy: the pause measures that, after the pause showed.
            "--run", f"cp {t}/photo.jpg {desk}/photo3.jpg; sleep 5; ls {desk}/Quorvex",
            "--shot", f"main:{SHOT_PAUSED}",
            timeout=300)
        v = r["values"]
        self.assertEqual(v[1], "MONITORING", r)
        self.assertEqual(v[2], "there", r)
        self.assertEqual(v[4], ["READY", None, False, [False]], r)
        self.assertNotIn("photo3-quorvex.webp", v[5].split(), r)


if __name__ == "__main__":
    unittest.main()
