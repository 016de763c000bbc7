#!/usr/bin/python3
"""The readability sweep's driver, run under Xvfb by the test_readable_* checks: it takes
the product's windows through every state a user sees and measures each one in the light
and the dark theme (tests/e2e/readability.py), leaving a screenshot of each under OUT.

  readability_sweep.py main LANGUAGE WIDTHxHEIGHT OUT DATA
      the main window at that size, every view and dialog, then a crop window
  readability_sweep.py windows LANGUAGE OUT DATA
      the preferences window, every section, and the floating window with its cards

DATA is a folder for the images the states are built from. Prints one JSON line
{"faults": [lines], "shots": [paths], "figures": {...}}; a state that could not be reached
is a fault of its own.
"""
import json
import os
import shlex
import shutil
import subprocess
import sys
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "e2e"))
import readability  # noqa: E402
import wd  # noqa: E402
from e2e_env import DRAG, QUORVEX, until  # noqa: E402

DP = "quorvex.desktopPreferences.v1"
DS = "quorvex.desktop.tarvo-settings.v1"
PLUGINS = "quorvex.workspacePlugins.v2"

# A user plugin with a page of its own, beside every built-in tool.
USER_PLUGIN = {"id": "custom-sweep", "kind": "html", "enabled": True, "nameZh": "色卡插件", "nameEn": "Swatch plugin",
               "source": "<h1>Swatches</h1><p>A page of the user's own.</p>"}
ALL_PLUGINS = [{"id": i, "kind": "builtin", "enabled": True} for i in ("watcher", "rename", "convert", "resize", "gallery")]
ALL_PLUGINS.append(USER_PLUGIN)


TEXT = "document.body.innerText"

# The worst a user's content gets: the longest preset name the dialog takes (24), forty
# photos named in sixty characters, thirty and more library cards.
LONG_PRESET_ZH = "报名照片二百KB以内蓝底白边最终版本用于网上报名"[:24]
LONG_PRESET_EN = "Passport photo 200 KB max"[:24]
CROWD = 40
EVERY_CARD_SHOWN = ('[...document.querySelectorAll(".library-card img")].every(i => i.complete && i.naturalWidth > 0)')


def long_name(n):
    """A sixty-character photo name."""
    name = f"{n:02d}-holiday-at-the-lake-district-with-the-whole-family-"
    return (name + "x" * 60)[:56] + ".jpg"


def language(s):
    """The language chosen with the top bar's switch, as a user does."""
    if s.language == "en":
        s.click("main", ".shell-language")
    s.wait("main", f'document.documentElement.lang === {json.dumps("en" if s.language == "en" else "zh-CN")} && '
                   f'{TEXT}.includes({json.dumps(s.t("Lumaro", "Image Optimiser"))})', "the chosen language")


class Unreached(Exception):
    """A state the sweep could not bring the window to."""


def convert(*args):
    subprocess.run(["/usr/bin/convert", *args], check=True)


