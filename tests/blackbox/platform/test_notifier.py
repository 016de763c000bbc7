"""The libnotify notifier against a stand-in notification service on a private session bus."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import build_dir  # noqa: E402

PROBE = os.path.join(build_dir(), "notify-probe")
STAND_IN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "notify_stand_in.py")
TITLE = "Quorvex · 图片处理完成"
BODY = "a.png → a-quorvex.webp · 0 KB → 0 KB"


class Notifier(unittest.TestCase):
    def test_summary_and_body_reach_the_service(self):
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "out.json")
            subprocess.run(["dbus-run-session", "--", "/usr/bin/python3", STAND_IN, out, "--", PROBE, TITLE, BODY],
                           check=True, timeout=120)
            with open(out, encoding="utf-8") as f:
                result = json.load(f)
        self.assertEqual(result["rc"], 0, result)
        self.assertEqual(result["out"], "shown")
        self.assertEqual(result["received"], [{"app": "Quorvex", "summary": TITLE, "body": BODY}])

    def test_without_a_bus_it_fails_at_once(self):
        env = {k: v for k, v in os.environ.items()
               if k not in ("DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY")}
        env["XDG_RUNTIME_DIR"] = tempfile.mkdtemp()
        p = subprocess.run([PROBE, TITLE, BODY], capture_output=True, text=True, env=env, timeout=30)
        os.rmdir(env["XDG_RUNTIME_DIR"])
        self.assertEqual(p.returncode, 1)
        self.assertNotEqual(p.stdout.strip(), "shown")
        self.assertTrue(p.stdout.strip())


if __name__ == "__main__":
    unittest.main()
