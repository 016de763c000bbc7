# ctest-labels: e2e
# The workspace queue in the real main window: two files dragged in from the system become
# two rows with their thumbnails, the same file dragged again is refused with the notice,
# and a row's remove button takes it out. The screenshot stays beside the test's output.
import os
import shlex
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
from e2e_env import DRAG, RECORD_NOTICES, Env, queue_images, until  # noqa: E402

EMPTY = ("main:" + until('document.body.innerText.includes("队列还是空的")&&document.body.innerText.includes("载入演示图片")') +
         'return document.body.innerText.includes("载入演示图片")')
ROWS = ('main:' + RECORD_NOTICES + 'const rows=()=>[...document.querySelectorAll("[data-queue-row]")]; '
        + until('rows().length>=2&&document.querySelector(".workspace-notice")') +
        # The current row is compressed live at once; the other waits for its turn.
        'const st=r=>r.getAttribute("aria-pressed")==="true"&&["ready","processing","done"].includes(r.dataset.status)?"live":r.dataset.status; '
        'return [rows().map(r=>[r.dataset.name,st(r),'
        'r.innerText.includes(r.dataset.name==="tiny.png"?"8 × 8 · ":"64 × 48 · "),'
        'r.getAttribute("aria-pressed")==="true"||r.innerText.includes("等待实时试压")]), '
        'document.body.innerText.includes("2 张图片"), '
        'document.querySelector("[role=status]").textContent.includes("已加入 2 张图片")]')
# The first drop's notice has a timer that may clear the refusal's notice before this step
# reads it: the refusal is looked for among the notices shown.
REFUSED = ('main:const st=()=>window.notices.find(t=>t.includes("跳过"))??""; '
           + until('st()') +
           'return [st().includes("✓"), st().includes("已加入 0 张，跳过 1 张重复图片")]')
AFTER_REMOVE = ('main:const names=()=>[...document.querySelectorAll("[data-queue-row]")].map(r=>r.dataset.name); '
                + until('names().length<2&&document.body.innerText.includes("1 张图片")') +
                'return [names(), document.body.innerText.includes("1 张图片")]')
# Every row's thumbnail has loaded and has pixels.
THUMBS = ('main:const imgs=[...document.querySelectorAll("[data-queue-row] img")]; '
          + until("imgs.every(m=>m.complete)") +
          'return imgs.map(m=>[m.src.startsWith("blob:"), m.naturalWidth>0])')


NAMES = ('main:const rows=()=>[...document.querySelectorAll("[data-queue-row]")]; '
         # The notice comes with the rows.
         + until('rows().length>=%d&&document.querySelector(".workspace-notice")') +
         'return [rows().map(r=>r.dataset.name), document.querySelector("[role=status]")?.textContent ?? null]')


def answer_dialog(keys):
    """Waits for the product's file dialog, focuses it and sends the xdotool keys ("type:TEXT" types)."""
    steps = []
    for k in keys:
        steps.append(f"xdotool type --delay 10 {shlex.quote(k[5:])}" if k.startswith("type:") else f"xdotool key {k}")
        steps.append("sleep 0.4")
    return ("W=$(timeout 60 xdotool search --sync --onlyvisible --name '^quorvex(-automation)?$' | head -1); "
            "xdotool windowfocus --sync $W; sleep 0.5; " + "; ".join(steps))


def drag(*paths):
    uris = " ".join(shlex.quote("file://" + p) for p in paths)
    return f"{DRAG} {uris} --to 'Quorvex Lumaro'; echo drag $?"


class WorkspaceQueue(unittest.TestCase):
    def setUp(self):
        self.e = Env()
        self.addCleanup(self.e.cleanup)
        # Outlives the test's home folder, so the screenshot can be looked at afterwards.
        self.shots = tempfile.mkdtemp(prefix="quorvex-workspace-queue-")

    def test_dropped_files_queue_once_and_leave_by_their_remove_button(self):
        photo, tiny = queue_images(os.path.realpath(self.e.t))
        shot = os.path.join(self.shots, "queue.png")
        empty = os.path.join(self.shots, "empty.png")
        r = self.e.wd(
            "--js", EMPTY,
            "--shot", f"main:{empty}",
            "--run", drag(photo, tiny),
            "--js", ROWS,
            "--run", drag(photo),
            "--js", REFUSED,
            "--click", 'main:[aria-label="移除 tiny.png"]',
            "--js", AFTER_REMOVE,
            "--js", THUMBS,
            "--shot", f"main:{shot}")
        print(f"screenshots: {empty} {shot}")
        v = r["values"]
        self.assertEqual(v.pop(1), [1120, 700])
        self.assertEqual(v[:7], [
            True, "drag 0",
            [[["photo.jpg", "live", True, True], ["tiny.png", "ready", True, True]], True, True],
            "drag 0", [True, True], None, [["photo.jpg"], True]], r)
        self.assertEqual(v[7], [[True, True]], r)
        self.assertEqual(v[8], [1120, 700])

    def test_folder_import_clear_and_the_sample(self):
        t = os.path.realpath(self.e.t)
        pics = os.path.join(t, "pics")
        os.makedirs(os.path.join(pics, "sub"))
        subprocess.run(["/usr/bin/convert", "-size", "64x48", "gradient:red-blue", f"{pics}/photo.jpg"], check=True)
        subprocess.run(["/usr/bin/convert", "-size", "8x8", "xc:#33aa77", f"{pics}/sub/tiny.png"], check=True)
        with open(f"{pics}/notes.txt", "w") as f:
            f.write("not an image")
        self.e.env["GSETTINGS_BACKEND"] = "memory"  # the chooser's own settings; no bus here
        shot = os.path.join(self.shots, "sample.png")
        r = self.e.wd(
            "--js", EMPTY,
            "--click", 'main://button[text()="导入文件夹"]',
            "--run", answer_dialog(["alt+Home", "ctrl+l", f"type:{pics}", "alt+o"]),
            "--js", NAMES % 2,
            "--click", 'main://button[text()="清空"]',
            # Past the folder notice's timer, which would clear the next notice early: that
            # timer takes the notice away.
            "--js", "main:" + until('!document.querySelector(".workspace-notice")') +
                    'return [document.querySelectorAll("[data-queue-row]").length, '
                    'document.body.innerText.includes("队列还是空的")]',
            # The sample goes through the page's own decoder and the byte key's digest.
            "--click", 'main://button[text()="载入演示图片"]',
            "--js", NAMES % 1,
            "--js", 'main:const r=document.querySelector("[data-queue-row]"); '
                    'return [r.dataset.status, r.innerText.includes("1800 × 1125 · ")]',
            "--shot", f"main:{shot}")
        print(f"screenshot: {shot}")
        v = r["values"]
        self.assertEqual(v[1], None, r)
        self.assertEqual(sorted(v[3][0]), ["photo.jpg", "tiny.png"], r)
        self.assertEqual(v[3][1], "✓ 已加入 2 张图片", r)
        self.assertEqual(v[4:6], [None, [0, True]], r)
        self.assertEqual(v[6:8], [None, [["quorvex-demo.png"], "✓ 已加入 1 张图片"]], r)
        # The sample is the current item, so the live preview takes it up at once.
        self.assertIn(v[8][0], ("ready", "processing", "done"), r)
        self.assertTrue(v[8][1], r)
        self.assertEqual(v[9], [1120, 700])


if __name__ == "__main__":
    unittest.main()