class Sweep:
    def __init__(self, driver, out, language, tag):
        self.d = driver
        self.out = out
        self.language = language
        self.tag = tag
        self.faults = []
        self.shots = []
        self.figures = {}
        # Only this run's screenshots in the folder.
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)

    def t(self, zh, en):
        return en if self.language == "en" else zh

    # ---- steps ------------------------------------------------------------------------
    def js(self, label, body):
        answer = self.d.run_js(label, body)
        if isinstance(answer, dict) and "jsError" in answer:
            raise Unreached(f"script in {label} failed: {answer['jsError'][:400]}")
        return answer

    def wait(self, label, condition, what, seconds=60):
        if not self.js(label, until(condition, seconds) + f"return !!({condition})"):
            raise Unreached(f"{what} did not show in {label}")

    def click(self, label, selector):
        answer = self.d.click(label, selector)
        if answer:
            raise Unreached(f"could not click {selector} in {label}: {answer['error'][:300]}")

    def press(self, label, selector, text):
        """A script click on the button of `selector` that shows `text`: for controls a
        panel has scrolled out of view, where the setting matters, not the click."""
        if not self.js(label, f"const b = [...document.querySelectorAll({json.dumps(selector)})]"
                              f".find(e => e.textContent.trim() === {json.dumps(text)}); b?.click(); return !!b"):
            raise Unreached(f"no {selector} showing {text} in {label}")

    def choose(self, label, selector, value):
        """Sets a select as the user's choice does (React hears the change); answers the value
        it had."""
        before = self.js(label, f"const el = document.querySelector({json.dumps(selector)}); const old = el.value; "
                                'Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value")'
                                f'.set.call(el, {json.dumps(value)}); '
                                'el.dispatchEvent(new Event("change", {bubbles: true})); return old')
        self.wait(label, f"document.querySelector({json.dumps(selector)}).value === {json.dumps(value)}",
                  f"{value} in {selector}")
        return before

    def type_into(self, label, selector, text):
        answer = self.d.on_element(label, selector, lambda el: self.d.call(
            "POST", f"/element/{el}/value", {"text": text, "value": list(text)}))
        if answer:
            raise Unreached(f"could not type into {selector}: {answer['error'][:300]}")

    def run(self, command):
        p = subprocess.run(command, shell=True, capture_output=True, timeout=120, text=True)
        return p.stdout.strip()

    def drag(self, title, *paths):
        uris = " ".join(shlex.quote("file://" + p) for p in paths)
        if self.run(f"{DRAG} {uris} --to {shlex.quote(title)}; echo drag $?") != "drag 0":
            raise Unreached(f"the drag into {title} was not taken")

    def settle(self, label):
        """Pictures decoded and two frames painted."""
        # A picture scrolled out of its list may never finish a decode: only those in view
        # are waited for, each for at most 10 s.
        self.js(label, "await Promise.all([...document.images].filter(i => { const r = i.getBoundingClientRect(); "
                       "return r.width > 0 && r.bottom > 0 && r.top < innerHeight; })"
                       ".map(i => Promise.race([i.decode().catch(() => {}), new Promise(r => setTimeout(r, 10000))]))); "
                       "for (let i = 0; i < 3; i++) await new Promise(r => requestAnimationFrame(r)); return 1")

    # ---- appearance -------------------------------------------------------------------
    def appearance(self, theme, palette="graphite", wait_in=("main",)):
        """Theme and palette as the preferences window sets them: in the stored records,
        which every window follows (the main window hears of its own write by the event)."""
        self.js("main", (
            "const put = (k, patch) => { const v = JSON.parse(localStorage.getItem(k) || '{}'); Object.assign(v, patch); "
            "localStorage.setItem(k, JSON.stringify(v)); dispatchEvent(new StorageEvent('storage', {key: k})); }; "
            f"put({json.dumps(DP)}, {{theme: {json.dumps(theme)}, colorTheme: {json.dumps(palette)}}}); "
            f"put({json.dumps(DS)}, {{appearance: {json.dumps(theme)}, colorTheme: {json.dumps(palette)}}}); return 1"))
        for label in wait_in:
            root = "document.documentElement.dataset"
            self.wait(label, f"{root}.theme === {json.dumps(theme)} && {root}.palette === {json.dumps(palette)}",
                      f"the {theme} theme")

    def state(self, name, label="main", palettes=("graphite",), themes=("light", "dark"), before=None, after=None):
        """Measures the window in both themes (and the palettes given); `before` runs
        just before each measuring, `after` just after it."""
        for palette in palettes:
            for theme in themes:
                self.appearance(theme, palette, ("main",) if label == "main" else ("main", label))
                self.settle(label)
                if before:
                    before()
                shot = os.path.join(self.out, f"{self.tag}-{name}-{theme}{'' if palette == 'graphite' else '-' + palette}.png")
                started = time.monotonic()
                found = readability.check(self.d, label, f"{self.tag} {name} {theme}"
                                          f"{'' if palette == 'graphite' else ' ' + palette}", shot)
                spent = self.figures.get("seconds measuring", 0) + time.monotonic() - started
                self.figures["seconds measuring"] = round(spent, 1)
                self.faults.extend(found)
                self.shots.append(shot)
                if after:
                    after()

    def attempt(self, name, steps):
        """Runs one part of the sweep; a part that cannot be reached is a fault, and the
        sweep goes on with the next."""
        started = time.monotonic()
        try:
            steps()
        except Unreached as e:
            self.faults.append(f"{self.tag} {name}: not reached: {e}")
        except Exception:  # noqa: BLE001 - the report says what broke, the sweep goes on
            self.faults.append(f"{self.tag} {name}: not reached: {traceback.format_exc()[-1500:]}")
        self.figures.setdefault("seconds per part", {})[name] = round(time.monotonic() - started, 1)


