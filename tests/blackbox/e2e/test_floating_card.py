# ctest-labels: e2e
# A result card of the floating window used as a user does: the pointer over the card, a
# half-size from its hover row, an undo, a format change from its bottom bar, its menu, and
# an upload to a WebDAV server on 127.0.0.1 whose link lands on the clipboard.
import glob
import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
from e2e_env import BUILD, DRAG  # noqa: E402
from tray_env import TrayEnv  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from test_upload_webdav import ScriptedDav  # noqa: E402

SHOTS = os.path.join(BUILD, "test-out")

# Waits (up to 60 s) until the condition holds, then answers the value.
WAIT = ("const until = async (ok, value) => {{ for (let i = 0; i < 600; i++) {{ "
        "if (ok()) return value(); await new Promise(r => setTimeout(r, 100)); }} "
        "return {{timedOut: document.body.innerText}}; }}; {body}")


def card_shows(text):
    return WAIT.format(body=(
        'const card = () => document.querySelector("article.result-card.done");'
        f'return await until(() => card() && card().innerText.includes({json.dumps(text)}), () => ({{'
        'text: card().innerText, row: [...card().querySelectorAll(".result-card-actions button")]'
        '.map(b => [b.title, getComputedStyle(b).visibility])}))'))


def page_says(text):
    return WAIT.format(body=(
        f'return await until(() => document.body.innerText.includes({json.dumps(text)}), () => true)'))


SETTLE = ('dropzone:await document.querySelector("article img")?.decode().catch(() => {}); '
          'for (let i = 0; i < 4; i++) await new Promise(r => requestAnimationFrame(r)); return 1')


def size_of(path):
    return subprocess.run(["/usr/bin/identify", "-format", "%wx%h", path],
                          check=True, capture_output=True, text=True).stdout


class FloatingCard(unittest.TestCase):
    def setUp(self):
        self.e = TrayEnv()
        self.e.env.update({"no_proxy": "127.0.0.1,localhost", "NO_PROXY": "127.0.0.1,localhost"})
        self.addCleanup(self.e.cleanup)
        self.dav = ScriptedDav({}, lifetime=300)
        self.addCleanup(self.dav.stop)
        os.makedirs(SHOTS, exist_ok=True)

    def test_half_size_undo_format_and_upload(self):
        folder = os.path.join(self.e.t, "d")
        os.mkdir(folder)
        subprocess.run(["/usr/bin/convert", "-size", "640x480", "plasma:", os.path.join(folder, "a.png")], check=True)
        shot = os.path.join(SHOTS, "d9-floating-card.png")
        menu_shot = os.path.join(SHOTS, "d9-floating-menu.png")
        profile = {"provider": "webdav", "endpoint": f"http://127.0.0.1:{self.dav.port}/", "bucket": "",
                   "region": "auto", "accessKey": "", "username": "u", "port": 22, "remotePath": "up",
                   "publicBaseUrl": "https://img.example/up", "keyPath": "", "pathStyle": True, "secret": "p"}
        r = self.e.wd(
            # The secret goes to a keyring of this session, unlocked here.
            "--run", "printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null; echo keyring $?",
            "--js", f'main:return await s.invoke("save_upload_profile", {{profile: {json.dumps(profile)}}})',
            "--js", 'main:return await s.invoke("show_dropzone_window")',
            "--run", f"{DRAG} file://$T/d/a.png --to 'Quorvex Results'; echo drag $?",
            "--js", f"dropzone:{card_shows('640 × 480')}",
            "--run", "xdotool search --name '^Quorvex Results$' mousemove --window %1 140 100; echo moved $?",
            "--click", 'dropzone://button[@title="再缩小一半"]',
            "--js", f"dropzone:{card_shows('320 × 240')}",
            "--js", SETTLE,
            "--shot", f"dropzone:{shot}",
            "--click", 'dropzone://button[@title="撤销上一次处理"]',
            "--js", f"dropzone:{card_shows('640 × 480')}",
            "--js", f"dropzone:{page_says('已撤销上一次处理')}",
            # The format bar: PNG re-encodes the original at once.
            "--click", 'dropzone://div[@aria-label="输出格式"]/button[text()="PNG"]',
            "--js", "dropzone:" + WAIT.format(body=(
                'const b = () => [...document.querySelectorAll(".result-card-formats button")].find(x => x.textContent === "PNG");'
                'return await until(() => b() && b().getAttribute("aria-pressed") === "true" && '
                'document.querySelector("article.result-card.done"), () => true)')),
            "--click", 'dropzone://button[@title="上传图床并复制链接"]',
            "--js", f"dropzone:{page_says('图床链接已复制')}",
            "--run", "timeout 10 xclip -selection clipboard -o; echo",
            "--click", 'dropzone://button[@title="更多操作"]',
            "--js", 'dropzone:return [...document.querySelectorAll(\'[role="menu"] [role="menuitem"]\')].map(b => [b.textContent, b.disabled])',
            "--shot", f"dropzone:{menu_shot}",
            timeout=420)
        v = r["values"][1:]
        self.assertEqual(r["values"][0], "keyring 0")
        self.assertIsNone(v[0], v[0])
        for i in (5, 9, 12, 14, 17):  # the trusted clicks
            self.assertIsNone(v[i], (i, v[i]))
        self.assertEqual(v[2], "drag 0")
        self.assertNotIn("timedOut", v[3], v[3])
        self.assertEqual(v[4], "moved 0")
        half = v[6]
        self.assertNotIn("timedOut", half, half)
        self.assertIn("320 × 240", half["text"])
        # The pointer is over the card: its row shows.
        self.assertTrue(all(vis == "visible" for _, vis in half["row"]), half["row"])
        # The half size compressed the first output, so its name carries the suffix twice.
        # (a-quorvex.png is the later PNG re-encoding of the original)
        first = [p for p in glob.glob(os.path.join(folder, "a-quorvex.*")) if not p.endswith(".png")]
        halves = glob.glob(os.path.join(folder, "a-quorvex-quorvex.*"))
        self.assertEqual(len(first), 1, os.listdir(folder))
        self.assertEqual(len(halves), 1, os.listdir(folder))
        self.assertEqual(size_of(halves[0]), "320x240")
        outputs = first + halves
        self.assertNotIn("timedOut", v[10], v[10])
        self.assertIs(v[11], True, v[11])
        for path in outputs[:2]:
            self.assertTrue(os.path.exists(path))
        self.assertIs(v[13], True, v[13])
        pngs = [p for p in glob.glob(os.path.join(folder, "a-quorvex*.png"))]
        self.assertTrue(pngs, os.listdir(folder))
        self.assertIs(v[15], True, (v[0], v[14], v[15], self.dav.puts.keys()))
        self.assertEqual(len(self.dav.puts), 1, self.dav.puts.keys())
        (path, body), = self.dav.puts.items()
        self.assertTrue(path.startswith("/up/"), path)
        self.assertTrue(body.startswith(b"\x89PNG"), body[:8])
        self.assertTrue(v[16].startswith("https://img.example/up/"), v[16])
        menu = v[18]
        self.assertEqual(menu[0], ["保存副本…", False], menu)
        self.assertIn(["图库", False], menu)
        for p in (shot, menu_shot):
            with open(p, "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")


if __name__ == "__main__":
    unittest.main()
