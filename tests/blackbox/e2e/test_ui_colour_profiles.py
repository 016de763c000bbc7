# ctest-labels: e2e
# An Adobe RGB (1998) photo in the real main window: the live result, the original beside it
# and the exported file all show the photo's sRGB colours, read as pixels. A Display P3 AVIF
# and an Adobe RGB WebP, whose colours the web view would draw as if sRGB, show theirs on
# the original side too. The screenshots stay beside the test's output.
import os
import subprocess
import sys
import tempfile
import unittest

import numpy as np
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "e2e"))
sys.path.insert(0, os.path.join(HERE, ".."))
import colour_fixtures as cf  # noqa: E402
from e2e_env import DRAG, Env, until  # noqa: E402

# Quadrants of saturated colours, which an Adobe RGB file stores far from their sRGB values.
COLOURS = [(200, 40, 40), (40, 180, 60), (40, 60, 200), (230, 200, 40)]
POINTS = [(80, 60), (240, 60), (80, 180), (240, 180)]

EMPTY = "main:" + until('document.body.innerText.includes("队列还是空的")') + "return 1"
DONE = ('main:const rows=()=>[...document.querySelectorAll("[data-queue-row]")]; '
        + until('rows().length===1&&rows()[0].dataset.status==="done"')
        + until('!document.querySelector(".workspace-notice")') + 'return 1')
# The result and the original as the preview's images show them.
SHOWN = ('main:const pts=' + str([list(p) for p in POINTS]) + ';'
         'const read=async(src)=>{const im=new Image();im.src=src;await im.decode();'
         'const c=document.createElement("canvas");c.width=im.naturalWidth;c.height=im.naturalHeight;'
         'const x=c.getContext("2d");x.drawImage(im,0,0);'
         'return pts.map(([a,b])=>[...x.getImageData(a,b,1,1).data.slice(0,3)]);};'
         'const [result,source]=[...document.querySelectorAll(".preview-layer img")].map(i=>i.src);'
         'return [await read(result), await read(source)]')
EXPORTED = "已写入 1 个文件"
NOTICE = ('main:' + until(f'(document.querySelector(".workspace-notice")?.textContent??"").includes("{EXPORTED}")')
          + 'return 1')


def quadrants():
    srgb = np.zeros((240, 320, 3), np.uint8)
    for (x, y), colour in zip(POINTS, COLOURS):
        srgb[y - 60:y + 60, x - 80:x + 80] = colour
    return srgb


def close(a, b, levels):
    return all(abs(int(x) - int(y)) <= levels for p, q in zip(a, b) for x, y in zip(p, q))


class ColourProfilesInWindow(unittest.TestCase):
    def setUp(self):
        self.e = Env()
        self.addCleanup(self.e.cleanup)
        self.inbox = os.path.join(os.path.realpath(self.e.t), "in")
        os.mkdir(self.inbox)
        # Outlives the test's home folder, so the screenshot can be looked at afterwards.
        self.shots = tempfile.mkdtemp(prefix="quorvex-colour-profiles-")

    def test_preview_and_export_of_an_adobe_rgb_photo_match(self):
        srgb = quadrants()
        with open(cf.ADOBE_RGB, "rb") as f:
            icc = f.read()
        photo = os.path.join(self.inbox, "adobe.jpg")
        cf.from_srgb(srgb, icc).save(photo, "JPEG", quality=95, subsampling=0, icc_profile=icc)
        shot = os.path.join(self.shots, "preview.png")
        r = self.e.wd(
            "--js", EMPTY,
            "--run", f"{DRAG} file://{photo} --to 'Quorvex Lumaro'; echo drag $?",
            "--js", DONE,
            "--js", SHOWN,
            "--shot", f"main:{shot}",
            "--click", 'main://button[normalize-space()="导出全部"]',
            "--js", NOTICE)
        print(f"screenshot: {shot}")
        v = r["values"]
        self.assertEqual(v[:3], [1, "drag 0", 1], r)
        result, source = v[3]
        exported = [name for name in os.listdir(self.inbox) if name.startswith("adobe-quorvex.")]
        self.assertEqual(len(exported), 1, os.listdir(self.inbox))
        with Image.open(os.path.join(self.inbox, exported[0])) as im:
            self.assertNotIn("icc_profile", {k for k, val in im.info.items() if val})
            saved = [list(im.convert("RGB").getpixel(p)) for p in POINTS]
        want = [list(c) for c in COLOURS]
        # The export is the previewed result, and both are the photo's sRGB colours.
        self.assertTrue(close(result, saved, 1), (result, saved))
        self.assertTrue(close(saved, want, 4), (saved, want))
        # The original beside it is drawn in the same colours by the web view.
        self.assertTrue(close(source, saved, 4), (source, saved))

    def test_the_original_side_shows_a_p3_avif_and_an_adobe_webp_in_their_colours(self):
        srgb = quadrants()
        with open(cf.ADOBE_RGB, "rb") as f:
            adobe_icc = f.read()
        p3 = os.path.join(self.inbox, "p3.png")
        p3_pixels = cf.from_srgb(srgb, cf.matrix_profile("Display P3", cf.P3, "srgb"))
        p3_pixels.save(p3)
        avif = os.path.join(self.inbox, "phone.avif")
        subprocess.run(["avifenc", "--ignore-icc", "--cicp", "12/13/1", "--min", "0", "--max", "2", p3, avif],
                       check=True, capture_output=True)
        os.remove(p3)
        webp = os.path.join(self.inbox, "adobe.webp")
        adobe_pixels = cf.from_srgb(srgb, adobe_icc)
        adobe_pixels.save(webp, "WEBP", lossless=True, icc_profile=adobe_icc)
        want = [list(c) for c in COLOURS]
        for path, stored in ((avif, p3_pixels), (webp, adobe_pixels)):
            with self.subTest(source=os.path.basename(path)):
                # Drawn as if sRGB, the stored values would be far from the picture's colours.
                self.assertFalse(close([list(stored.getpixel(p)) for p in POINTS], want, 8))
                e = Env()
                try:
                    shot = os.path.join(self.shots, os.path.basename(path) + ".png")
                    r = e.wd(
                        "--js", EMPTY,
                        "--run", f"{DRAG} file://{path} --to 'Quorvex Lumaro'; echo drag $?",
                        "--js", DONE,
                        "--js", SHOWN,
                        "--shot", f"main:{shot}")
                finally:
                    e.cleanup()
                print(f"screenshot: {shot}")
                v = r["values"]
                self.assertEqual(v[:3], [1, "drag 0", 1], r)
                result, source = v[3]
                self.assertTrue(close(source, want, 5), (source, want))
                self.assertTrue(close(result, source, 5), (result, source))


if __name__ == "__main__":
    unittest.main()
