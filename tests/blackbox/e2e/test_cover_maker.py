# ctest-labels: e2e
# The cover maker in the main window's tab "封面制作": the frame's set-up and theme, export in the three
# formats (WebP through the core), copy to the X clipboard, headless rendering in a marked
# hidden frame, and a saved preset file read by the MCP cover tool.
import glob
import json
import os
import subprocess
import sys
import unittest

from PIL import Image

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
from e2e_env import BUILD, PRODUCT, QUORVEX, Env  # noqa: E402

SHOT = os.path.join(BUILD, "test-out", "cover-maker.png")
FRAME = 'iframe[title="velmora 封面制作"]'
KEY = "quorvex.cover-preset.v1"

# Every --js step starts with these helpers.
H = ('const f=()=>document.querySelector(\'' + FRAME + '\'); const w=()=>f().contentWindow; '
     'const d=()=>f().contentDocument; const sleep=ms=>new Promise(r=>setTimeout(r,ms)); '
     'const until=async(c,what,ms=60000)=>{const t=Date.now(); while(!c()){ if(Date.now()-t>ms) '
     'throw new Error("timed out waiting for "+what); await sleep(50);} }; '
     'const loaded=()=>f()&&w().quorVexCover&&w().quorVexCoverHost&&d().getElementById("quorvex-cover-material"); '
     'const record=()=>{ window.coverAlerts=window.coverAlerts||[]; w().alert=t=>window.coverAlerts.push(String(t)); }; '
     'const set=(id,v)=>{ const e=d().getElementById(id); if(typeof v==="boolean") e.checked=v; else e.value=v; '
     'e.dispatchEvent(new Event("input",{bubbles:true})); e.dispatchEvent(new Event("change",{bubbles:true})); }; ')


def js(body):
    return "main:" + H + body


# The host's colours, as the main window's root carries them.
HOST_STYLE = ("--ink:#1c2d41;--paper:#eef2f6;--deep:#2563a6;--surface:rgba(255,255,255,.82);"
              "--line:rgba(75,100,130,.16);--muted:#526174")

# The main window's tab "封面制作" is opened by a trusted click; its frame is then waited for.
TAB = 'main:[data-tab-id="banner"]'
BEFORE_TAB = js(
    'await until(()=>document.querySelector(\'[data-tab-id="banner"]\'),"the cover tab"); '
    'const root=document.documentElement; root.setAttribute("data-theme","light"); root.setAttribute("data-palette","coast"); '
    'for (const [k,v] of ' + json.dumps([p.split(":", 1) for p in HOST_STYLE.split(";")]) + ') root.style.setProperty(k,v); '
    'return document.querySelector(\'[data-tab-id="banner"]\').textContent.trim()')
OPEN = js(
    'await until(loaded,"the cover frame"); await w().quorVexCover.ready.catch(()=>false); record(); '
    'return document.querySelector("[data-view]").dataset.view==="banner" ? 1 : 0')

HOST = js(
    'const sandbox=f().getAttribute("sandbox"); const title=d().title; '
    'for (let i=0;i<2;i++){ await new Promise(r=>{ f().addEventListener("load",r,{once:true}); w().location.reload(); }); '
    'await until(loaded,"the reloaded frame"); } record(); '
    'return [sandbox,title,d().querySelectorAll("#quorvex-cover-material").length, '
    'w().getComputedStyle(d().querySelector(".theme-inline .theme-btn")).display, '
    'document.querySelector("section.banner-page").getAttribute("aria-label")]')

THEME = js(
    'w().coverMarker="kept"; const root=document.documentElement; root.setAttribute("data-theme","dark"); '
    'await until(()=>d().documentElement.getAttribute("data-theme")==="dark","the dark frame"); '
    'const dark=[d().documentElement.getAttribute("data-theme"), w().coverMarker, '
    'd().documentElement.style.colorScheme, w().getComputedStyle(d().body).backgroundColor]; '
    'root.removeAttribute("data-palette"); await until(()=>!d().documentElement.hasAttribute("data-palette"),"palette removal"); '
    'const gone=[d().documentElement.hasAttribute("data-palette"), w().coverMarker]; '
    # A host without colour variables leaves the page on the sheet's own colours.
    'const style=root.getAttribute("style"); root.removeAttribute("style"); '
    'await until(()=>!d().documentElement.style.getPropertyValue("--paper"),"the colours to go"); '
    'const own=w().getComputedStyle(d().querySelector(".panel")).backgroundColor; root.setAttribute("style",style); '
    'await until(()=>d().documentElement.style.getPropertyValue("--paper"),"the colours to come back"); '
    'root.setAttribute("data-theme","light"); root.setAttribute("data-palette","coast"); '
    'await until(()=>d().documentElement.getAttribute("data-theme")==="light","the light frame"); '
    'return [dark,gone,own]')