# ---- the main window --------------------------------------------------------------------
ROWS = 'document.querySelectorAll("[data-queue-row]")'


def row_status(name):
    return f'document.querySelector("[data-queue-row][data-name=\\"{name}\\"]")?.dataset.status'


def main_window(s, size, data):
    width, height = (int(n) for n in size.split("x"))
    photo, tiny, big = (os.path.join(data, n) for n in ("photo.jpg", "tiny.png", "big.jpg"))
    convert("-size", "400x300", "plasma:", "-blur", "0x2", photo)
    convert("-size", "8x8", "xc:#33aa77", tiny)
    convert("-size", "4000x3000", "plasma:", big)
    os.makedirs(os.path.join(data, "conv"))
    convert("-size", "96x64", "plasma:", os.path.join(data, "conv", "a.png"))
    os.makedirs(os.path.join(data, "rename", "【1-2】"))
    convert("-size", "64x48", "plasma:", os.path.join(data, "rename", "【1-2】", "c.png"))
    os.makedirs(os.path.join(os.environ["HOME"], "Desktop"), exist_ok=True)

    # Every tool switched on, the user plugin beside them; the page reloads with them.
    s.wait("main", f"localStorage.getItem({json.dumps(PLUGINS)})", "the page's plugin list")
    s.js("main", f"localStorage.setItem({json.dumps(PLUGINS)}, {json.dumps(json.dumps(ALL_PLUGINS))}); "
                 "window.seeded = true; setTimeout(() => location.reload(), 50); return 1")
    s.wait("main", '!window.seeded && document.querySelector("[data-tab-id=gallery]")', "the reloaded page with every tool")
    language(s)
    if (width, height) != (1120, 700):
        s.d.switch_to("main")
        s.d.call("POST", "/window/rect", {"width": width, "height": height})
        s.wait("main", f"innerWidth === {width} && innerHeight === {height}", f"the window at {size}")
    s.figures["size"] = s.js("main", "return [innerWidth, innerHeight]")
    tab = lambda name: f'[data-tab-id="{name}"]'  # noqa: E731

    def empty():
        s.wait("main", f'{TEXT}.includes({json.dumps(s.t("队列还是空的", "Your queue is empty"))})', "the empty queue")
        s.state("workspace-empty")

    def menu():
        s.click("main", ".appearance-trigger")
        s.wait("main", 'document.querySelector(".appearance-panel")', "the appearance menu")
        s.state("appearance-menu")
        s.click("main", ".appearance-close")

    def studio_empty():
        s.click("main", ".appearance-trigger")
        s.click("main", f'//button[@aria-pressed][normalize-space()="{s.t("工作室", "Studio")}"]')
        s.click("main", ".appearance-close")
        s.wait("main", 'document.querySelector(".studio-shell .studio-stage")', "the studio welcome")
        s.state("studio-empty")
        # The photo and its caption, wherever the stage put them.
        s.js("main", 'document.querySelector(".studio-welcome-photo figcaption").scrollIntoView({block: "end"}); return 1')
        s.state("studio-empty-photo")

    def queue():
        s.drag("Quorvex Lumaro", photo, tiny)
        s.wait("main", f'{ROWS}.length === 2 && {row_status("photo.jpg")} === "done"', "the photo's result")
        s.state("studio-queue")
        s.click("main", ".appearance-trigger")
        s.click("main", f'//button[@aria-pressed][normalize-space()="{s.t("经典", "Classic")}"]')
        s.click("main", ".appearance-close")
        s.wait("main", 'document.querySelector(".classic-shell")', "the classic layout")
        # Half the size: the comparison says it aligns the two.
        s.press("main", ".settings-chips button", "50%")
        s.wait("main", f'{row_status("photo.jpg")} === "done" && document.querySelector(".preview-note")',
               "the compare note")
        s.state("workspace-result", palettes=("graphite", "violet"))
        s.click("main", f'//div[contains(@class,"preview-modes")]/button[normalize-space()="{s.t("结果", "Result")}"]')
        s.wait("main", 'document.querySelector(".preview-modes button.is-active")?.textContent === '
                       f'{json.dumps(s.t("结果", "Result"))}', "the result mode")
        s.state("workspace-result-mode")
        s.click("main", f'//div[contains(@class,"preview-modes")]/button[normalize-space()="{s.t("对比", "Compare")}"]')

    def preset():
        s.click("main", '.settings-presets button[title]')
        s.wait("main", 'document.querySelector(".preset-dialog")', "the save-preset dialog")
        # The longest name the dialog takes.
        s.type_into("main", ".preset-dialog input", s.t(LONG_PRESET_ZH, LONG_PRESET_EN))
        s.state("save-preset-dialog")
        s.click("main", ".preset-dialog button[type=submit]")
        s.wait("main", '!document.querySelector(".preset-dialog") && '
                       'document.querySelector(".settings-presets select").title.includes('
                       f'{json.dumps(s.t(LONG_PRESET_ZH, LONG_PRESET_EN))})',
               "the custom preset")
        s.state("settings-custom-preset")
        # The rest of the panel: the advanced part open, its watermark on, then the end.
        s.js("main", 'const d = document.querySelector(".settings-advanced"); d.open = true; '
                     'd.scrollIntoView({block: "start"}); return 1')
        s.js("main", 'const w = [...document.querySelectorAll(".settings-switch")].find(l => l.innerText.trim() === '
                     f'{json.dumps(s.t("水印", "Watermark"))}); w.querySelector("input").click(); return 1')
        s.wait("main", 'document.querySelector(".settings-watermark")', "the watermark's controls")
        s.state("settings-advanced")
        s.js("main", 'document.querySelector(".settings-watermark").scrollIntoView({block: "start"}); return 1')
        s.state("settings-watermark")
        s.js("main", 'const p = document.querySelector(".settings-scroll"); p.scrollTop = p.scrollHeight; return 1')
        s.state("settings-end")
        s.js("main", 'document.querySelector(".settings-scroll").scrollTop = 0; return 1')

    def processing():
        s.click("main", tab("workspace"))
        s.wait("main", 'document.querySelector("[data-view=workspace]")', "the workspace")
        rows = s.js("main", f"return {ROWS}.length")
        s.drag("Quorvex Lumaro", big)
        s.wait("main", f'{ROWS}.length === {rows + 1} && {row_status("big.jpg")}', "the large image's row")
        s.click("main", '[data-queue-row][data-name="big.jpg"]')
        # Each change of a setting computes the current image again: the large one, brought
        # down to a target size by one WebP encoding after another, takes seconds each time,
        # longer than a measuring (as JPEG it can take less on a fast machine).
        chosen = s.choose("main", "#settings-format", "image/webp")
        targets = iter(["50", "100", "200"])
        overlay = 'document.querySelector(".preview-processing")'

        def restart():
            # The overlay seen must be the new computation's, not one about to end.
            s.wait("main", f"!{overlay}", "the end of the computation before", seconds=240)
            s.press("main", ".settings-chips button", next(targets))
            s.wait("main", overlay, "the processing overlay")

        def still():
            if not s.js("main", f"return !!{overlay}"):
                s.faults.append(f"{s.tag} workspace-processing: the computation ended before the screenshot; "
                                "the state was not seen")
        s.state("workspace-processing", before=restart, after=still)
        s.choose("main", "#settings-format", chosen)
        s.js("main", 'document.querySelector("[data-queue-row][data-name=\\"big.jpg\\"] .queue-row-remove").click(); return 1')
        s.wait("main", f'{ROWS}.length === {rows}', "the queue without the large image")
        s.click("main", '[data-queue-row][data-name="photo.jpg"]')

    def crowd():
        """Forty photos with sixty-character names and two files that cannot be read, measured
        the moment the drop's notice shows over the live preview's work."""
        folder = os.path.join(data, "crowd")
        os.makedirs(folder)
        paths = []
        for n in range(CROWD):
            path = os.path.join(folder, long_name(n))
            convert("-size", "48x32", f"xc:rgb({40 + n * 5},{200 - n * 3},{90 + n})", path)
            paths.append(path)
        with open(os.path.join(folder, "cut.jpg"), "wb") as f:
            with open(photo, "rb") as whole:
                f.write(whole.read()[:150])
        with open(os.path.join(folder, "notes.tga"), "w") as f:
            f.write("plain text, not a picture\n")
        bad = [os.path.join(folder, "cut.jpg"), os.path.join(folder, "notes.tga")]
        unreadable = json.dumps(s.t("无法读取", "could not be read"))
        notice = f'document.querySelector(".workspace-notice")?.textContent.includes({unreadable})'

        def dropped():
            # Dropped again for each theme: the notice, the rows refused as duplicates, shows anew.
            s.wait("main", f"!{notice}", "the end of the last notice", seconds=30)
            s.drag("Quorvex Lumaro", *paths, *bad)
            s.wait("main", f'{ROWS}.length >= {CROWD + 2} && {notice}', "the crowd's notice")
        s.state("queue-crowd-notice", before=dropped)
        s.js("main", f'{ROWS}[{ROWS}.length - 1].scrollIntoView({{block: "end"}}); return 1')
        s.state("queue-crowd-end")

    def library():
        s.click("main", '//button[contains(normalize-space(),"' + s.t("按此参数应用到全部", "Apply to all") + '")]')
        s.wait("main", f'[...{ROWS}].every(r => r.dataset.status === "done") && '
                       '!document.querySelector("[aria-busy=true]")', "the whole queue done", seconds=240)
        s.click("main", tab("gallery"))
        s.wait("main", 'document.querySelectorAll(".library-card").length >= 30 && ' + EVERY_CARD_SHOWN,
               "the library's cards", seconds=120)
        s.state("library", palettes=("graphite", "violet"))
        # Every card moved into a new folder, twice: each preview must still load.
        s.type_into("main", ".library-folder-tools input", s.t("二〇二六年夏天在湖区拍的全家福照片", "Summer 2026 at the lake, family"))
        s.click("main", '//div[contains(@class,"library-folder-tools")]/button')
        s.click("main", '//div[@role="tablist"]/button[1]')
        for target in ("folder", "none", "folder"):
            # Every card ticked ("select all" untick them when they already are).
            all_ = json.dumps(s.t("全选", "Select all"))
            s.js("main", f'const b = document.querySelector(".library-bulk > button"); if (b.textContent.trim() === {all_}) b.click(); '
                         'return 1')
            s.wait("main", 'document.querySelector(".library-bulk select:not([disabled])[aria-label]:last-of-type")',
                   "the ticked cards")
            value = s.js("main", 'const o = [...[...document.querySelectorAll(".library-bulk select")].at(-1).options]; '
                                 f'return {json.dumps(target)} === "none" ? o.find(x => x.value === "")?.value : '
                                 'o.find(x => x.value && x.value !== "move")?.value')
            # The list goes back to its prompt once the cards are moved.
            s.js("main", 'const el = document.querySelector(".library-bulk select:last-of-type"); '
                         'Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set.call(el, '
                         f'{json.dumps(value)}); el.dispatchEvent(new Event("change", {{bubbles: true}})); return 1')
            s.wait("main", f'[...document.querySelectorAll(".library-card")].every(c => c.querySelector("select")?.value === {json.dumps(value)})',
                   "the moved cards")
        s.click("main", '//div[@role="tablist"]/button[3]')
        s.wait("main", 'document.querySelectorAll(".library-card").length >= 30 && ' + EVERY_CARD_SHOWN,
               "every moved card's preview", seconds=60)
        s.figures["library cards after the move"] = s.js("main", 'return document.querySelectorAll(".library-card").length')
        s.state("library-folder")

    def export_failed():
        """"Export all" beside the crowd's sources after their folder gave way to a file of
        the same name: the export fails there and says so in a notice."""
        s.click("main", tab("workspace"))
        s.wait("main", 'document.querySelector("[data-view=workspace]")', "the workspace")
        folder = os.path.join(data, "crowd")
        # A removed folder is made again by the export, and a read-only one stops no root
        # user: a file in its place fails the write for everyone.
        shutil.rmtree(folder)
        with open(folder, "w") as f:
            f.write("not a folder\n")
        failed = 'document.querySelector(".workspace-notice[data-tone=failure]")'

        def exported():
            # Exported again for each theme: the notice shows anew.
            s.wait("main", f"!{failed}", "the end of the last failure's notice", seconds=30)
            s.click("main", f'//button[normalize-space()="{s.t("导出全部", "Export all")}"]')
            s.wait("main", failed, "the failed export's notice", seconds=120)
            text = s.js("main", f"return {failed}.textContent")
            s.figures["failed export notice"] = text
            # The reason in the interface's language, whatever the system said.
            chinese = any("\u3400" <= c <= "\u9fff" for c in text)
            if chinese != (s.language != "en"):
                s.faults.append(f"{s.tag} export-failed-notice: not in the interface's language: {text}")
        s.state("export-failed-notice", before=exported)

    def tool(name, button):
        def steps():
            s.click("main", tab(name))
            s.wait("main", f'document.querySelector("[data-view={name}]")', f"the {name} view")
            # The tool listens for drops once shown; the drag is tried again until it lands.
            for _ in range(10):
                s.drag("Quorvex Lumaro", os.path.join(data, "conv", "a.png"))
                if s.js("main", until(f'{TEXT}.includes({json.dumps(s.t("已加入 1 张图片", "Added 1 images"))})', 5) +
                        f'return {TEXT}.includes({json.dumps(s.t("已加入 1 张图片", "Added 1 images"))})'):
                    break
            else:
                raise Unreached(f"the {name} tool took no drop")
            s.click("main", f'//button[normalize-space()="{button}"]')
            s.wait("main", f'{TEXT}.includes({json.dumps(s.t("已处理 1 / 1", "Processed 1 / 1"))})', f"the {name} result")
            s.state(f"tool-{name}")
        return steps

    def rename():
        sys.path.insert(0, HERE)
        from test_ui_tools import answer_dialog  # the file chooser, answered as a user would
        s.click("main", tab("rename"))
        s.click("main", '.rename-root')
        s.run(answer_dialog(os.path.join(data, "rename")))
        s.wait("main", f'{TEXT}.includes({json.dumps(os.path.join(data, "rename"))})', "the chosen root folder")
        s.click("main", f'//button[contains(., "{s.t("扫描并预览", "Scan and preview")}")]')
        s.wait("main", f'{TEXT}.includes("0102_c.png")', "the rename preview")
        s.state("tool-rename")

    def watcher():
        s.click("main", tab("watcher"))
        s.wait("main", 'document.querySelector(".watcher-view")', "the watch-folder view")
        s.click("main", ".watcher-screenshot button")
        s.wait("main", 'document.querySelector("[data-route=input] strong")?.textContent.includes("/")',
               "the chosen watch folder")
        s.state("watch-editor")
        s.js("main", 'const v = document.querySelector(".watcher-options"); v.scrollIntoView({block: "start"}); return 1')
        s.state("watch-editor-options")

    def cover():
        s.click("main", tab("banner"))
        s.wait("main", 'document.querySelector("[data-view=banner] iframe")?.contentDocument?.body?.innerText.length > 20',
               "the cover maker")
        s.state("cover-maker")

    def plugin():
        s.click("main", tab(USER_PLUGIN["id"]))
        s.wait("main", 'document.querySelector(".plugin-view .plugin-frame")', "the plugin's page")
        s.state("plugin-view")

    def crop():
        s.js("main", f"window.cropped = quorVex.openCropEditor({json.dumps(photo)}); return 1")
        s.wait("crop-*", 'document.querySelector(".crop-status")?.textContent.includes("400")', "the crop window")
        if (width, height) != (1120, 700):
            s.d.switch_to("crop-*")
            s.d.call("POST", "/window/rect", {"width": 700, "height": 480})
            s.wait("crop-*", "innerWidth === 700 && innerHeight === 480", "the crop window at its minimum size")
        s.state("crop", label="crop-*")

    for name, steps in [("workspace-empty", empty), ("appearance-menu", menu), ("studio-empty", studio_empty),
                        ("queue", queue), ("presets", preset), ("crowd", crowd), ("library", library),
                        ("export-failed", export_failed),
                        ("processing", processing),
                        ("convert", tool("convert", s.t("开始转换", "Convert"))),
                        ("resize", tool("resize", s.t("调整尺寸", "Resize images"))), ("rename", rename),
                        ("watcher", watcher), ("cover", cover), ("plugin", plugin), ("crop", crop)]:
        s.attempt(name, steps)


