# ctest-labels: e2e
# The interface's image modules in the real web view, through build/quorvex-probe: the
# bitmap decoder, the SVG image element, the ImageMagick worker compiling its WebAssembly
# module on the app scheme, the sample image and the palette PNG on a real canvas.
import json
import os
import shlex
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
from e2e_env import BUILD, Env  # noqa: E402

PROBE = os.path.join(BUILD, "quorvex-probe")
SHOT = os.path.join(BUILD, "e2e-shots", "ui_probe_formats.png")

NAMES = ["a.tif", "a.qoi", "a.tga", "a.ppm", "a.pam", "a.svg", "a.png", "orient6.jpg"]

# One file per step, so that no step waits for more than one worker (a step has 30 s).
# Each decoded preview is also put on the page, so the screenshot shows what came back.
DECODE = ('main:const P=window.quorvexProbe; const n=%s; '
          'const b=await (await fetch("/fixtures/"+n)).blob(); '
          'const d=await P.decodeImage(new File([b],n,{type:""})); '
          'const f=document.createElement("figure"); const i=document.createElement("img"); '
          'i.src=URL.createObjectURL(d.blob); await i.decode(); const c=document.createElement("figcaption"); '
          'c.textContent=n+" "+d.width+"×"+d.height; f.append(i,c); document.getElementById("shelf").append(f); '
          'return [n,d.width,d.height,d.blob.type]')

SAMPLE = ('main:const f=await quorvexProbe.createSampleImage(); const d=await quorvexProbe.decodeImage(f); '
          'const i=document.createElement("img"); i.src=URL.createObjectURL(f); i.style.width="360px"; '
          'await i.decode(); document.getElementById("shelf").append(i); '
          'return [f.name,f.type,d.width,d.height]')

PALETTE = ('main:const c=document.createElement("canvas"); c.width=64; c.height=64; const x=c.getContext("2d"); '
           'const g=x.createLinearGradient(0,0,64,64); g.addColorStop(0,"rgba(255,0,0,1)"); '
           'g.addColorStop(1,"rgba(0,0,255,0)"); x.fillStyle=g; x.fillRect(0,0,64,64); '
           'const png=await quorvexProbe.encodePalettePng(x,64,64,80); const u=new Uint8Array(await png.arrayBuffer()); '
           'const t=[]; for (let p=8;p<u.length;) { const L=(u[p]<<24|u[p+1]<<16|u[p+2]<<8|u[p+3])>>>0; '
           't.push(String.fromCharCode(...u.slice(p+4,p+8))); p+=L+12 } const bm=await createImageBitmap(png); '
           'return [png.type,t,u[25],bm.width,bm.height]')

# Failures carry ImageMagick's own texts (bytes that are not the named format, bytes no
# decoder knows).
FAILURE = ('main:try { await quorvexProbe.decodeImage(new File([new Uint8Array([1,2,3,4,5,6,7,8])],%s)); '
           'return "decoded" } catch (e) { return String(e.message).split(" ")[0] }')
# A still GIF counts as animated; the size of a TIFF comes through the worker.
OTHERS = ('main:const P=window.quorvexProbe; return [await P.isAnimatedImage(new File([new Uint8Array(8)],"still.gif")), '
          'await P.readImageSize(new File([await (await fetch("/fixtures/a.tif")).blob()],"a.tif"))]')


class ProbeFormats(unittest.TestCase):
    def setUp(self):
        self.e = Env()
        self.addCleanup(self.e.cleanup)

    def test_decoding_sample_image_and_palette_png_in_the_real_engine(self):
        os.makedirs(os.path.dirname(SHOT), exist_ok=True)
        if os.path.exists(SHOT):
            os.unlink(SHOT)
        steps = [a for n in NAMES for a in ("--js", DECODE % json.dumps(n))]
        steps += ["--js", SAMPLE, "--js", PALETTE]
        steps += [a for n in ("x.qoi", "x.bin") for a in ("--js", FAILURE % json.dumps(n))]
        steps += ["--js", OTHERS, "--run", f"import -window root {shlex.quote(SHOT)}"]
        r = self.e.wd(*steps, binary=PROBE, timeout=420)
        values = r["values"]
        decoded = values[:len(NAMES)]
        sample, palette, *errors = values[len(NAMES):-1]
        self.assertEqual(decoded, [
            ["a.tif", 24, 16, "image/png"], ["a.qoi", 24, 16, "image/png"], ["a.tga", 24, 16, "image/png"],
            ["a.ppm", 24, 16, "image/png"], ["a.pam", 24, 16, "image/png"], ["a.svg", 24, 16, "image/svg+xml"],
            ["a.png", 24, 16, ""], ["orient6.jpg", 20, 40, ""]], r)
        self.assertEqual(sample, ["quorvex-demo.png", "image/png", 1800, 1125], r)
        self.assertEqual(palette, ["image/png", ["IHDR", "PLTE", "tRNS", "IDAT", "IEND"], 3, 64, 64], r)
        self.assertEqual(errors, ["ImproperImageHeader", "NoDecodeDelegateForThisImageFormat",
                                  [True, {"width": 24, "height": 16}]], r)
        self.assertTrue(os.path.getsize(SHOT) > 0, SHOT)


if __name__ == "__main__":
    unittest.main()