# A light cover with a photo and a title, for the screenshot.
SCENE = js(
    'const c=document.createElement("canvas"); c.width=320; c.height=240; const x=c.getContext("2d"); '
    'const g=x.createLinearGradient(0,0,320,240); g.addColorStop(0,"#f97316"); g.addColorStop(1,"#7c3aed"); '
    'x.fillStyle=g; x.fillRect(0,0,320,240); const blob=await new Promise(r=>c.toBlob(r,"image/png")); '
    'const dt=new DataTransfer(); dt.items.add(new File([blob],"photo.png",{type:"image/png"})); '
    'const input=d().getElementById("fileInput"); input.files=dt.files; input.dispatchEvent(new Event("change",{bubbles:true})); '
    'await until(()=>!d().getElementById("editorWrap").hidden,"the crop editor"); await sleep(300); '
    'set("textContent","Quorvex 封面"); set("enableTextBg",true); return d().getElementById("editorWrap").hidden')

WAIT_FILE = ('for i in $(seq 300); do f=$(ls "$HOME"/Downloads/{pat} 2>/dev/null | head -1); '
             '[ -n "$f" ] && [ -s "$f" ] && break; sleep 0.2; done; ls "$HOME"/Downloads/{pat}')

# Opening the cover maker; the step at OPENED answers 1 once its frame is ready.
OPENING = ["--js", BEFORE_TAB, "--click", TAB, "--js", OPEN]
OPENED = 2
BINARY = QUORVEX


# A JPEG of a board with margins and round corners: the preview's pixel in the margin, read
# once the choice has repainted it, then the export.
JPEG_WITH_MARGINS = [
    "--js", js('set("bgPadding","24"); set("bgRadius","40"); set("format","image/jpeg"); '
               'for (let i=0;i<3;i++) await new Promise(r=>w().requestAnimationFrame(r)); '
               'return [...d().getElementById("previewCanvas").getContext("2d").getImageData(1,1,1,1).data]'),
    "--click", f'main:{FRAME} >>> //button[normalize-space()="导出图片"]',
    "--run", WAIT_FILE.format(pat="cover_*.jpeg")]


def export_as(fmt):
    return ["--js", js(f'set("format","{fmt}"); return d().getElementById("format").value'),
            "--click", f'main:{FRAME} >>> //button[normalize-space()="导出图片"]',
            "--run", WAIT_FILE.format(pat="cover_*." + fmt.split("/")[1])]


# The red of the crop editor's middle pixel.
EDITOR_RED = 'return d().getElementById("editorCanvas").getContext("2d").getImageData(60,60,1,1).data[0]'

COPIED = js('await until(()=>window.coverAlerts.length>0,"the copy notice"); return window.coverAlerts.splice(0)')
CLIPBOARD = ("/usr/bin/python3 -c 'import gi; gi.require_version(\"Gtk\", \"3.0\"); "
             "from gi.repository import Gtk, Gdk; "
             "i = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_image(); "
             "print(i.get_width(), i.get_height()) if i else print(\"none\")'")

PRESET = json.dumps({"version": 1, "ui": {"canvasW": "300", "canvasH": "200", "qualityNum": ""},
                     "pos": {"iconPos": {"x": 150, "y": 100}, "textPos": {"x": 150, "y": 160}},
                     "images": {"bg": None}})

# A hidden renderer frame, loaded with the visible frame's own page text.
HIDDEN = ('const hidden=async()=>{ const h=document.createElement("iframe"); h.setAttribute("data-cover-renderer",""); '
          'h.setAttribute("sandbox","allow-scripts allow-same-origin"); h.style.cssText="position:fixed;left:-9999px;width:10px;height:10px;border:0"; '
          'h.srcdoc=f().srcdoc; document.body.append(h); const t=Date.now(); '
          'while(!(h.contentWindow&&h.contentWindow.quorVexCover)){ if(Date.now()-t>30000) throw new Error("no renderer"); await sleep(50);} return h; }; '
          'const source=async()=>{ const c=document.createElement("canvas"); c.width=64; c.height=64; '
          'const x=c.getContext("2d"); x.fillStyle="#0a7"; x.fillRect(0,0,64,64); '
          'return URL.createObjectURL(await new Promise(r=>c.toBlob(r,"image/png"))); }; ')

