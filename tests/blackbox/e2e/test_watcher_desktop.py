# ctest-labels: e2e
# The folder watcher in the product itself: its inotify streams and its libnotify notifier,
# under Xvfb, against a stand-in notification service and with no session bus at all.
import json
import os
import shlex
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "e2e"))
from e2e_env import PY, QUORVEX, W, Env  # noqa: E402

STAND_IN = os.path.join(HERE, "..", "notify_stand_in.py")


def watch_script(settings):
    """The page's steps: start with a scan, wait for the job's end, stop. The main window's
    own start-up comes first: with no saved watch task it stops the watcher once; the pause
    lets that call go before the test's own."""
    return (
        'main:for (let i = 0; i < 600 && !document.getElementById("root").textContent; i++)'
        ' await new Promise(r => setTimeout(r, 100));'
        'await new Promise(r => setTimeout(r, 300));'
        'const got=[]; await s.listen("watcher:event", p => got.push(typeof p == "string" ? JSON.parse(p) : p));'
        f'const started = await s.invoke("start_watcher", {{settings: {json.dumps(settings)}, scanExisting: true}});'
        'for (let i = 0; i < 600 && !got.some(e => e.type == "success" || e.type == "error"); i++)'
        ' await new Promise(r => setTimeout(r, 100));'
        'const stopped = await s.invoke("stop_watcher", {}); return {started, stopped, got}')


class WatcherInTheProduct(unittest.TestCase):
    def setUp(self):
        self.e = Env()
        self.inp = os.path.join(os.path.realpath(self.e.t), "in")
        os.mkdir(self.inp)
        subprocess.run(["/usr/bin/convert", "-size", "64x48", "xc:red", os.path.join(self.inp, "a.png")], check=True)
        self.settings = {"inputFolder": self.inp, "outputFolder": "", "mode": "manual", "quality": 80, "scale": 100,
                         "format": "image/webp", "resize": False, "maxWidth": 1, "maxHeight": 1,
                         "stripMetadata": True, "preventLarger": False}

    def tearDown(self):
        self.e.cleanup()

    def check_run(self, result):
        self.assertEqual(result["started"], {"ok": True, "paths": None, "error": None})
        self.assertEqual(result["stopped"], {"ok": True, "paths": None, "error": None})
        types = [e["type"] for e in result["got"]]
        self.assertEqual(types, ["started", "success", "stopped"], result["got"])
        success = result["got"][1]
        self.assertEqual(success["file"], os.path.join(self.inp, "a.png"))
        self.assertEqual(success["output"], os.path.join(self.inp, "Quorvex", "a-quorvex.webp"))
        self.assertTrue(os.path.isfile(success["output"]))

    def test_notification_reaches_the_session_service(self):
        out = os.path.join(self.e.t, "stand-in.json")
        wd = f"{W} --binary {shlex.quote(QUORVEX)} --js {shlex.quote(watch_script(self.settings))}"
        rc, text = self.e.x(f"dbus-run-session -- {PY} {shlex.quote(STAND_IN)} {shlex.quote(out)} -- sh -c "
                            f"{shlex.quote(wd)}", timeout=240)
        self.assertEqual(rc, 0, text)
        with open(out, encoding="utf-8") as f:
            served = json.load(f)
        lines = [l for l in served["out"].splitlines() if l.startswith("{")]
        self.assertEqual(served["rc"], 0, served)
        self.check_run(json.loads(lines[-1])["values"][0])
        self.assertEqual(served["received"], [{"app": "Quorvex", "summary": "Quorvex · 图片处理完成",
                                               "body": "a.png → a-quorvex.webp · 0 KB → 0 KB"}])

    def test_without_a_session_bus_the_job_still_succeeds(self):
        self.check_run(self.e.wd("--js", watch_script(self.settings))["values"][0])


if __name__ == "__main__":
    unittest.main()
