"""read_image_entries_from_paths over 1,000 12-MP JPEGs through build/quorvex-dispatch:
the whole batch, the 976 header reads alone and so the 24 thumbnails, against
/usr/bin/identify -ping (headers) and /usr/bin/convert -thumbnail 420x420 (thumbnails); and
the wait an export_images call sees while the batch holds the granted-files lock.

The 1,000 paths are hard links to the shared bench photos (bench/photos.sh), 10 per photo:
each path is measured on its own, and making 1,000 distinct 12-MP photos would take far
longer than the benchmark.
"""
import os
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "blackbox"))
from harness import Harness  # noqa: E402

COUNT = 1000
THUMBS = 24


def timed(fn):
    t0 = time.monotonic()
    out = fn()
    return time.monotonic() - t0, out


def entries(h, paths):
    i = h.call("read_image_entries_from_paths", {"paths": paths})
    a = h.answer(i, timeout=1200)
    if "ok" not in a:
        raise SystemExit("batch failed: %r" % (a,))
    return a["ok"]


def linked_photos(photos, count, prefix):
    """A new folder of `count` hard links (copies where links fail) to the photos, in turn;
    answers the folder and the paths."""
    sources = sorted((os.path.join(photos, n) for n in os.listdir(photos) if n.endswith(".jpg")),
                     key=lambda p: int(os.path.basename(p)[1:-4]))
    work = tempfile.mkdtemp(prefix=prefix)
    paths = []
    for n in range(count):
        p = os.path.join(work, "f%04d.jpg" % n)
        try:
            os.link(sources[n % len(sources)], p)
        except OSError:
            subprocess.run(["cp", sources[n % len(sources)], p], check=True)
        paths.append(p)
    return work, paths


def main():
    photos = sys.argv[1]
    work, paths = linked_photos(photos, COUNT, "quorvex-entries-bench-")
    # Warm the page cache so every tool reads from memory.
    subprocess.run("cat %s/*.jpg > /dev/null" % work, shell=True, check=True)

    headers_only = [os.path.join(work, "skip%02d.txt" % n) for n in range(THUMBS)] + paths[THUMBS:]
    with Harness(timeout=1200) as h:
        entries(h, [])  # the harness is up
        total, got = timed(lambda: entries(h, paths))
        assert len(got) == COUNT and got[0]["thumbnailType"] == "image/webp"
        heads, got = timed(lambda: entries(h, headers_only))
        assert len(got) == COUNT - THUMBS and all(e["thumbnailData"] == "" for e in got)

        # An export check sent while a batch runs waits for the batch's lock.
        export = {"payload": {"mode": "same-folder", "suffix": "-x", "items": [
            {"sourcePath": os.path.join(work, "never-granted.jpg"), "outputName": "o.jpg",
             "data": [0]}]}}
        alone, _ = timed(lambda: h.answer(h.call("export_images", export)))
        batch = h.call("read_image_entries_from_paths", {"paths": paths})
        time.sleep(0.05)
        sent = time.monotonic()
        check = h.call("export_images", export)
        h.answer(check, timeout=1200)
        waited = time.monotonic() - sent
        h.answer(batch, timeout=1200)

    ping, _ = timed(lambda: subprocess.run(
        ["/usr/bin/identify", "-ping", "-format", "%w %h\n"] + paths[THUMBS:],
        check=True, capture_output=True))
    thumbs_dir = os.path.join(work, "thumbs")
    os.mkdir(thumbs_dir)

    def convert_all():
        for n, p in enumerate(paths[:THUMBS]):
            box = "1400x1400" if n == 0 else "420x420"
            subprocess.run(["/usr/bin/convert", p, "-thumbnail", box, "-quality", "74",
                            os.path.join(thumbs_dir, "t%02d.webp" % n)], check=True)
    convert, _ = timed(convert_all)
    subprocess.run(["rm", "-rf", work], check=True)

    thumbs = total - heads
    print("image entries, %d 12-MP JPEGs: total %.2f s (24 thumbnails %.2f s, %d header reads %.2f s = %.2f ms each)"
          % (COUNT, total, thumbs, COUNT - THUMBS, heads, 1000 * heads / (COUNT - THUMBS)))
    print("  identify -ping over the %d: %.2f s (%.2f ms each); ours/identify %.2f"
          % (COUNT - THUMBS, ping, 1000 * ping / (COUNT - THUMBS), heads / ping))
    print("  convert -thumbnail for the 24 (one process each, webp q74): %.2f s; ours/convert %.2f"
          % (convert, thumbs / convert))
    print("  export_images grant check: %.1f ms alone, %.2f s while a batch holds the lock"
          % (1000 * alone, waited))


if __name__ == "__main__":
    main()