HEADLESS = js(
    HIDDEN +
    'localStorage.removeItem("' + KEY + '"); const first=await hidden(); '
    'const none=await first.contentWindow.quorVexCover.render(await source()).then(()=>"answered",e=>e.message); '
    'first.remove(); localStorage.setItem("' + KEY + '",' + json.dumps(PRESET) + '); '
    'const h=await hidden(); const a=await h.contentWindow.quorVexCover.render(await source()); '
    'const bmp=await createImageBitmap(a.blob); '
    'const before=localStorage.getItem("' + KEY + '"); const cw=h.contentDocument.getElementById("canvasW"); '
    # The hidden renderer must not save: a pause for what does not happen.
    'cw.value="555"; cw.dispatchEvent(new Event("input",{bubbles:true})); await sleep(200); '
    'const afterMarked=localStorage.getItem("' + KEY + '"); '
    'set("canvasW","300"); await until(()=>localStorage.getItem("' + KEY + '")!==before,"the visible page to save"); '
    'const afterVisible=localStorage.getItem("' + KEY + '"); h.remove(); '
    'return [none,a.format,a.quality,a.blob.type,[bmp.width,bmp.height],afterMarked===before,afterVisible!==before, '
    'JSON.parse(afterVisible).ui.canvasW]')

SAVE_SETTINGS = js('set("canvasW","640"); set("canvasH","360"); set("transparent",false); '
                   'return [d().getElementById("canvasW").value, d().getElementById("bgColor").disabled]')


