"""The live preview and "Apply to all" in the real main window, with 12-MP JPEGs: the time
from the drop of one photo to its live result shown (both images of the comparison
decoded), and the wall time of "Apply to all" over 50 photos at concurrency 1, 4 and 8,
against quick_compress_paths of the same files with the same settings through
build/quorvex-dispatch (the core's part of the work, so the floor).

The window is the automation build of the product (the shipped executable refuses
WebDriver); the paths are hard links to the shared bench photos (bench/photos.sh). The
first "Apply to all" also reads each original the queue only had a thumbnail of; it runs
once before the measured runs and is reported apart.
"""
import json
import os
import shlex
import shutil
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "blackbox"))
sys.path.insert(0, os.path.join(here, "..", "tests", "e2e"))
# Whole batches run inside one driver step.
os.environ.setdefault("QUORVEX_WD_STEP_LIMIT", "900")
from e2e_env import DRAG, Env  # noqa: E402
from harness import Harness  # noqa: E402
from image_entries import linked_photos  # noqa: E402

COUNT = int(os.environ.get("QUORVEX_UI_PREVIEW_COUNT", "50"))  # fewer for a quick check
CONCURRENCY = (1, 4, 8)

# The interface's default settings as the page sends them for a 4000 x 3000 JPEG.
SETTINGS = {"mode": "lossless", "quality": 92, "scale": 100, "format": "keep", "stripMetadata": True,
            "preventLarger": True, "exportSuffix": "-quorvex", "targetSizeKb": 0, "resize": False,
            "resizeMode": "exact", "maxWidth": 4000, "maxHeight": 3000}

# The drop's moment, taken in the page from the shell's own drop notification.
ARM = ('main:window.dropAt = null; quorVex.onFileDrop(e => { if (e.type === "drop" && window.dropAt === null) '
       'window.dropAt = performance.now(); }); '
       'for (let i=0;i<100&&!document.body.innerText.includes("队列还是空的");i++) '
       'await new Promise(r=>setTimeout(r,100)); await new Promise(r=>setTimeout(r,3000)); return 1')
# Shown: the row is done and both images of the comparison are decoded.
LIVE = ('main:const shown = () => { const row = document.querySelector("[data-queue-row]"); '
        'const imgs = [...document.querySelectorAll(".preview-stage img.preview-image")]; '
        'return row && row.dataset.status === "done" && imgs.length >= 2 && '
        'imgs.every(i => i.complete && i.naturalWidth > 0); }; '
        'const until = performance.now() + 600000; '
        'while (!shown() && performance.now() < until) await new Promise(r=>setTimeout(r,5)); '
        'return [shown(), (performance.now() - window.dropAt) / 1000]')
ROWS = ('main:const until = performance.now() + 600000; '
        'while (document.querySelectorAll("[data-queue-row]").length < %d && performance.now() < until) '
        'await new Promise(r=>setTimeout(r,20)); '
        'return document.querySelectorAll("[data-queue-row]").length')
# One "Apply to all" at concurrency C: from the click to the button no longer busy.
BATCH = ('main:localStorage.setItem("quorvex.batchConcurrency.v1", "%d"); '
         'const b = document.querySelector(".settings-apply"); const t0 = performance.now(); b.click(); '
         'while (b.getAttribute("aria-busy") !== "true" && performance.now() - t0 < 10000) '
         'await new Promise(r=>setTimeout(r,2)); '
         'while (b.getAttribute("aria-busy") === "true") await new Promise(r=>setTimeout(r,10)); '
         'const s = [...document.querySelectorAll("[data-queue-row]")].map(r => r.dataset.status); '
         'return [(performance.now() - t0) / 1000, s.filter(x => x === "done").length, s.length]')


def floor(paths):
    """Seconds of one quick_compress_paths call over the paths, outputs in a folder of its own."""
    out = tempfile.mkdtemp(prefix="quorvex-ui-preview-floor-")
    try:
        with Harness(timeout=1200) as h:
            settings = dict(SETTINGS, exportMode="fixed-folder", fixedFolder=out)
            t0 = time.monotonic()
            a = h.answer(h.call("quick_compress_paths", {"paths": paths, "settings": settings}), timeout=1200)
            seconds = time.monotonic() - t0
        failed = [r for r in a.get("ok", []) if r["error"]]
        if "ok" not in a or failed:
            raise SystemExit("quick_compress_paths failed: %s" % json.dumps(a)[:2000])
        return seconds
    finally:
        shutil.rmtree(out, ignore_errors=True)


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def main():
    photos = sys.argv[1]
    work, paths = linked_photos(photos, COUNT, "quorvex-ui-preview-bench-")
    try:
        os.system("cat %s/*.jpg > /dev/null" % shlex.quote(work))
        loads = [load()]
        one_floor = floor(paths[:1])
        all_floor = floor(paths)
        loads.append(load())

        e = Env()
        try:
            rest = " ".join(shlex.quote("file://" + p) for p in paths[1:])
            r = e.wd("--js", ARM,
                     "--run", f"{DRAG} {shlex.quote('file://' + paths[0])} --to 'Quorvex Lumaro'; echo drag $?",
                     "--js", LIVE,
                     "--run", f"{DRAG} {rest} --to 'Quorvex Lumaro'; echo drag $?",
                     "--js", ROWS % COUNT,
                     "--js", BATCH % 8,
                     *[a for c in CONCURRENCY for a in ("--js", BATCH % c)], timeout=3600)
        finally:
            e.cleanup()
        loads.append(load())
        _, dragged, (shown, live), dragged_rest, rows, first, *runs = r["values"]
        if dragged != "drag 0" or not shown or dragged_rest != "drag 0" or rows != COUNT:
            raise SystemExit("the drops did not fill the queue: %s" % json.dumps(r["values"]))
        for seconds, done, total in (first, *runs):
            if done != COUNT or total != COUNT:
                raise SystemExit("a batch left items unfinished: %s" % json.dumps(r["values"]))
    finally:
        shutil.rmtree(work, ignore_errors=True)

    # The machine may be shared: its load says how far the figures can be compared.
    print(f"ui_preview: load average at the start {loads[0]}, after the floor {loads[1]}, at the end {loads[2]}")
    print(f"ui_preview: one 12-MP photo dropped -> live result shown in {live:.2f} s "
          f"(quick_compress_paths of it {one_floor:.2f} s, {live / one_floor:.2f}x)")
    print(f"ui_preview: first \"Apply to all\" over {COUNT} photos at concurrency 8, originals read: {first[0]:.2f} s")
    for c, (seconds, _, _) in zip(CONCURRENCY, runs):
        print(f"ui_preview: \"Apply to all\" over {COUNT} photos at concurrency {c}: {seconds:.2f} s "
              f"(quick_compress_paths of them {all_floor:.2f} s, {seconds / all_floor:.2f}x)")


if __name__ == "__main__":
    main()
