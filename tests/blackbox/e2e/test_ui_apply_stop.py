# ctest-labels: e2e
# "Apply to all" in the real main window, cleared half-way: the queue's heading counts the
# images processed while it runs, and the run ends saying it stopped and how far it came,
# never that every image was processed.
import os
import shlex
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
from e2e_env import DRAG, RECORD_NOTICES, Env, until  # noqa: E402

COUNT = 12
ROWS = 'document.querySelectorAll("[data-queue-row]")'
HEADING = 'document.querySelector(".queue-heading span")?.textContent ?? ""'
# Once at least one image of the run is done: what the heading says, then the clear.
RUNNING = ("main:" + RECORD_NOTICES + until(f'/^正在处理 [1-9]\\d* \\/ {COUNT}$/.test({HEADING})', 120) +
           f'const seen = {HEADING}; '
           '[...document.querySelectorAll("button")].find(b => b.textContent.trim() === "清空").click(); return seen')
# The run's end: the apply button is free again and a notice has said how it ended.
ENDED = ("main:" + until('!document.querySelector("[aria-busy=true]") && window.notices.some(t => t.includes("已停止"))', 120) +
         f'return [{ROWS}.length, window.notices, {HEADING}]')


class ApplyStopped(unittest.TestCase):
    def test_a_cleared_run_says_it_stopped(self):
        e = Env()
        self.addCleanup(e.cleanup)
        folder = os.path.join(os.path.realpath(e.t), "photos")
        os.makedirs(folder)
        paths = []
        for n in range(COUNT):
            path = os.path.join(folder, f"p{n:02d}.jpg")
            # Large enough that the run takes a while on any machine.
            subprocess.run(["/usr/bin/convert", "-size", "2400x1600", "-seed", str(n), "plasma:", path], check=True)
            paths.append(path)
        uris = " ".join(shlex.quote("file://" + p) for p in paths)
        shot = os.path.join(tempfile.mkdtemp(prefix="quorvex-apply-stop-"), "stopped.png")
        r = e.wd("--run", f"{DRAG} {uris} --to 'Quorvex Lumaro'; echo drag $?",
                 "--js", "main:" + until(f"{ROWS}.length === {COUNT}") + f"return {ROWS}.length",
                 "--click", 'main://button[contains(normalize-space(),"按此参数应用到全部")]',
                 "--js", RUNNING,
                 "--js", ENDED,
                 "--shot", f"main:{shot}", timeout=400)
        print(f"screenshot: {shot}")
        v = r["values"]
        self.assertEqual(v[:2], ["drag 0", COUNT], r)
        self.assertRegex(v[3], rf"^正在处理 [1-9]\d* / {COUNT}$", r)
        rows, notices, heading = v[4]
        self.assertEqual((rows, heading), (0, "等待导入"), r)
        stopped = [t for t in notices if "已停止" in t]
        self.assertEqual(len(stopped), 1, notices)
        self.assertRegex(stopped[0], rf"^! 已停止：处理了 \d+ / {COUNT} 张$")
        self.assertFalse([t for t in notices if "全部图片已处理完成" in t], notices)


if __name__ == "__main__":
    unittest.main()