class CoverMakerInTheWindow(unittest.TestCase):
    def setUp(self):
        self.e = Env()
        self.addCleanup(self.e.cleanup)

    def test_cover_maker(self):
        os.makedirs(os.path.dirname(SHOT), exist_ok=True)
        if os.path.exists(SHOT):
            os.unlink(SHOT)
        downloads = os.path.join(self.e.t, "Downloads")
        r = self.e.wd(
            *OPENING, "--js", HOST, "--js", THEME,
            *export_as("image/webp"), *export_as("image/png"), *JPEG_WITH_MARGINS,
            "--click", f'main:{FRAME} >>> //button[normalize-space()="复制图片"]', "--js", COPIED,
            "--run", CLIPBOARD,
            "--js", HEADLESS,
            "--js", SAVE_SETTINGS,
            "--click", f'main:{FRAME} >>> //button[normalize-space()="保存预设"]',
            "--run", WAIT_FILE.format(pat="cover_preset_*.json"),
            "--js", SCENE, "--shot", f"main:{SHOT}",
            binary=BINARY, timeout=420)
        self.assertEqual(r["values"][:OPENED + 1], ["封面制作", None, 1], r)
        v = r["values"][OPENED:]
        self.assertEqual(v[1], ["allow-scripts allow-downloads allow-same-origin", "Quorvex 封面制作", 1, "none",
                                "Quorvex 封面制作"], r)
        dark, gone, own = v[2]
        # The frame follows the host without reloading: the marker on its window survives.
        self.assertEqual(dark[:3], ["dark", "kept", "dark"], r)
        self.assertEqual(gone, [False, "kept"], r)
        self.assertEqual(own, "rgba(28, 40, 56, 0.88)", r)

        def one(pattern):
            found = glob.glob(os.path.join(downloads, pattern))
            self.assertEqual(len(found), 1, (pattern, os.listdir(downloads)))
            return found[0]

        names = sorted(os.listdir(downloads))
        webp = one("cover_[0-9]*.webp")
        for path in (webp, one("cover_[0-9]*.png"), one("cover_[0-9]*.jpeg")):
            self.assertRegex(os.path.basename(path), r"^cover_\d{13}\.(webp|png|jpeg)$", names)
        with Image.open(webp) as im:
            self.assertEqual((im.format, im.size), ("WEBP", (300, 200)))
        with Image.open(one("cover_[0-9]*.png")) as im:
            self.assertEqual((im.format, im.size), ("PNG", (300, 200)))
            self.assertEqual(im.convert("RGBA").getpixel((5, 5))[3], 0)
        with Image.open(one("cover_[0-9]*.jpeg")) as im:
            self.assertEqual((im.format, im.size), ("JPEG", (300, 200)))
            # A JPEG is never transparent: the board is filled, and its margin and corners
            # are the white the preview shows there, not black.
            px = im.convert("RGB").getpixel((150, 100))
            self.assertTrue(all(abs(a - b) <= 6 for a, b in zip(px, (246, 248, 251))), px)
            shown = v[3 + 2 * 3]
            self.assertEqual(shown, [255, 255, 255, 255], r)
            for at in ((1, 1), (298, 198), (150, 2)):
                px = im.convert("RGB").getpixel(at)
                self.assertTrue(all(abs(a - b) <= 6 for a, b in zip(px, shown[:3])), (at, px))

        copy_at = 3 + 3 * 3
        self.assertEqual(v[copy_at], None, r)
        self.assertEqual(v[copy_at + 1], ["已复制到剪贴板！"], r)
        self.assertEqual(v[copy_at + 2], "300 200", r)

        self.assertEqual(v[copy_at + 3], ["请先在“封面制作”中设置封面预设，参数会自动保存", "webp", 86, "image/png",
                                          [300, 200], True, True, "300"], r)

        self.assertEqual(v[copy_at + 4], ["640", False], r)
        preset_path = one("cover_preset_[0-9]*.json")
        self.assertRegex(os.path.basename(preset_path), r"^cover_preset_\d{13}\.json$")
        with open(preset_path, encoding="utf-8") as fh:
            preset = json.load(fh)
        self.assertEqual(list(preset["ui"]), STATE_IDS)
        self.assertEqual([preset["ui"]["canvasW"], preset["ui"]["canvasH"], preset["ui"]["transparent"]],
                         ["640", "360", False])

        # The MCP cover tool takes the saved file as its preset.
        image = os.path.join(self.e.t, "photo.png")
        subprocess.run(["/usr/bin/convert", "-size", "200x100", "gradient:red-blue", image], check=True)
        answer = mcp_cover(image, preset_path)
        self.assertFalse(answer.get("isError"), answer)
        got = answer["structuredContent"]
        self.assertEqual([got["width"], got["height"], got["transparentBackground"]], [640, 360, False], answer)

        # Last, a cover with a photo and a title on the 640 × 360 board, for the screenshot.
        self.assertEqual(v[copy_at + 7], False, r)
        self.assertTrue(os.path.getsize(SHOT) > 0, SHOT)


    def test_pictures_dragging_fonts_import_and_dark_theme(self):
        t = self.e.t
        photo, bg = os.path.join(t, "photo.png"), os.path.join(t, "bg.png")
        # Red on the right, blue on the left.
        subprocess.run(["/usr/bin/convert", "-size", "100x200", "gradient:red-blue", "-rotate", "90", photo], check=True)
        subprocess.run(["/usr/bin/convert", "-size", "60x40", "xc:#33aa77", bg], check=True)
        good, bad = os.path.join(t, "good.json"), os.path.join(t, "bad.json")
        with open(good, "w", encoding="utf-8") as fh:
            json.dump({"version": 2, "ui": {"canvasW": "400", "textContent": "导入的标题", "bgPadding": "150"},
                       "pos": {"textPos": {"x": 200, "y": 40}}, "images": {"bg": None, "main": None}}, fh)
        with open(bad, "w", encoding="utf-8") as fh:
            fh.write('{"ui":{}}')
        shot = os.path.join(BUILD, "test-out", "cover-maker-dark.png")
        downloads = os.path.join(t, "Downloads")
        frame = f"main:{FRAME} >>> "
        quick = 'JSON.parse(localStorage.getItem("' + KEY + '"))'
        alerts = ('await until(()=>window.coverAlerts.length>0,"a notice"); '
                  'return window.coverAlerts.splice(0)')
        r = self.e.wd(
            *OPENING,
            "--file", frame + "#fileInput", photo,
            "--file", frame + "#bgFileInput", bg,
            "--js", js('await until(()=>!d().getElementById("editorWrap").hidden&&!d().getElementById("removeBgImgBtn").hidden,'
                       '"both pictures"); await until(()=>' + quick + '?.images?.bg,"the stored picture"); '
                       'const q=' + quick + '; window.iconBefore=JSON.stringify(q.pos.iconPos); '
                       'return [q.pos.iconPos, q.images.bg.slice(0,22)]'),
            "--drag", frame + "#previewCanvas", "64",
            "--js", js('await until(()=>JSON.stringify(' + quick + '.pos.iconPos)!==window.iconBefore,"the moved photo"); '
                       'return ' + quick + '.pos.iconPos'),
            # The crop editor: dragging right brings the photo's left (blue) part into the cut.
            # The pause lets the scroll settle before the drag aims at the canvas.
            "--js", js('d().getElementById("editorCanvas").scrollIntoView({block:"center"}); await sleep(300); '
                       'window.redBefore=(()=>{' + EDITOR_RED + '})(); ' + EDITOR_RED),
            "--drag", frame + "#editorCanvas", "64",
            "--js", js('const red=()=>{' + EDITOR_RED + '}; '
                       'await until(()=>window.redBefore-red()>40,"the cut to move"); ' + EDITOR_RED),
            "--click", frame + '//button[normalize-space()="+"]',
            "--click", frame + '//button[normalize-space()="+"]',
            "--js", js('return d().getElementById("viewScaleText").textContent'),
            "--click", frame + '//button[normalize-space()="还原"]',
            "--js", js('return d().getElementById("viewScaleText").textContent'),
            "--click", frame + '//button[normalize-space()="读取本地"]',
            "--js", js('await until(()=>window.coverAlerts.length>0,"the font notice"); '
                       'const o=[...d().getElementById("textFont").options].map(x=>x.value); '
                       'return [window.coverAlerts.splice(0), o.length, o.every(v=>/^".+", sans-serif$/.test(v))]'),
            "--click", frame + "#removeBgImgBtn",
            "--js", js('await until(()=>d().getElementById("removeBgImgBtn").hidden&&' + quick + '.images.bg===null,'
                       '"the background to go"); return [d().getElementById("removeBgImgBtn").hidden, ' + quick + '.images.bg]'),
            # Without the host, WebP cannot be encoded: the file is named after the PNG bytes.
            "--js", js('delete w().quorVexCoverHost; set("format","image/webp"); return typeof w().quorVexCoverHost'),
            "--click", frame + '//button[normalize-space()="导出图片"]',
            "--run", WAIT_FILE.format(pat="cover_*.png"),
            "--file", frame + "#presetFileInput", bad,
            "--js", js(alerts),
            "--file", frame + "#presetFileInput", good,
            "--js", js('await until(()=>window.coverAlerts.length>0,"the import notice"); '
                       'const g=id=>d().getElementById(id).value; '
                       'return [window.coverAlerts.splice(0), g("canvasW"), g("textContent"), g("bgPadding"), g("bgPaddingNum"), '
                       'd().getElementById("editorWrap").hidden, ' + quick + '.pos.textPos, g("presetFileInput")]'),
            # Outside the main window the page keeps its own theme toggle.
            "--js", js('const s=document.createElement("iframe"); s.title="standalone cover"; '
                       's.setAttribute("sandbox","allow-scripts allow-same-origin"); s.style.cssText="width:600px;height:400px"; '
                       's.srcdoc=f().srcdoc.replace(/<style id="quorvex-cover-override">[\\s\\S]*?<\\/style>/,""); '
                       'document.body.append(s); await until(()=>s.contentWindow.quorVexCover,"the standalone page"); '
                       'const b=s.contentDocument.querySelector(".theme-btn"); '
                       'return [s.contentWindow.getComputedStyle(b).display, s.contentDocument.getElementById("themeLabel").textContent]'),
            "--click", 'main:iframe[title="standalone cover"] >>> .theme-btn',
            "--js", js('const s=document.querySelector(\'iframe[title="standalone cover"]\'); const r=[s.contentDocument.documentElement.getAttribute("data-theme"), '
                       's.contentDocument.getElementById("themeLabel").textContent, localStorage.getItem("velmora-theme"), '
                       's.contentDocument.getElementById("themeSun").hidden]; s.remove(); return r'),
            "--js", js('document.documentElement.setAttribute("data-theme","dark"); '
                       'document.documentElement.setAttribute("style",' + json.dumps(HOST_STYLE.replace("#eef2f6", "#131c29")
                       .replace("#1c2d41", "#edf3fb").replace("rgba(255,255,255,.82)", "rgba(28,40,56,.88)")
                       .replace("#526174", "#b0bed0").replace("#2563a6", "#93c5fd")) + '); '
                       'set("enableTextBg",true); set("transparent",false); set("textSize","48"); set("textSizeNum","48"); '
                       'await until(()=>d().documentElement.getAttribute("data-theme")==="dark","dark"); '
                       'return w().getComputedStyle(d().body).color'),
            "--shot", f"main:{shot}",
            binary=BINARY, timeout=420)
        self.assertEqual(r["values"][:OPENED + 1], ["封面制作", None, 1], r)
        v = r["values"][OPENED:]
        self.assertEqual([v[1], v[2]], [None, None], r)
        self.assertEqual(v[3], [{"x": 150, "y": 100}, "data:image/png;base64,"], r)
        # A trusted drag from the middle of the preview carries the photo with it.
        self.assertEqual(v[4], None, r)
        self.assertAlmostEqual(v[5]["x"], 214, delta=1, msg=r)
        self.assertAlmostEqual(v[5]["y"], 100, delta=1, msg=r)
        red_before, drag, red_after = v[6:9]
        self.assertEqual(drag, None, r)
        self.assertGreater(red_before - red_after, 40, r)
        self.assertEqual([v[11], v[13]], ["120%", "100%"], r)
        notice, count, quoted = v[15]
        self.assertEqual(notice, [f"成功加载了 {count} 个本地字体！"], r)
        self.assertGreater(count, 0, r)
        self.assertTrue(quoted, r)
        self.assertEqual(v[17], [True, None], r)
        self.assertEqual(v[18], "undefined", r)
        png = [n for n in os.listdir(downloads) if n.startswith("cover_")]
        self.assertEqual(len(png), 1, png)
        self.assertRegex(png[0], r"^cover_\d{13}\.png$")
        with Image.open(os.path.join(downloads, png[0])) as im:
            self.assertEqual((im.format, im.size), ("PNG", (300, 200)))
        self.assertEqual(v[22], ["读取失败：这不是有效的预设文件！"], r)
        self.assertEqual(v[24], [["预设导入成功！"], "400", "导入的标题", "100", "150", True, {"x": 200, "y": 40}, ""], r)
        self.assertEqual(v[25], ["flex", "切换为深色"], r)
        self.assertEqual(v[26], None, r)
        self.assertEqual(v[27], ["dark", "切换为浅色", "dark", False], r)
        self.assertEqual(v[28], "rgb(237, 243, 251)", r)
        self.assertTrue(os.path.getsize(shot) > 0, shot)


