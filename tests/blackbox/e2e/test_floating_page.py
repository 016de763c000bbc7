# ctest-labels: e2e
# The floating results page in the real window: its empty state, a real drag of an image
# onto it, and the card that the compression leaves (sizes, saving, dimensions), with
# screenshots of both states kept in build/test-out.
import glob
import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
from e2e_env import BUILD, DRAG  # noqa: E402
from tray_env import TrayEnv  # noqa: E402

SHOTS = os.path.join(BUILD, "test-out")

# Waits (up to 60 s) until the condition holds, then answers the value.
WAIT = ("const until = async (ok, value) => {{ for (let i = 0; i < 600; i++) {{ "
        "if (ok()) return value(); await new Promise(r => setTimeout(r, 100)); }} "
        "return {{timedOut: document.body.innerText}}; }}; {body}")

EMPTY = WAIT.format(body=(
    'return await until(() => document.body.innerText.includes("拖到这里优化") && '
    'document.body.innerText.includes("图片将在本机处理"), '
    '() => document.documentElement.classList.contains("dropzone-root"))'))

CARD = WAIT.format(body=(
    'const done = () => [...document.querySelectorAll("article.result-card")]'
    '.find(c => c.innerText.includes(" → "));'
    'return await until(() => done() && done().querySelector("img")?.complete && done().querySelector("img").naturalWidth > 0, () => ({'
    'text: done().innerText, cards: document.querySelectorAll("article.result-card").length}))'))

ICON = WAIT.format(body=(
    'const icon = () => document.querySelector(\'button[aria-label="展开悬浮窗"]\');'
    'return await until(() => icon() && innerWidth <= 64, () => ({title: icon().title, '
    'box: [icon().offsetWidth, icon().offsetHeight], window: [innerWidth, innerHeight]}))'))

# Every visible control of the page lies inside the window, no two overlap, and no text
# is cut short.
LAYOUT = (
    'const w = innerWidth, h = innerHeight;'
    'const els = [...document.querySelectorAll(".floating-results button, .result-card-summary > span, '
    '.floating-hint, .floating-drop-surface > *")].filter(e => getComputedStyle(e).visibility !== "hidden");'
    'const box = e => { const r = e.getBoundingClientRect(); return {l: r.left, t: r.top, r: r.right, b: r.bottom}; };'
    'const name = e => e.getAttribute("aria-label") || e.textContent || e.className;'
    'const shown = els.filter(e => { const b = box(e); return b.r > b.l && b.b > b.t; });'
    'const outside = shown.filter(e => { const b = box(e); return b.l < 0 || b.t < 0 || b.r > w + 0.5 || b.b > h + 0.5; }).map(name);'
    'const overlaps = [];'
    'for (let i = 0; i < shown.length; i++) for (let j = i + 1; j < shown.length; j++) {'
    '  const x = shown[i], y = shown[j]; if (x.contains(y) || y.contains(x)) continue;'
    '  const a = box(x), c = box(y);'
    '  if (a.l < c.r - 0.5 && c.l < a.r - 0.5 && a.t < c.b - 0.5 && c.t < a.b - 0.5) overlaps.push([name(x), name(y)]); }'
    'const cut = [...document.querySelectorAll(".floating-hint, .floating-badge-text, .result-card-summary > span")]'
    '.filter(e => e.scrollWidth > e.clientWidth + 1).map(name);'
    'return {size: [w, h], outside, overlaps, cut}')


def saving(before, after):
    p = round((1 - after / before) * 100)
    if p > 0:
        return f"\u2212{p}%"
    return "0%" if p == 0 else f"+{-p}%"


def layout_ok(test, layout):
    test.assertEqual(layout["outside"], [], layout)
    test.assertEqual(layout["overlaps"], [], layout)
    test.assertEqual(layout["cut"], [], layout)


