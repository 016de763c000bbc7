# ctest-labels: e2e
# The desktop settings record in the real main window: an older record that only lists
# watched folders is seeded before the page starts; the restarter must send the migrated
# task to the core, whose output lands beside the source, and loading must store nothing
# but the cleared pause flag.
import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
from e2e_env import Env  # noqa: E402

KEY = "quorvex.desktop.tarvo-settings.v1"


class SettingsStoreInTheWindow(unittest.TestCase):
    def setUp(self):
        self.e = Env()
        self.t = os.path.realpath(self.e.t)
        subprocess.run(["/usr/bin/convert", "-size", "128x96", "plasma:", os.path.join(self.t, "src.png")], check=True)
        os.mkdir(os.path.join(self.t, "w"))

    def tearDown(self):
        self.e.cleanup()

    def test_migrated_watch_task_reaches_the_core_and_only_the_pause_is_stored(self):
        t = self.t
        seeded = {"watchFolders": [f"{t}/w"], "preset": {"mode": "manual", "quality": 70, "format": "webp"},
                  "pauseAutomaticOptimisations": True, "keepMe": 1}
        shot = os.path.join(t, "main.png")
        r = self.e.wd(
            "--js", f"main:localStorage.setItem({json.dumps(KEY)}, {json.dumps(json.dumps(seeded))}); "
                    "setTimeout(() => location.reload(), 50); return 1",
            "--js", "main:for (let i = 0; i < 300; i++) { const s = await quorVex.getWatcherState(); "
                    "if (s.active) { const p = s.settings.profiles[0]; return [s.settings.profiles.length, "
                    "p.inputFolder, p.outputFolder, p.mode, p.quality, p.format, p.maxWidth, p.outputSuffix] } "
                    "await new Promise(r => setTimeout(r, 200)) } return \"not started\"",
            "--run", f"cp {t}/src.png {t}/w/a.png; "
                     f"for i in $(seq 300); do [ -e {t}/w/a-quorvex.webp ] && break; sleep 0.2; done; "
                     f"ls {t}/w; file -b {t}/w/a-quorvex.webp",
            "--js", f"main:return JSON.parse(localStorage.getItem({json.dumps(KEY)}))",
            "--shot", f"main:{shot}")
        v = r["values"]
        self.assertEqual(v[0], 1)
        self.assertEqual(v[1], [1, f"{t}/w", "@same-folder", "manual", 70, "image/webp", 1920, "-quorvex"])
        lines = v[2].splitlines()
        self.assertEqual(lines[:2], ["a-quorvex.webp", "a.png"], v[2])
        self.assertTrue(lines[2].startswith("RIFF (little-endian) data, Web/P image"), v[2])
        self.assertEqual(v[3], {**seeded, "pauseAutomaticOptimisations": False})
        self.assertEqual(len(v[4]), 2)


if __name__ == "__main__":
    unittest.main()
