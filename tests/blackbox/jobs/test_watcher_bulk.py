# ctest-labels: slow
"""A flood of images into a watched folder: every one processed once, on the bounded pool.

Each job holds its pool worker through the settle wait (at least four 250 ms polls), so
500 files take about 500 / workers seconds; this runs as its own test beside the others."""
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import Harness  # noqa: E402

HALF = 250


def thread_count(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("Threads:"):
                return int(line.split()[1])
    return 0


class Bulk(unittest.TestCase):
    def test_a_moved_in_folder_and_single_copies_on_the_bounded_pool(self):
        with tempfile.TemporaryDirectory() as tmp:
            t = os.path.realpath(tmp)
            fx = os.path.join(t, "a.png")
            subprocess.run(["/usr/bin/convert", "-size", "64x48", "xc:red", fx], check=True)
            inp = os.path.join(t, "in")
            bulk = os.path.join(t, "bulk")
            os.makedirs(inp)
            os.makedirs(bulk)
            for i in range(HALF):
                shutil.copy(fx, os.path.join(bulk, "%d.png" % i))
            out_dir = os.path.join(inp, "Quorvex")

            def outputs():
                try:
                    return [o for o in os.listdir(out_dir) if o.endswith(".webp")]
                except FileNotFoundError:
                    return []

            settings = {"inputFolder": inp, "outputFolder": "", "mode": "manual", "quality": 80, "scale": 100,
                        "format": "image/webp", "resize": False, "maxWidth": 1, "maxHeight": 1,
                        "stripMetadata": True, "preventLarger": False}
            with Harness(timeout=300) as h:
                started = h.answer(h.call("start_watcher", {"settings": settings, "scanExisting": False}))
                self.assertEqual(started["ok"], {"ok": True, "paths": None, "error": None})
                peak = [0]
                stop = threading.Event()

                def sample():
                    while not stop.is_set():
                        try:
                            peak[0] = max(peak[0], thread_count(h.proc.pid))
                        except OSError:
                            pass
                        time.sleep(0.2)

                sampler = threading.Thread(target=sample)
                sampler.start()
                try:
                    os.rename(bulk, os.path.join(inp, "bulk"))
                    # One by one while the pool is busy: each copy raises several events.
                    for i in range(HALF):
                        shutil.copy(fx, os.path.join(inp, "c%d.png" % i))
                    h.wait_for(lambda: len(outputs()) >= 2 * HALF, 300, "%d outputs" % (2 * HALF))
                    h.pump(5)  # late duplicates would show up here
                finally:
                    stop.set()
                    sampler.join()
                events = [e["payload"] for e in h.events if e["event"] == "watcher:event"]
                names = outputs()
                self.assertEqual(len([e for e in events if e["type"] == "success"]), 2 * HALF)
                self.assertEqual([e for e in events if e["type"] == "error"], [])
                self.assertEqual(len([l for l in h.lines if "notify" in l]), 2 * HALF)
            self.assertEqual(len(names), 2 * HALF)
            self.assertEqual([n for n in names if n.endswith("-2.webp")], [])
            self.assertLess(peak[0], 100)


if __name__ == "__main__":
    unittest.main()
