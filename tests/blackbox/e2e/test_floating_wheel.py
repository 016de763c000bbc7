# ctest-labels: e2e
# The floating window with three result cards, scrolled by the wheel under a pointer that
# stays still: the card scrolled into view takes the hover controls, the one scrolled away
# gives them up, with no pointer move in between. Then the card's menu shows whole.
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
from e2e_env import DRAG, until  # noqa: E402
from tray_env import TrayEnv  # noqa: E402

CARDS = '[...document.querySelectorAll("article.result-card")]'


def cards_done(n):
    return ("dropzone:" + until(f'{CARDS}.filter(c => c.classList.contains("done")).length >= {n}') +
            f'return {CARDS}.filter(c => c.classList.contains("done")).length')


# Which cards say the pointer is on them, once the first one says so.
UNDER = ("dropzone:" + until(f'{CARDS}[0]?.dataset.pointerInside === "true"') +
         f'return {CARDS}.map(c => c.dataset.pointerInside)')
# After the wheel: the list has scrolled and the marks have followed (or the wait ran out).
SCROLLED = ("dropzone:const list = document.querySelector(\".floating-list\"); " +
            until('list.scrollTop > 0') + until(f'{CARDS}[1]?.dataset.pointerInside === "true"', 20) +
            f'return [list.scrollTop > 0, {CARDS}.map(c => c.dataset.pointerInside)]')
# The open menu of the card in view: every entry inside the menu's box, none cut.
MENU = ("dropzone:" + until('document.querySelector("[role=menu]")') +
        'const m = document.querySelector("[role=menu]"); const box = m.getBoundingClientRect(); '
        'const items = [...m.querySelectorAll("[role=menuitem]")]; '
        'return [items.length, items.filter(b => { const r = b.getBoundingClientRect(); '
        'return r.top < box.top - 0.5 || r.bottom > box.bottom + 0.5; }).length, m.scrollHeight <= m.clientHeight + 1, '
        'box.bottom <= innerHeight && box.top >= 0]')


class FloatingWheel(unittest.TestCase):
    def session(self):
        e = TrayEnv()
        self.addCleanup(e.cleanup)
        folder = os.path.join(e.t, "d")
        os.mkdir(folder)
        steps = ["--js", 'main:return await s.invoke("show_dropzone_window")']
        for n, colour in enumerate(("#cc3344", "#3344cc", "#33aa55")):
            path = os.path.join(folder, f"{n}.png")
            subprocess.run(["/usr/bin/convert", "-size", "320x230", "plasma:" + colour, path], check=True)
            steps += ["--run", f"{DRAG} file://{path} --to 'Quorvex Results'; echo drag $?", "--js", cards_done(n + 1)]
        shots = tempfile.mkdtemp(prefix="quorvex-floating-wheel-")
        shot, menu_shot = os.path.join(shots, "wheel.png"), os.path.join(shots, "menu.png")
        r = e.wd(*steps,
                 # The list starts at its first card, the pointer rests on it.
                 "--js", 'dropzone:document.querySelector(".floating-list").scrollTop = 0; return 1',
                 "--run", "xdotool search --name '^Quorvex Results$' mousemove --window %1 160 100; echo moved $?",
                 "--js", UNDER,
                 "--run", "xdotool click 5; echo wheel $?",
                 "--js", SCROLLED,
                 "--shot", f"dropzone:{shot}",
                 "--click", 'dropzone:(//article[contains(@class,"result-card")])[2]//button[@title="更多操作"]',
                 "--js", MENU,
                 "--shot", f"dropzone:{menu_shot}")
        print(f"screenshots: {shot} {menu_shot}")
        v = r["values"]
        at = v.index("moved 0")
        self.assertEqual(v[at + 1], ["true", "false", "false"], r)
        self.assertEqual(v[at + 2], "wheel 0", r)
        return r, v, at

    def test_hover_follows_the_wheel_and_the_menu_shows_whole(self):
        r, v, at = self.session()
        if v[at + 3] == [False, ["true", "false", "false"]]:
            # Once, on a loaded machine, the X server's wheel click never reached the page: the
            # list did not move at all. A second window tells that apart from a list that
            # does not scroll, which fails both times.
            print("the wheel did not move the list; once more in a new window", file=sys.stderr)
            r, v, at = self.session()
        self.assertEqual(v[at + 3], [True, ["false", "true", "false"]], r)
        count, cut, whole, inside = v[at + 6]
        self.assertGreaterEqual(count, 8, r)
        self.assertEqual((cut, whole, inside), (0, True, True), r)


if __name__ == "__main__":
    unittest.main()
