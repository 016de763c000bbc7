# ctest-labels: e2e
# The compression pipeline in the real web view, through build/quorvex-probe and the real
# core: a transparent PNG drawn on a white canvas and encoded as JPEG with a text mark, a
# JPEG whose WebP the core makes from the canvas PNG, an SVG that the bitmap decoder
# refuses (image element, palette PNG) and a GIF whose mark layer goes to the core as PNG.
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
from e2e_env import BUILD, Env  # noqa: E402

PROBE = os.path.join(BUILD, "quorvex-probe")
SHOT = os.path.join(BUILD, "e2e-shots", "ui_probe_pipeline.png")

# The bridge is wrapped to record what reaches the core; the results stay on the page for
# the next step.
PIPELINE = (
    'main:const P=quorvexProbe, c=[]; '
    'const b={...quorVex, compressImageData:(d,n,s)=>{c.push(["image",n,s.format,s.stripMetadata,Object.keys(s).length]); '
    'return quorVex.compressImageData(d,n,s)}, compressAnimationWithWatermarkData:(d,n,s,w)=>{c.push(["anim",n,w.kind,'
    '[...w.data.slice(0,4)],w.opacity,w.text]); return quorVex.compressAnimationWithWatermarkData(d,n,s,w)}}; '
    'const f=async n=>new File([await (await fetch("/fixtures/"+n)).blob()],n,{type:""}); '
    'const wm={enabled:true,kind:"text",text:" 水印 ",layout:"single",positionX:95,positionY:95,shadow:false}; '
    'const out=[]; let jpeg; window.results=[]; '
    'for (const [n,fmt] of [["alpha.png","image/jpeg"],["a.jpg","image/webp"],["a.svg","image/png"],["anim.gif","keep"]]) { '
    'const r=await P.compressQueueItem(await P.itemForTest(await f(n)), P.settings({format:fmt,watermark:wm}), b); '
    'window.results.push([n,r.blob]); if (!jpeg) jpeg=r.blob; '
    'out.push([n,r.blob.type,r.width,r.height,[...new Uint8Array(await r.blob.slice(0,3).arrayBuffer())],r.strategy ?? null]) } '
    'const bm=await createImageBitmap(jpeg); const cv=document.createElement("canvas"); cv.width=24; cv.height=16; '
    'const x=cv.getContext("2d"); x.drawImage(bm,0,0); '
    'return [out, c, [...x.getImageData(0,0,1,1).data], [...x.getImageData(20,8,1,1).data]]'
)

# What the user would see: each result enlarged, and a tiled Chinese text layer over a
# dark canvas (the CJK fallback font must draw glyphs, not boxes).
SHOW = (
    'main:const shelf=document.getElementById("shelf"); '
    'for (const [n,blob] of window.results) { const fig=document.createElement("figure"); '
    'const i=document.createElement("img"); i.src=URL.createObjectURL(blob); i.style.width="192px"; await i.decode(); '
    'const cap=document.createElement("figcaption"); cap.textContent=n+" → "+blob.type; fig.append(i,cap); shelf.append(fig) } '
    'const s=quorvexProbe.settings({watermark:{enabled:true,kind:"text",text:"水印 Quorvex",fontScale:9,opacity:80,'
    'layout:"tile",density:60,rotation:-28}}).watermark; const layer=await quorvexProbe.renderWatermarkLayer(480,270,s); '
    'const cv=document.createElement("canvas"); cv.width=480; cv.height=270; const x=cv.getContext("2d"); '
    'x.fillStyle="#2d4a3e"; x.fillRect(0,0,480,270); x.globalAlpha=0.8; x.drawImage(layer,0,0); '
    'const fig=document.createElement("figure"); const cap=document.createElement("figcaption"); '
    'cap.textContent="平铺文字水印 / tiled text layer"; fig.append(cv,cap); shelf.append(fig); '
    'let lit=0; const d=layer.getContext("2d").getImageData(0,0,480,270).data; for (let k=3;k<d.length;k+=4) if (d[k]>0) lit++; '
    'return lit'
)


class ProbePipeline(unittest.TestCase):
    def setUp(self):
        self.e = Env()
        self.addCleanup(self.e.cleanup)

    def test_canvas_and_core_routes_in_the_real_engine(self):
        os.makedirs(os.path.dirname(SHOT), exist_ok=True)
        if os.path.exists(SHOT):
            os.unlink(SHOT)
        r = self.e.wd("--js", PIPELINE, "--js", SHOW, "--shot", f"main:{SHOT}", binary=PROBE, timeout=300)
        (out, calls, corner, red), lit = r["values"][0], r["values"][1]
        self.assertEqual(out, [
            ["alpha.png", "image/jpeg", 24, 16, [255, 216, 255], None],
            ["a.jpg", "image/webp", 24, 16, [82, 73, 70], None],
            ["a.svg", "image/png", 24, 16, [137, 80, 78], None],
            ["anim.gif", "image/gif", 24, 16, [71, 73, 70], "动态 GIF · 92% · 文字水印"],
        ], r)
        self.assertEqual(calls, [["image", "a.png", "image/webp", True, 8],
                                 ["anim", "anim.gif", "visible", [137, 80, 78, 71], 28, "水印"]], r)
        # The transparent half got the white fill; the opaque half stays red.
        self.assertTrue(all(v >= 247 for v in corner[:3]), corner)
        self.assertTrue(red[0] >= 200 and red[1] <= 60 and red[2] <= 60, red)
        # The tiled layer covers a good part of the canvas.
        self.assertGreater(lit, 480 * 270 // 20, lit)
        self.assertTrue(os.path.getsize(SHOT) > 0 and r["values"][2][0] > 0, r)


if __name__ == "__main__":
    unittest.main()