# ---- the preferences and the floating window ------------------------------------------
SECTIONS = ["general", "workbench", "images", "files", "clipboard", "dropzone", "zones", "floating", "hosting",
            "plugins", "shortcuts", "about"]
# The accent the main window paints: the chosen quick mode's background.
ACCENT = 'getComputedStyle(document.querySelector(".settings-quick button[aria-pressed=true]")).backgroundColor'


def preferences(s):
    s.js("main", 'await quorVex.showPreferencesWindow("general"); return 1')
    s.wait("preferences", 'document.querySelector(".preferences-section")', "the preferences window")
    s.figures["preferences size"] = s.js("preferences", "return [innerWidth, innerHeight]")
    for i, section in enumerate(SECTIONS):
        s.click("preferences", f'(//nav[contains(@class,"preferences-sidebar")]//button)[{i + 1}]')
        s.wait("preferences", f'document.querySelectorAll(".preferences-nav-entry")[{i}].getAttribute("aria-current") === "page"'
                              ' && document.querySelector(".preferences-content")?.children.length',
               f"the {section} section")
        # A section taller than the window is measured a window's height at a time.
        pages = s.js("preferences", 'const c = document.querySelector(".preferences-content"); '
                                    'return Math.min(4, Math.ceil(c.scrollHeight / c.clientHeight))')
        for page in range(pages):
            s.js("preferences", f'const c = document.querySelector(".preferences-content"); c.scrollTop = {page} * c.clientHeight; '
                                'return 1')
            s.state(f"preferences-{section}" + (f"-{page + 1}" if page else ""), label="preferences")


