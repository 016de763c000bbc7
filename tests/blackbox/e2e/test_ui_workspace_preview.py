# ctest-labels: e2e
# The live preview and "apply to all" in the real main window: a dropped photo is compressed
# at once and its result shown beside the source, the footer's button processes the whole
# queue, and the preview zooms from its toolbar. The screenshot stays beside the test's output.
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
from e2e_env import DRAG, RECORD_NOTICES, Env, noticed, queue_images, until  # noqa: E402

EMPTY = "main:" + until('document.body.innerText.includes("队列还是空的")') + RECORD_NOTICES + "return 1"
LIVE = ('main:const rows=()=>[...document.querySelectorAll("[data-queue-row]")]; '
        + until('rows().length===2&&rows()[0].dataset.status==="done"') +
        'const t=document.body.innerText; '
        'return [rows().map(r=>[r.dataset.name,r.dataset.status]), t.includes("原图 · "), t.includes("实时结果 · "), '
        '/(−|\\+)?\\d+%/.test(rows()[0].innerText)]')
BUTTON = ('main:return [...document.querySelectorAll("button")].map(b=>b.textContent)'
          '.some(t=>t.includes("按此参数应用到全部 · 2 张"))')
DONE = "全部图片已处理完成"
APPLIED = ('main:' + until(noticed(DONE)) +
           f'return [{noticed(DONE)}, '
           '[...document.querySelectorAll("[data-queue-row]")].map(r=>r.dataset.status)]')
ZOOM = 'document.querySelector("[aria-label=\\"切换 1:1 实际像素\\"]").textContent'
# Two steps up from fit.
READOUT = "main:" + until(ZOOM + '==="156%"') + "return " + ZOOM
# What the screenshot must show: both figures of the strip and the zoomed readout.
STRIP = ('main:const s=document.querySelector(".result-strip").innerText; '
         'return [s.includes("原图"), s.includes("结果"), /\\d+ B/.test(s), '
         'document.querySelector(".preview-stage img").naturalWidth]')


class WorkspacePreview(unittest.TestCase):
    def setUp(self):
        self.e = Env()
        self.addCleanup(self.e.cleanup)
        # Outlives the test's home folder, so the screenshot can be looked at afterwards.
        self.shots = tempfile.mkdtemp(prefix="quorvex-workspace-preview-")

    def test_live_result_apply_to_all_and_zoom(self):
        photo, tiny = queue_images(os.path.realpath(self.e.t))
        shot = os.path.join(self.shots, "preview.png")
        r = self.e.wd(
            "--js", EMPTY,
            "--run", f"{DRAG} file://{photo} file://{tiny} --to 'Quorvex Lumaro'; echo drag $?",
            "--js", LIVE,
            "--js", BUTTON,
            "--click", 'main://button[contains(normalize-space(),"按此参数应用到全部")]',
            "--js", APPLIED,
            "--click", 'main:[aria-label="放大预览"]', "--click", 'main:[aria-label="放大预览"]',
            "--js", READOUT,
            "--shot", f"main:{shot}",
            "--js", STRIP)
        print(f"screenshot: {shot}")
        v = r["values"]
        self.assertEqual(v[:10], [
            1, "drag 0", [[["photo.jpg", "done"], ["tiny.png", "ready"]], True, True, True], True, None,
            [True, ["done", "done"]], None, None, "156%", [1120, 700]], r)
        self.assertEqual(v[10][:3], [True, True, True], r)
        self.assertGreater(v[10][3], 0, r)


if __name__ == "__main__":
    unittest.main()
