# ctest-labels: e2e
# A 60-megapixel TIFF, a format the web view has no decoder for, dropped into the real main
# window: its comparison view shows the original as the core's preview, decoded at its full
# size beside the result, and no time-out text appears. The screenshot stays in build/.
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
from e2e_env import BUILD, DRAG, RECORD_NOTICES, Env, until  # noqa: E402

SHOT = os.path.join(BUILD, "e2e-shots", "ui_large_scan.png")
TIMEOUT_TEXT = "格式处理超时"

EMPTY = "main:" + until('document.body.innerText.includes("队列还是空的")') + RECORD_NOTICES + "return 1"
IMAGES = '[...document.querySelectorAll(".preview-stage img")]'
SHOWN = f'{IMAGES}.length>0&&{IMAGES}.every(i=>i.complete&&i.naturalWidth>0)'
# The row settled and every image of the stage decoded (a broken image is complete at 0 px).
COMPARE = ('main:const row=()=>document.querySelector("[data-queue-row]"); '
           + until(f'row()&&["done","error"].includes(row().dataset.status)&&{SHOWN}', 240) +
           # The screenshot follows: it waits for the result to be ready to paint, a frame later.
           f'await Promise.all({IMAGES}.map(i=>i.decode().catch(()=>{{}}))); '
           f'return [row().dataset.status, {IMAGES}.map(i=>[i.naturalWidth,i.naturalHeight]), '
           f'document.body.innerText.includes({TIMEOUT_TEXT!r}), '
           f'window.notices.some(t=>t.includes({TIMEOUT_TEXT!r}))]')
ORIGINAL = ('main:' + until(f'{IMAGES}.length===1&&{SHOWN}') +
            f'return [{IMAGES}.map(i=>[i.naturalWidth,i.naturalHeight]), '
            'document.querySelector(".preview-badge").textContent]')


class LargeScan(unittest.TestCase):
    def setUp(self):
        self.e = Env()
        self.addCleanup(self.e.cleanup)

    def test_dropped_60_megapixel_tiff_shows_its_comparison_view(self):
        os.makedirs(os.path.dirname(SHOT), exist_ok=True)
        if os.path.exists(SHOT):
            os.unlink(SHOT)
        # A smooth gradient compresses to under a megabyte: quick to make and to move.
        scan = os.path.join(os.path.realpath(self.e.t), "scan.tif")
        subprocess.run(["/usr/bin/convert", "-size", "9000x6500", "gradient:#0f766e-#f59e0b",
                        "-compress", "lzw", scan], check=True)
        r = self.e.wd(
            "--js", EMPTY,
            "--run", f"{DRAG} file://{scan} --to 'Quorvex Lumaro'; echo drag $?",
            "--js", COMPARE,
            "--shot", f"main:{SHOT}",
            "--click", 'main://button[normalize-space()="原图"]',
            "--js", ORIGINAL,
            timeout=420)
        print(f"screenshot: {SHOT}")
        v = r["values"]
        self.assertEqual(v[1], "drag 0", r)
        status, images, timeout_shown, timeout_noticed = v[2]
        self.assertEqual(status, "done", r)
        # The result under, the original over it.
        self.assertEqual(len(images), 2, r)
        self.assertEqual(images[1], [9000, 6500], r)
        self.assertFalse(timeout_shown or timeout_noticed, r)
        self.assertEqual(v[5], [[[9000, 6500]], "原图 · 9000 × 6500 px"], r)
        self.assertTrue(os.path.getsize(SHOT) > 0, SHOT)


if __name__ == "__main__":
    unittest.main()