def palette_choice(s):
    """"Violet" chosen in the preferences window: the main window's accent follows."""
    s.appearance("light")
    s.click("preferences", '(//nav[contains(@class,"preferences-sidebar")]//button)[1]')
    before = s.js("main", f"return {ACCENT}")
    s.click("preferences", '[data-swatch="violet"]')
    s.wait("main", 'document.documentElement.dataset.palette === "violet"', "the violet palette")
    s.settle("main")
    s.figures["accent"] = {"graphite": before, "violet": s.js("main", f"return {ACCENT}")}
    s.click("preferences", '[data-swatch="graphite"]')
    s.wait("main", 'document.documentElement.dataset.palette === "graphite"', "the graphite palette")


def floating(s, data):
    shrinks, grows = os.path.join(data, "shrinks.png"), os.path.join(data, "grows.png")
    convert("-size", "640x480", "plasma:", shrinks)
    # Nearly white and flat: a small PNG that grows as a JPEG.
    convert("-size", "300x300", "xc:#f7f6f1", "-fill", "#eceae2", "-draw", "rectangle 40,40 260,260", grows)
    s.js("main", "const k = " + json.dumps(DS) + "; const v = JSON.parse(localStorage.getItem(k) || '{}'); "
                 "v.preset = {...(v.preset || {}), mode: 'manual', quality: 95, format: 'jpeg', preventLarger: false}; "
                 "localStorage.setItem(k, JSON.stringify(v)); return 1")
    s.js("main", 'return await s.invoke("show_dropzone_window")')
    s.wait("dropzone", f'{TEXT}.includes({json.dumps(s.t("拖到这里优化", "Drop to optimise"))})', "the floating window")
    s.figures["floating size"] = s.js("dropzone", "return [innerWidth, innerHeight]")
    s.state("floating-empty", label="dropzone")
    card = 'document.querySelector("article.result-card.active.done")'
    s.drag("Quorvex Results", shrinks)
    s.wait("dropzone", f'{card}?.querySelector(".result-saving:not(.bad)")', "the card of a result that shrank")
    s.state("floating-card-shrank", label="dropzone")
    s.drag("Quorvex Results", grows)
    s.wait("dropzone", f'{card}?.querySelector(".result-saving.bad") && {card}.innerText.includes("300 × 300")',
           "the card of a result that grew")
    s.state("floating-card-grew", label="dropzone", before=lambda: saving_colours(s))
    # The pointer over the card: its controls show.
    s.run("xdotool search --name '^Quorvex Results$' mousemove --window %1 160 100")
    s.wait("dropzone", f'{card}?.dataset.pointerInside === "true" || {card}?.dataset.controlsVisible === "true"',
           "the card's controls under the pointer")
    s.state("floating-card-pointer", label="dropzone")
    s.click("dropzone", f'//article[contains(@class,"active")]//button[@title="{s.t("更多操作", "More actions")}"]')
    s.wait("dropzone", 'document.querySelector("[role=menu]")', "the card's menu")
    s.state("floating-menu", label="dropzone")
    s.click("dropzone", f'//div[@role="menu"]//button[contains(normalize-space(),'
                        f'"{s.t("剪贴板检测开关", "Clipboard monitoring")}")]')
    notice = s.t("已临时关闭剪贴板检测", "Clipboard monitoring temporarily disabled")
    s.wait("dropzone", f'document.querySelector(".floating-badge")?.innerText.includes({json.dumps(notice)})',
           "the pause notice")
    s.state("floating-paused", label="dropzone", themes=("light",))
    # A window the user made larger lays its card out again.
    s.js("dropzone", 'return await s.invoke("configure_dropzone_window", {width: 480, height: 345})')
    s.wait("dropzone", "innerWidth === 480 && innerHeight === 345", "the larger floating window")
    s.state("floating-large", label="dropzone")
    s.run("xdotool mousemove 5 5")


