"""The conversion tool's road against one batch call and against cwebp: the same photos to WebP
quality 82, (1) one quick_compress_paths call per photo with at most four outstanding, as the
converter screen sends them, (2) one call holding every path, (3) xargs -P4 -n1 cwebp -q 82."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

BUILD = Path(os.environ.get("BUILD_DIR", Path(__file__).resolve().parent.parent / "build"))
DISPATCH = str(BUILD / "quorvex-dispatch")
WORK = Path(tempfile.mkdtemp(prefix="quorvex-tool-pool-"))


def settings(folder):
    return {"mode": "balanced", "quality": 82, "scale": 100, "format": "image/webp", "stripMetadata": True,
            "preventLarger": False, "exportMode": "fixed-folder", "exportSuffix": "-converted",
            "fixedFolder": str(folder)}


def line(i, paths, folder):
    return json.dumps({"id": i, "call": "quick_compress_paths",
                       "args": {"paths": [str(p) for p in paths], "settings": settings(folder)}}) + "\n"


def checked(answer):
    a = json.loads(answer)
    if "ok" not in a:
        sys.exit(f"quick compress failed: {answer[:400]}")
    for o in a["ok"]:
        if o["error"]:
            sys.exit(f"quick compress failed on {o['source']}: {o['error']}")
    return a


def pooled(photos, folder, width=4):
    """One call per photo, the next one sent as soon as an answer comes back."""
    p = subprocess.Popen([DISPATCH], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
    t0 = time.monotonic()
    sent = 0
    for _ in range(min(width, len(photos))):
        p.stdin.write(line(sent, [photos[sent]], folder))
        sent += 1
    p.stdin.flush()
    answered = 0
    while answered < len(photos):
        answer = p.stdout.readline()
        if not answer:
            sys.exit("the dispatcher ended early")
        if not answer.startswith("{") or "id" not in json.loads(answer):
            continue
        checked(answer)
        answered += 1
        if sent < len(photos):
            p.stdin.write(line(sent, [photos[sent]], folder))
            p.stdin.flush()
            sent += 1
    took = time.monotonic() - t0
    p.stdin.close()
    p.wait()
    return took


def batched(photos, folder):
    t0 = time.monotonic()
    out = subprocess.run([DISPATCH], input=line(0, photos, folder), text=True, capture_output=True, check=True).stdout
    for answer in out.splitlines():
        if answer.startswith("{") and '"id"' in answer:
            checked(answer)
    return time.monotonic() - t0


def cwebp(photos, folder):
    t0 = time.monotonic()
    script = f'cwebp -quiet -q 82 "$0" -o {folder}/"$(basename "$0" .jpg)".webp'
    subprocess.run(["xargs", "-P4", "-n1", "sh", "-c", script], input="\n".join(map(str, photos)), text=True, check=True)
    return time.monotonic() - t0


def main(photos):
    photos = [Path(p) for p in photos]
    try:
        rows = []
        for name, road in (("converter road (1 path a call, 4 outstanding)", pooled),
                           ("one call with every path", batched),
                           ("xargs -P4 -n1 cwebp -q 82", cwebp)):
            folder = WORK / name.split()[0]
            folder.mkdir()
            took = road(photos, folder)
            written = sum(f.stat().st_size for f in folder.iterdir() if f.suffix == ".webp")
            rows.append((name, took, written))
        print(f"{len(photos)} photos of 12 MP to WebP quality 82")
        print(f"{'road':50} {'seconds':>8} {'photos/s':>9} {'MB written':>11}")
        for name, took, written in rows:
            print(f"{name:50} {took:8.2f} {len(photos) / took:9.2f} {written / 1e6:11.1f}")
    finally:
        shutil.rmtree(WORK, ignore_errors=True)


if __name__ == "__main__":
    main(sys.argv[1:])