class FloatingPage(unittest.TestCase):
    def setUp(self):
        self.e = TrayEnv()
        self.addCleanup(self.e.cleanup)
        os.makedirs(SHOTS, exist_ok=True)

    def test_drop_an_image_and_see_its_result(self):
        t = self.e.t
        folder = os.path.join(t, "d")
        os.mkdir(folder)
        source = os.path.join(folder, "a.png")
        subprocess.run(["/usr/bin/convert", "-size", "640x480", "plasma:", source], check=True)
        empty_shot = os.path.join(SHOTS, "d8-floating-empty.png")
        result_shot = os.path.join(SHOTS, "d8-floating-result.png")
        icon_shot = os.path.join(SHOTS, "d8-floating-icon.png")
        r = self.e.wd(
            "--js", 'main:return await s.invoke("show_dropzone_window")',
            "--js", f"dropzone:{EMPTY}",
            "--js", f"dropzone:{LAYOUT}",
            "--shot", f"dropzone:{empty_shot}",
            "--run", f"{DRAG} file://$T/d/a.png --to 'Quorvex Results'; echo drag $?",
            "--js", f"dropzone:{CARD}",
            "--js", f"dropzone:{LAYOUT}",
            # The preview is painted once decoded; the shot should show it.
            "--js", 'dropzone:await document.querySelector("article img").decode(); '
                    'for (let i = 0; i < 4; i++) await new Promise(r => requestAnimationFrame(r)); return 1',
            "--shot", f"dropzone:{result_shot}",
            # Collapse (the button shows only with the pointer over the page: a script click),
            # then a real click on the icon expands the window to the same result.
            "--js", 'dropzone:document.querySelector("button.collapse-button").click(); return 1',
            "--js", f"dropzone:{ICON}",
            "--shot", f"dropzone:{icon_shot}",
            "--click", 'dropzone:button[aria-label="展开悬浮窗"]',
            "--js", f"dropzone:{CARD}",
            timeout=300)
        v = r["values"]
        self.assertIsNone(v[0])
        self.assertIs(v[1], True, v[1])
        layout_ok(self, v[2])
        self.assertEqual(v[4], "drag 0")
        card = v[5]
        self.assertNotIn("timedOut", card, card)
        outputs = glob.glob(os.path.join(folder, "a-quorvex.*"))
        self.assertEqual(len(outputs), 1, os.listdir(folder))
        before, after = os.path.getsize(source), os.path.getsize(outputs[0])
        self.assertIn("640 × 480", card["text"])
        self.assertIn(saving(before, after), card["text"])
        self.assertEqual(card["cards"], 1)
        layout_ok(self, v[6])
        self.assertEqual(v[3], v[8])  # both shots of the same window size
        icon = v[10]
        self.assertNotIn("timedOut", icon, icon)
        self.assertEqual(icon["title"], "点击展开，拖动图标可移动")
        self.assertEqual(icon["box"], [64, 64])
        self.assertIsNone(v[12])
        self.assertNotIn("timedOut", v[13], v[13])
        self.assertEqual(v[13]["cards"], 1)
        for shot in (empty_shot, result_shot, icon_shot):
            with open(shot, "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")

    def test_hover_follows_the_pointer_without_polling(self):
        # The page asks the core where the pointer is only as it enters, moves and leaves:
        # moved over the card and away, the card's hover mark follows.
        folder = os.path.join(self.e.t, "d")
        os.mkdir(folder)
        subprocess.run(["/usr/bin/convert", "-size", "640x480", "plasma:", os.path.join(folder, "a.png")], check=True)
        centre = ("eval $(xwininfo -name 'Quorvex Results' | awk '/Absolute upper-left X/ {print \"x=\"$4} "
                  "/Absolute upper-left Y/ {print \"y=\"$4} /Width/ {print \"w=\"$2} /Height/ {print \"h=\"$2}'); "
                  "xdotool mousemove $((x + w / 2)) $((y + h / 3)); echo moved")
        inside = 'document.querySelector("article.result-card")?.getAttribute("data-pointer-inside")'
        r = self.e.wd(
            "--js", 'main:return await s.invoke("show_dropzone_window")',
            "--js", f"dropzone:{EMPTY}",
            "--run", "xdotool mousemove 5 5; echo away",
            "--run", f"{DRAG} file://$T/d/a.png --to 'Quorvex Results'; echo drag $?",
            "--js", f"dropzone:{CARD}",
            "--run", "xdotool mousemove 5 5; echo away",
            "--run", centre,
            "--js", "dropzone:" + WAIT.format(body=f'return await until(() => {inside} === "true", () => {inside})'),
            "--run", "xdotool mousemove 5 5; echo away",
            "--js", "dropzone:" + WAIT.format(body=f'return await until(() => {inside} === "false", () => {inside})'),
            timeout=300)
        v = r["values"]
        self.assertEqual(v[3], "drag 0")
        self.assertNotIn("timedOut", v[4], v[4])
        self.assertEqual(v[7], "true")
        self.assertEqual(v[9], "false")

    def test_two_results_fill_the_window_in_turn(self):
        folder = os.path.join(self.e.t, "d")
        os.mkdir(folder)
        subprocess.run(["/usr/bin/convert", "-size", "640x480", "plasma:", os.path.join(folder, "a.png")], check=True)
        subprocess.run(["/usr/bin/convert", "-size", "300x500", "gradient:red-blue", os.path.join(folder, "b.jpg")],
                       check=True)
        shot = os.path.join(SHOTS, "d8-floating-second.png")
        r = self.e.wd(
            "--js", 'main:return await s.invoke("show_dropzone_window")',
            "--js", f"dropzone:{EMPTY}",
            "--run", f"{DRAG} file://$T/d/a.png file://$T/d/b.jpg --to 'Quorvex Results'; echo drag $?",
            "--js", "dropzone:" + WAIT.format(body=(
                'const done = () => [...document.querySelectorAll("article.result-card.done img")]'
                '.filter(i => i.complete && i.naturalWidth > 0);'
                'return await until(() => done().length === 2, () => {'
                '  const cards = [...document.querySelectorAll("article.result-card")];'
                '  const box = e => { const r = e.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; };'
                '  return {window: [innerWidth, innerHeight], cards: cards.map(box), '
                '          first: cards[0].innerText, image: box(cards[0].querySelector("img"))}; })')),
            # The page control selects the next result and scrolls its card to the top.
            "--js", 'dropzone:document.querySelector("article.active button.result-card-page").click(); '
                    + WAIT.format(body=(
                        'const list = document.querySelector(".floating-list");'
                        'return await until(() => list.scrollTop > 0 && list.scrollTop === '
                        'document.querySelector("article.active").offsetTop, () => ({top: list.scrollTop, '
                        'active: document.querySelector("article.active").innerText}))')),
            "--js", 'dropzone:await document.querySelector("article.active img").decode(); '
                    'for (let i = 0; i < 4; i++) await new Promise(r => requestAnimationFrame(r)); return 1',
            "--shot", f"dropzone:{shot}",
            timeout=300)
        v = r["values"]
        self.assertEqual(v[2], "drag 0")
        listing = v[3]
        self.assertNotIn("timedOut", listing, listing)
        w, h = listing["window"]
        # Each card is the window's size, one under the other.
        self.assertEqual(listing["cards"], [[0, 0, w, h], [0, h, w, 2 * h]])
        # The last one finished is first: the portrait JPEG, its image covering the card.
        self.assertIn("300 × 500", listing["first"])
        left, top, right, bottom = listing["image"]
        self.assertTrue(left <= 0 and top <= 0 and right >= w and bottom >= h, listing)
        self.assertAlmostEqual(right - left, w, delta=1)
        paged = v[4]
        self.assertNotIn("timedOut", paged, paged)
        self.assertEqual(paged["top"], h)
        self.assertIn("640 × 480", paged["active"])
        self.assertIn("2/2", paged["active"])


if __name__ == "__main__":
    unittest.main()
