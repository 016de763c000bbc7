"""The interface's target-size search in the probe window (build/quorvex-probe under Xvfb
and WebKitWebDriver, the real core behind the bridge): a 12-MP JPEG (bench/photos.sh) to
100 KB through compressQueueItem. Prints wall time, number of core calls, bytes reached and
PSNR against the source (`/usr/bin/compare -metric PSNR`; a result the search scaled down is
scaled back up first), next to `/usr/bin/convert in.jpg -define jpeg:extent=100KB out.jpg`.
"""
import base64
import os
import re
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "e2e"))
import wd  # noqa: E402
from probe_js import run  # noqa: E402

BUILD = os.environ.get("QUORVEX_BUILD_DIR", os.path.join(here, "..", "build"))
PROBE = os.path.join(BUILD, "quorvex-probe")
TARGET_KB = 100

SEARCH = """
const [photo, target] = arguments;
const bytes = Uint8Array.from(atob(photo), (ch) => ch.charCodeAt(0));
const P = quorvexProbe;
const item = await P.itemForTest(new File([bytes], "p1.jpg", { type: "image/jpeg" }));
let calls = 0;
const bridge = { ...quorVex, compressImageData: (d, n, s) => { calls++; return quorVex.compressImageData(d, n, s); } };
const t = performance.now();
const r = await P.compressQueueItem(item, P.settings({ format: "keep", targetSizeKb: target }), bridge);
const ms = performance.now() - t;
const u = new Uint8Array(await r.blob.arrayBuffer());
let s = ""; for (let i = 0; i < u.length; i += 32768) s += String.fromCharCode.apply(null, u.subarray(i, i + 32768));
return [ms, calls, r.width, r.height, r.strategy, btoa(s)];
"""


def psnr(source, result, work):
    size = subprocess.run(["/usr/bin/identify", "-format", "%wx%h", source], capture_output=True,
                          text=True, check=True).stdout
    same = os.path.join(work, "same-size.png")
    subprocess.run(["/usr/bin/convert", result, "-resize", f"{size}!", same], check=True)
    p = subprocess.run(["/usr/bin/compare", "-metric", "PSNR", source, same, "null:"], capture_output=True, text=True)
    m = re.match(r"\s*([0-9.]+|inf)", p.stderr)
    return m.group(1) if m else p.stderr.strip()


def main():
    photo = sys.argv[1]
    work = tempfile.mkdtemp(prefix="quorvex-target-bench-")
    driver = wd.Driver(PROBE)
    try:
        driver.switch_to("main")
        with open(photo, "rb") as f:
            photo_b64 = base64.b64encode(f.read()).decode()
        t0 = time.monotonic()
        ms, calls, w, h, strategy, data = run(driver, SEARCH, photo_b64, TARGET_KB)
        wall = (time.monotonic() - t0) * 1000
        out = os.path.join(work, "search.jpg")
        with open(out, "wb") as f:
            f.write(base64.b64decode(data))

        ref = os.path.join(work, "extent.jpg")
        t0 = time.monotonic()
        subprocess.run(["/usr/bin/convert", photo, "-define", f"jpeg:extent={TARGET_KB}KB", ref], check=True)
        ref_ms = (time.monotonic() - t0) * 1000

        print(f"target {TARGET_KB} KB, {os.path.basename(photo)} ({os.path.getsize(photo)} bytes, 4000 x 3000)")
        print(f"{'':<10}{'wall ms':>10}{'attempts':>10}{'bytes':>10}{'size':>12}{'PSNR dB':>10}  strategy")
        print(f"{'pipeline':<10}{ms:>10.0f}{calls:>10}{os.path.getsize(out):>10}{f'{w}x{h}':>12}"
              f"{psnr(photo, out, work):>10}  {strategy} (page round trip {wall:.0f} ms)")
        print(f"{'convert':<10}{ref_ms:>10.0f}{'-':>10}{os.path.getsize(ref):>10}{'4000x3000':>12}"
              f"{psnr(photo, ref, work):>10}  jpeg:extent")
    finally:
        driver.close()
        subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    main()
