# ctest-labels: e2e
# The edges of the main window's flows, in the real window: a drop with a file the core
# cannot read queues the rest, ends its import display and names the file in its notice; a row whose live preview
# was overtaken by a new selection goes back to waiting; a cover export keeps the board's
# colour exactly and says where the file went; the pages' confirm, alert and prompt get the
# shell's own dialog in the interface's language; a plugin page that sends its view away
# gets its page back; a batch rename cannot be applied twice; and the floating window keeps
# a mark while clipboard watching is paused.
import json
import os
import shlex
import subprocess
import sys
import unittest

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "e2e"))
sys.path.insert(0, HERE)
from e2e_env import BUILD, DRAG, RECORD_NOTICES, XW, Env, noticed, queue_images, until, wait_output  # noqa: E402
from test_cover_maker import FRAME, OPENED, OPENING, WAIT_FILE, js  # noqa: E402
from test_ui_tools import SEED, WAIT_TAB, answer_dialog, wait_text  # noqa: E402
from tray_env import TrayEnv  # noqa: E402

SHOTS = os.path.join(BUILD, "test-out")


def drag(*paths):
    uris = " ".join(shlex.quote("file://" + p) for p in paths)
    return f"{DRAG} {uris} --to 'Quorvex Lumaro'; echo drag $?"


ROW = 'const row=n=>[...document.querySelectorAll("[data-queue-row]")].find(r=>r.dataset.name===n); '
BUTTON = 'const button=t=>[...document.querySelectorAll("button")].find(b=>b.textContent===t); '

# After the drop with a file the core cannot read: the heading, the two import buttons, the
# notice's mark and whether it names the file, and the rows.
REFUSED = ("main:" + ROW + BUTTON + until('window.notices.some(t=>t.includes("无法读取"))') +
           until('!document.querySelector(".queue-heading").textContent.includes("正在导入")'
                 '&&!button("添加图片").disabled&&!button("导入文件夹").disabled') +
           'const failed=window.notices.find(t=>t.includes("无法读取"))??""; '
           'return [document.querySelector(".queue-heading").textContent, button("添加图片").disabled, '
           'button("导入文件夹").disabled, failed.startsWith("! "), failed.includes("empty.png（文件不完整或已损坏）"), '
           'document.querySelectorAll("[data-queue-row]").length]')

# The large photo's live preview is under way when the other row is chosen.
PROCESSING = ("main:" + ROW + until('row("big.jpg")&&row("tiny.png")&&row("big.jpg").dataset.status==="processing"') +
              'return row("big.jpg").dataset.status')
STALE = ("main:" + ROW +
         until('row("big.jpg").dataset.status!=="processing"&&row("tiny.png").dataset.status==="done"', 120) +
         'return [row("big.jpg").dataset.status, row("big.jpg").innerText.includes("等待实时试压"), '
         'row("tiny.png").dataset.status, ' + noticed("✓ 已加入 2 张图片") + ']')


def board(width, height, padding, colour):
    return js(
        'record(); ' +
        "".join(f'set("{k}",{json.dumps(v)}); ' for k, v in [
            ("canvasW", str(width)), ("canvasH", str(height)), ("transparent", False), ("format", "image/png"),
            ("bgColor", colour), ("bgPadding", str(padding)), ("bgRadius", "0"), ("bgShadow", False),
            ("bgBorderType", "none"), ("textContent", "")]) +
        'return [d().getElementById("bgPadding").value, d().getElementById("bgColor").value]')


EXPORT = ["--click", f'main:{FRAME} >>> //button[normalize-space()="导出图片"]']


def saved_notice(count):
    return ("main:" + until(f'window.notices.filter(t=>t.includes("已保存到下载文件夹：cover_")).length>={count}') +
            'return window.notices.filter(t=>t.includes("已保存到下载文件夹："))')


# X-level steps for the shell's own dialog (the one window kept above another): they print
# the dialogs shown, answer with the keys, and wait until it has closed.
def answer(keys, shot=None):
    grab = f"import -window root {shlex.quote(shot)}; " if shot else ""
    return (wait_output(f"{XW} dialogs", '[ "$o" != "[]" ]') + " > \"$HOME/dialogs.json\"; "
            "W=$(grep -o '[0-9][0-9]*' \"$HOME/dialogs.json\" | head -1); xdotool windowfocus --sync $W; " + grab +
            "; ".join(f"xdotool {k}" for k in keys) + "; " +
            wait_output(f"{XW} dialogs", '[ "$o" = "[]" ]') + " > /dev/null; cat \"$HOME/dialogs.json\"")