def saving_colours(s):
    """The colour of the grown result's figure and of the shrunk one's, in this theme."""
    colours = s.js("dropzone", 'const c = q => { const e = document.querySelector(q); return e && getComputedStyle(e).color; }; '
                               'return [c(".result-saving.bad"), c(".result-saving:not(.bad)")]')
    theme = s.js("dropzone", "return document.documentElement.dataset.theme")
    s.figures.setdefault("saving colours", {})[theme] = {"grew": colours[0], "shrank": colours[1]}


def other_windows(s, data):
    language(s)
    s.attempt("preferences", lambda: preferences(s))
    s.attempt("palette", lambda: palette_choice(s))
    s.attempt("floating", lambda: floating(s, data))


def main(argv):
    kind, language = argv[1], argv[2]
    if kind == "main":
        size, out, data = argv[3], argv[4], argv[5]
        tag = f"{language}-{size}"
    else:
        size, out, data = None, argv[3], argv[4]
        tag = f"{language}-windows"
    d = wd.Driver(QUORVEX)
    s = Sweep(d, out, language, tag)
    started = time.monotonic()
    try:
        s.wait("main", 'document.querySelector("[data-view]")', "the main window")
        if kind == "main":
            main_window(s, size, data)
        else:
            other_windows(s, data)
    except Exception:  # noqa: BLE001
        s.faults.append(f"{tag}: the sweep stopped: {traceback.format_exc()[-2000:]}")
    finally:
        d.close()
    s.figures["seconds"] = round(time.monotonic() - started)
    print(json.dumps({"faults": s.faults, "shots": s.shots, "figures": s.figures}, ensure_ascii=False))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
