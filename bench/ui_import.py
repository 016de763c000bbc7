"""1,000 12-MP JPEGs dragged from a file manager into the main window: the time from the
drop to 1,000 queue rows and the web process's resident memory after it, against
read_image_entries_from_paths of the same paths through build/quorvex-dispatch (the core's
part of the same work, so the floor).

The window is the automation build of the product (the shipped executable refuses
WebDriver); the paths are hard links to the shared bench photos (bench/photos.sh).
"""
import json
import os
import shlex
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "blackbox"))
sys.path.insert(0, os.path.join(here, "..", "tests", "e2e"))
from e2e_env import DRAG, Env  # noqa: E402
from harness import Harness  # noqa: E402
from image_entries import linked_photos  # noqa: E402

COUNT = 1000
WAITS = 10  # steps of up to 28 s for the rows

# The drop's moment, taken in the page from the shell's own drop notification.
ARM = ('main:window.dropAt = null; quorVex.onFileDrop(e => { if (e.type === "drop" && window.dropAt === null) '
       'window.dropAt = performance.now(); }); '
       'for (let i=0;i<100&&!document.body.innerText.includes("队列还是空的");i++) '
       'await new Promise(r=>setTimeout(r,100)); await new Promise(r=>setTimeout(r,3000)); return 1')
# Within the driver's 30 s script limit; repeated until the rows are there.
ROWS = ('main:const until = performance.now() + 28000; '
        'while (performance.now() < until && document.querySelectorAll("[data-queue-row]").length < %d) '
        'await new Promise(r=>setTimeout(r,10)); '
        'return [document.querySelectorAll("[data-queue-row]").length, (performance.now() - window.dropAt) / 1000]')

# Resident memory of the web processes whose HOME is this run's, in KiB (comm is cut at 15 characters).
RSS = ('for p in /proc/[0-9]*; do grep -qa "^WebKitWebProc" $p/comm 2>/dev/null || continue; '
       'tr "\\0" "\\n" < $p/environ 2>/dev/null | grep -qx "HOME=%s" || continue; '
       'awk "/^VmRSS/{print \\$2}" $p/status; done')


def main():
    photos = sys.argv[1]
    work, paths = linked_photos(photos, COUNT, "quorvex-ui-import-bench-")
    subprocess.run("cat %s/*.jpg > /dev/null" % work, shell=True, check=True)

    with Harness(timeout=1200) as h:
        h.answer(h.call("read_image_entries_from_paths", {"paths": []}))
        t0 = time.monotonic()
        a = h.answer(h.call("read_image_entries_from_paths", {"paths": paths}), timeout=1200)
        floor = time.monotonic() - t0
        assert len(a["ok"]) == COUNT, a.keys()

    e = Env()
    try:
        uris = " ".join(shlex.quote("file://" + p) for p in paths)
        r = e.wd("--js", ARM, "--run", f"{DRAG} {uris} --to 'Quorvex Lumaro'; echo drag $?",
                 *["--js", ROWS % COUNT] * WAITS, "--run", RSS % e.t, timeout=1500)
    finally:
        e.cleanup()
    _, dragged, *waits, rss = r["values"]
    rows, seconds = next((w for w in waits if w[0] == COUNT), waits[-1])
    if dragged != "drag 0" or rows != COUNT:
        raise SystemExit("the drop did not fill the queue: %s" % json.dumps(r["values"]))
    kib = sum(int(x) for x in rss.split())
    print(f"ui_import: {COUNT} photos dropped -> {COUNT} rows in {seconds:.2f} s "
          f"(core entries alone {floor:.2f} s, {seconds / floor:.2f}x); "
          f"web process resident {kib / 1024:.0f} MiB")


if __name__ == "__main__":
    main()