def ask(expression):
    # From a timer: a dialog open while a driver step runs would be answered by the driver.
    return f'main:window.answers=window.answers||[]; setTimeout(()=>window.answers.push({expression}),200); return 1'


def answers(count):
    return "main:" + until(f"(window.answers||[]).length>={count}") + "return window.answers"


# Sends its view away, first to the app's own page, which a plugin page's view cannot
# load, then to a blank page, which it can.
LEAVING_PAGE = """<p id="mark">The plugin page</p>
<script>
QuorvexPlugin.post("ready", {at: location.href});
setTimeout(function () {
  location.href = "quorvex://localhost/index.html";
  setTimeout(function () { location.href = "about:blank"; }, 500);
}, 300);
</script>"""
V2 = "quorvex.workspacePlugins.v2"
LISTEN = ('window.pluginMessages=[]; '
                 'addEventListener("quorvex:plugin-message", e=>pluginMessages.push(e.detail.payload)); ')


class FlowEdges(unittest.TestCase):
    def setUp(self):
        self.e = Env()
        self.addCleanup(self.e.cleanup)
        self.t = os.path.realpath(self.e.t)
        os.makedirs(SHOTS, exist_ok=True)

    def test_a_refused_drop_and_an_overtaken_preview_leave_the_queue_telling_the_truth(self):
        photo, tiny = queue_images(self.t)
        empty = os.path.join(self.t, "empty.png")
        open(empty, "wb").close()
        big = os.path.join(self.t, "big.jpg")
        subprocess.run(["/usr/bin/convert", "-size", "4000x3000", "plasma:", "-quality", "95", big], check=True)
        refused_shot = os.path.join(SHOTS, "flow-refused-drop.png")
        stale_shot = os.path.join(SHOTS, "flow-overtaken-preview.png")
        r = self.e.wd(
            "--js", "main:" + until('document.body.innerText.includes("队列还是空的")') + RECORD_NOTICES + "return 1",
            "--run", drag(photo, empty),
            "--js", REFUSED,
            "--shot", f"main:{refused_shot}",
            # The queue empty again, so that the large photo dropped next is the current one.
            "--click", 'main:[aria-label="移除 photo.jpg"]',
            "--run", drag(big, tiny),
            "--js", PROCESSING,
            "--click", 'main:[data-queue-row][data-name="tiny.png"]',
            "--js", STALE,
            "--shot", f"main:{stale_shot}",
            timeout=360)
        print(f"screenshots: {refused_shot} {stale_shot}")
        v = r["values"]
        self.assertEqual(v[1], "drag 0", r)
        # The readable photo is queued; the empty file is named with its reason.
        self.assertEqual(v[2], ["任务队列1 张图片", False, False, True, True, 1], r)
        self.assertEqual(v[4:6], [None, "drag 0"], r)
        self.assertEqual(v[6:9], ["processing", None, ["ready", True, "done", True]], r)

    def test_cover_exports_keep_the_board_colour_and_say_where_they_went(self):
        downloads = os.path.join(self.t, "Downloads")
        shot = os.path.join(SHOTS, "flow-cover-saved.png")
        two = ('for i in $(seq 300); do [ $(ls "$HOME"/Downloads/cover_*.png 2>/dev/null | wc -l) -ge 2 ] && break; '
               'sleep 0.2; done; ls "$HOME"/Downloads')
        r = self.e.wd(
            *OPENING,
            "--js", "main:" + RECORD_NOTICES + "return 1",
            "--js", board(300, 200, 100, "#3366cc"), *EXPORT,
            "--js", saved_notice(1),
            "--js", board(300, 200, 20, "#3366cc"), *EXPORT,
            "--js", saved_notice(2),
            "--run", two,
            "--shot", f"main:{shot}",
            timeout=300)
        print(f"screenshot: {shot}")
        self.assertEqual(r["values"][OPENED], 1, r)
        v = r["values"][OPENED + 1:]
        self.assertEqual(v[1], ["100", "#3366cc"], r)
        notices = v[-3]
        self.assertEqual(len(notices), 2, r)
        for text in notices:
            self.assertRegex(text, r"^✓ 已保存到下载文件夹：cover_\d{13}\.png$")
        names = [text.split("：", 1)[1] for text in notices]
        self.assertEqual(sorted(os.listdir(downloads)), sorted(names))
        with Image.open(os.path.join(downloads, names[0])) as im:
            self.assertEqual(im.size, (300, 200))
            px = im.convert("RGBA").load()
            # A padding of 100 on 300 × 200 leaves a board of 100 × 1 at (100, 100).
            strip = [px[x, 100] for x in range(100, 200)]
            self.assertEqual([p for p in strip if p != (51, 102, 204, 255)][:5], [], strip[:3])
            self.assertEqual([px[x, y][3] for x in range(0, 300, 7) for y in (99, 101)], [0] * 86)
        with Image.open(os.path.join(downloads, names[1])) as im:
            self.assertEqual(im.size, (300, 200))
            px = im.convert("RGBA").load()
            box = [(x, y) for x in range(20, 280) for y in range(20, 180)]
            wrong = [(p, px[p]) for p in box if px[p] != (51, 102, 204, 255)]
            self.assertEqual(wrong[:5], [], f"{len(wrong)} board pixels differ")
            outside = [(x, y) for x in range(300) for y in (0, 10, 19, 180, 199)]
            self.assertEqual([px[p][3] for p in outside if px[p][3] != 0][:5], [])

    def test_page_dialogs_are_the_shells_own_in_the_interface_language(self):
        zh = os.path.join(SHOTS, "flow-dialog-zh.png")
        en = os.path.join(SHOTS, "flow-dialog-en.png")
        profile = os.path.join(self.t, "data", "com.quorvex.desktop", "app-profile.json")
        english = wait_output(f"grep -o '\"language\": *\"en\"' {shlex.quote(profile)} 2>/dev/null", '[ -n "$o" ]')
        r = self.e.wd(
            "--js", "main:" + until('document.body.innerText.includes("队列还是空的")') + "return 1",
            "--js", ask('confirm("确认覆盖源图片？该操作无法在 Quorvex 中撤销。")'),
            "--run", answer(["key Escape"], zh),
            "--js", answers(1),
            "--js", ask('confirm("再试一次")'),
            "--run", answer(["key Return"]),
            "--js", answers(2),
            "--js", ask('prompt("名称", "a")'),
            "--run", answer(["key ctrl+a", "type --delay 20 typed", "key Return"]),
            "--js", answers(3),
            "--js", ask('alert("只是通知") ?? "closed"'),
            "--run", answer(["key Return"]),
            "--js", answers(4),
            "--click", 'main://button[normalize-space()="EN"]',
            "--run", english,
            "--js", "main:" + until('document.body.innerText.includes("Your queue is empty")') +
                    'return document.body.innerText.includes("Your queue is empty")',
            "--js", ask('confirm("Replace the source images? Quorvex cannot undo this action.")'),
            "--run", answer(["key Escape"], en),
            "--js", answers(5),
            "--run", f"{XW} mapped",
            timeout=300)
        print(f"screenshots: {zh} {en}")
        v = r["values"]
        self.assertEqual(v[3], [False], r)
        self.assertEqual(v[6], [False, True], r)
        self.assertEqual(v[9], [False, True, "typed"], r)
        self.assertEqual(v[12], [False, True, "typed", "closed"], r)
        self.assertIn("en", v[14], r)
        self.assertTrue(v[15], r)
        self.assertEqual(v[18], [False, True, "typed", "closed", False], r)
        self.assertEqual(json.loads(v[19]).count("Quorvex Lumaro"), 1, r)
        # Every dialog was the shell's own, one at a time, titled after the main window.
        for at in (2, 5, 8, 11, 17):
            self.assertEqual([t for _, t in json.loads(v[at])], ["Quorvex Lumaro"], r)

    def test_a_plugin_page_that_sends_its_view_away_gets_its_page_back(self):
        plugin = {"id": "custom-1", "kind": "html", "enabled": True, "nameZh": "离开插件", "nameEn": "Leaving plugin",
                  "source": LEAVING_PAGE}
        shot = os.path.join(SHOTS, "flow-plugin-back.png")
        r = self.e.wd(
            "--js", f'main:localStorage.setItem("{V2}", {json.dumps(json.dumps([plugin]))}); '
                    'window.seededPage=true; setTimeout(()=>location.reload(),50); return 1',
            "--js", "main:" + until('!window.seededPage&&document.querySelector(\'[data-tab-id="custom-1"]\')') +
                    LISTEN + "return 1",
            "--click", 'main:[data-tab-id="custom-1"]',
            "--js", "main:" + until("pluginMessages.length>=2") +
                    'return [pluginMessages.slice(0, 2), !!document.querySelector(".plugin-frame"), location.href]',
            "--shot", f"main:{shot}",
            timeout=300)
        print(f"screenshot: {shot}")
        v = r["values"]
        # The page as it was shown, then the same page again; the window's own page untouched.
        self.assertEqual(v[3], [[{"at": "about:blank"}, {"at": "about:blank"}], True, "quorvex://localhost/index.html"], r)

    def test_a_batch_rename_is_never_applied_twice(self):
        folder = os.path.join(self.t, "r", "【1-2】")
        os.makedirs(folder)
        subprocess.run(["/usr/bin/convert", "-size", "64x48", "plasma:", os.path.join(folder, "c.png")], check=True)
        self.e.env["GSETTINGS_BACKEND"] = "memory"  # the chooser's own settings; no bus here
        shot = os.path.join(SHOTS, "flow-rename-applied.png")
        root = os.path.join(self.t, "r")
        r = self.e.wd(
            "--js", SEED, "--js", WAIT_TAB % "rename", "--click", 'main:[data-tab-id="rename"]',
            "--click", 'main://button[contains(., "扫描根目录")]',
            "--run", answer_dialog(root),
            "--js", wait_text(root),
            "--click", 'main://button[contains(., "扫描并预览")]',
            "--js", wait_text("1 个匹配 · 0 个冲突"),
            "--click", 'main://button[normalize-space()="执行处理"]',
            "--js", wait_text("0102_0102_c.png", 'return [document.body.innerText.includes("已处理 1 张，跳过 0 张"), '
                              '[...document.querySelectorAll("button")].find(b=>b.textContent==="执行处理").disabled]'),
            "--shot", f"main:{shot}",
            "--js", 'main:[...document.querySelectorAll("button")].find(b=>b.textContent==="执行处理").click(); return 1',
            "--run", f"ls {shlex.quote(folder)}",
            timeout=300)
        print(f"screenshot: {shot}")
        v = r["values"]
        self.assertEqual(v[9], [True, True], r)
        self.assertEqual(v[12], "0102_c.png", r)