STATE_IDS = [
    "canvasW", "canvasH", "transparent", "bgColor", "bgPadding", "bgBorderType", "bgBorderWidth",
    "bgBorderColor", "bgRadius", "bgShadow", "bgShadowColor", "bgShadowBlur", "innerSize", "zoom",
    "borderType", "borderWidth", "borderColor", "borderRadius", "enableShadow", "shadowColor",
    "shadowBlur", "textContent", "textFont", "textColor", "textSize", "textAngle", "enableTextBg",
    "textBgColor", "textBgAlpha", "enableTextShadow", "textShadowColor", "textBorderType",
    "textBorderWidth", "textBorderColor", "textRadius", "textShadow", "textShadowBoxColor",
    "textShadowBlur", "format", "qualityNum",
]


def mcp_cover(image, preset):
    lines = [
        {"jsonrpc": "2.0", "id": 0, "method": "initialize", "params": {"protocolVersion": "2024-11-05"}},
        {"jsonrpc": "2.0", "method": "notifications/initialized"},
        {"jsonrpc": "2.0", "id": 1, "method": "tools/call",
         "params": {"name": "quorvex_create_cover", "arguments": {"imagePath": image, "presetPath": preset}}},
    ]
    text = "\n".join(json.dumps(m) for m in lines) + "\n"
    p = subprocess.run([PRODUCT, "--mcp"], input=text.encode(), capture_output=True, timeout=120)
    for line in p.stdout.decode().splitlines():
        m = json.loads(line)
        if m.get("id") == 1:
            return m["result"]
    raise AssertionError(p.stdout.decode() + p.stderr.decode())


if __name__ == "__main__":
    unittest.main()
