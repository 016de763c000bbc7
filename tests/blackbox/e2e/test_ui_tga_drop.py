# ctest-labels: e2e
# A TGA dropped into the real main window, as a file manager drags it: TGA has no signature,
# so the core reads it by its name; it queues and "apply to all" compresses it without an
# error. The screenshot stays beside the test's output.
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
from e2e_env import DRAG, RECORD_NOTICES, Env, noticed, until  # noqa: E402

EMPTY = ('main:' + until('document.body.innerText.includes("队列还是空的")', 90) +
         'await new Promise(r=>setTimeout(r,2000)); ' + RECORD_NOTICES +
         'return document.body.innerText.includes("队列还是空的")')
APPLY = '[...document.querySelectorAll("button")].find(b=>b.textContent.includes("按此参数应用到全部"))'
QUEUED = ("main:" + until(f'document.querySelector("[data-queue-row]")&&{APPLY}&&!{APPLY}.disabled') +
          'const row=document.querySelector("[data-queue-row]"); '
          f'return [document.querySelectorAll("[data-queue-row]").length, {APPLY}.disabled, '
          'row?.innerText.includes("scan.tga")]')
DONE = ("main:" + until(noticed("全部图片已处理完成"), 90) +
        'return [' + noticed("全部图片已处理完成") + ', window.notices.filter(t=>/失败|错误|could not|无法/.test(t)), '
        'document.querySelector("[data-queue-row]")?.innerText ?? ""]')


class TgaDrop(unittest.TestCase):
    def setUp(self):
        self.e = Env()
        self.addCleanup(self.e.cleanup)
        self.shots = tempfile.mkdtemp(prefix="quorvex-tga-drop-")

    def test_a_dropped_tga_queues_and_compresses(self):
        t = os.path.realpath(self.e.t)
        self.e.env["QUORVEX_WD_STEP_LIMIT"] = "120"
        tga = os.path.join(t, "scan.tga")
        subprocess.run(["/usr/bin/convert", "-size", "128x96", "gradient:orange-navy", tga], check=True)
        shot = os.path.join(self.shots, "tga-drop.png")
        r = self.e.wd(
            "--js", EMPTY,
            "--run", f"{DRAG} file://{tga} --to 'Quorvex Lumaro'; echo drag $?",
            "--js", QUEUED,
            "--click", 'main://button[contains(normalize-space(),"按此参数应用到全部")]',
            "--js", DONE,
            "--shot", f"main:{shot}",
            timeout=420)
        print(f"screenshot: {shot}")
        v = r["values"]
        self.assertEqual(v[:3], [True, "drag 0", [1, False, True]], r)
        done, failures, row = v[4]
        self.assertTrue(done, r)
        self.assertEqual(failures, [], r)
        self.assertIn("128", row, r)


if __name__ == "__main__":
    unittest.main()