MARK = 'const mark=()=>document.querySelector(".floating-paused-mark"); '


class FloatingPausedMark(unittest.TestCase):
    def setUp(self):
        self.e = TrayEnv()
        self.addCleanup(self.e.cleanup)
        os.makedirs(SHOTS, exist_ok=True)

    def test_the_floating_window_marks_paused_clipboard_watching_for_as_long_as_it_lasts(self):
        shot = os.path.join(SHOTS, "flow-floating-paused.png")
        r = self.e.wd(
            "--js", 'main:return await s.invoke("show_dropzone_window")',
            "--js", "dropzone:" + MARK + until('document.body.innerText.includes("拖到这里优化")') + "return Boolean(mark())",
            "--js", 'dropzone:return await s.invoke("set_clipboard_monitor_paused", {paused: true})',
            "--js", "dropzone:" + MARK + until("mark()") + 'return mark().getAttribute("aria-label")',
            "--shot", f"dropzone:{shot}",
            "--js", 'dropzone:return await s.invoke("set_clipboard_monitor_paused", {paused: false})',
            "--js", "dropzone:" + MARK + until("!mark()") + "return Boolean(mark())",
            timeout=240)
        print(f"screenshot: {shot}")
        v = r["values"]
        self.assertEqual([v[1], v[3]], [False, "剪贴板检测已暂停"], r)
        self.assertEqual(v[6], False, r)


if __name__ == "__main__":
    unittest.main()
