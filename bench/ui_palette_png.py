"""The interface's palette PNG and its image worker in the probe window (build/quorvex-probe
under Xvfb and WebKitWebDriver):

- encodePalettePng of a 12-MP screenshot-like image (drawn on the page's canvas) and of a
  12-MP photo (bench/photos.sh) at quality 50, 80 and 99: encode time and bytes, against
  `pngquant 256 --speed 3` on the same pixels;
- the preview of a 24-MP TIFF, in rounds that take turns, so the machine's load falls on all
  three alike: the core's by path (readImagesFromPaths: decode, PNG, the bytes in the page),
  the worker's for a file without a path (decodeImage → runImageWorker; the first rounds on a
  new worker, the rest on the kept one) and `/usr/bin/convert a.tif png:-`; then the web
  view decoding each preview PNG for display. The load average comes with the figures.
"""
import base64
import os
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
QUALITIES = [50, 80, 99]
TIFFS = int(os.environ.get("QUORVEX_BENCH_TIFFS", "20"))
# 0 leaves the palette PNG out, for runs that compare only the previews of two builds.
PALETTE = os.environ.get("QUORVEX_BENCH_PALETTE", "1") != "0"

# Draws the source on a 4000×3000 canvas; answers the canvas's lossless PNG as base64 so
# pngquant gets exactly the pixels the encoder saw.
DRAW = """
const [kind, photo] = arguments;
const c = document.createElement("canvas"); c.width = 4000; c.height = 3000;
const x = c.getContext("2d", { willReadFrequently: true });
if (kind === "photo") {
  const bytes = Uint8Array.from(atob(photo), (ch) => ch.charCodeAt(0));
  x.drawImage(await createImageBitmap(new Blob([bytes])), 0, 0);
} else {
  x.fillStyle = "#f3f4f6"; x.fillRect(0, 0, 4000, 3000);
  x.fillStyle = "#1f2937"; x.fillRect(0, 0, 4000, 120); x.fillRect(0, 0, 520, 3000);
  const colours = ["#2563eb", "#16a34a", "#dc2626", "#f59e0b", "#7c3aed"];
  for (let i = 0; i < 60; i++) {
    x.fillStyle = colours[i % 5]; x.fillRect(600 + (i % 6) * 560, 200 + Math.floor(i / 6) * 270, 500, 40);
    x.fillStyle = "#111827"; x.font = "28px sans-serif";
    for (let l = 0; l < 5; l++) x.fillText("Quorvex report line " + (i * 5 + l) + " — 清晰，轻一点。", 600 + (i % 6) * 560, 280 + Math.floor(i / 6) * 270 + l * 36);
  }
  const g = x.createLinearGradient(0, 0, 4000, 3000); g.addColorStop(0, "rgba(37,99,235,0.25)"); g.addColorStop(1, "rgba(220,38,38,0.25)");
  x.fillStyle = g; x.fillRect(2400, 2200, 1400, 700);
}
window.__benchContext = x;
const png = await new Promise((r) => c.toBlob(r, "image/png"));
const u = new Uint8Array(await png.arrayBuffer());
let s = ""; for (let i = 0; i < u.length; i += 32768) s += String.fromCharCode.apply(null, u.subarray(i, i + 32768));
return btoa(s);
"""

ENCODE = """
const [q] = arguments;
const t = performance.now();
const png = await quorvexProbe.encodePalettePng(window.__benchContext, 4000, 3000, q);
return [performance.now() - t, png.size];
"""

CORE = """
const [path] = arguments;
const t = performance.now();
const [p] = await window.quorVex.readImagesFromPaths([path]);
if (!(p.previewData instanceof Uint8Array)) throw new Error("no preview for " + path);
window.__corePreview = new Blob([p.previewData], { type: p.previewType });
if (p.width !== 6000 || p.height !== 4000) throw new Error("preview " + p.width + "x" + p.height);
return performance.now() - t;
"""

WORKER = """
const [tiff, cold] = arguments;
window.__tiff ??= Uint8Array.from(atob(tiff), (ch) => ch.charCodeAt(0));
if (cold) quorvexProbe.releaseImageWorkers();
const t = performance.now();
try {
  const d = await quorvexProbe.decodeImage(new File([window.__tiff], "a.tif"));
  if (d.width !== 6000 || d.height !== 4000) throw new Error("decoded " + d.width + "x" + d.height);
  window.__workerPreview = d.blob;
  return [performance.now() - t, null];
} catch (e) {
  return [performance.now() - t, String(e.message || e)];
}
"""

SHOW = """
const out = [];
for (const blob of [window.__corePreview, window.__workerPreview]) {
  if (!blob) { out.push(null); continue; }
  const t = performance.now();
  const b = await createImageBitmap(blob);
  b.close();
  out.push([performance.now() - t, blob.size]);
}
return out;
"""

COLD_ROUNDS = 3


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def mean(times):
    return sum(times) / len(times)


def spread(times):
    return (f"mean {mean(times):.0f} ms, min {min(times):.0f} ms, max {max(times):.0f} ms "
            f"over {len(times)}")


def pngquant(png_path):
    t0 = time.monotonic()
    out = subprocess.run(["pngquant", "256", "--speed", "3", "--force", "--output", "-", png_path],
                         capture_output=True, check=True).stdout
    return (time.monotonic() - t0) * 1000, len(out)


def main():
    photo = sys.argv[1]
    work = tempfile.mkdtemp(prefix="quorvex-palette-bench-")
    driver = wd.Driver(PROBE)
    try:
        driver.switch_to("main")
        palette(driver, photo, work)
        tiff_previews(driver, photo, work)
    finally:
        driver.close()
        subprocess.run(["rm", "-rf", work])


def palette(driver, photo, work):
    if not PALETTE:
        return
    print("palette PNG, 4000 x 3000 (12 MP)")
    print(f"{'source':<12}{'q':>4}{'encode ms':>12}{'bytes':>12}{'pngquant ms':>14}{'pngquant bytes':>16}")
    with open(photo, "rb") as f:
        photo_b64 = base64.b64encode(f.read()).decode()
    for kind in ("screenshot", "photo"):
        lossless = base64.b64decode(run(driver, DRAW, kind, photo_b64 if kind == "photo" else ""))
        src = os.path.join(work, f"{kind}.png")
        with open(src, "wb") as f:
            f.write(lossless)
        pq_ms, pq_bytes = pngquant(src)
        for q in QUALITIES:
            ms, size = run(driver, ENCODE, q)
            print(f"{kind:<12}{q:>4}{ms:>12.0f}{size:>12}{pq_ms:>14.0f}{pq_bytes:>16}")


def tiff_previews(driver, photo, work):
    tif = os.path.join(work, "a.tif")
    # The photo enlarged to 24 MP, as a JPEG-compressed TIFF (a scan's usual form), so the
    # bytes that cross WebDriver stay a few MB.
    subprocess.run(["/usr/bin/convert", photo, "-resize", "6000x4000!", "-compress", "jpeg",
                    "-quality", "90", tif], check=True)
    with open(tif, "rb") as f:
        tiff_b64 = base64.b64encode(f.read()).decode()
    loads = [load()]
    core, cold, warm, convert, failures = [], [], [], [], []
    for i in range(TIFFS):
        core.append(run(driver, CORE, tif, limit=120))
        ms, failure = run(driver, WORKER, tiff_b64 if i == 0 else "", i < COLD_ROUNDS, limit=120)
        if failure:
            failures.append(failure)
        else:
            (cold if i < COLD_ROUNDS else warm).append(ms)
        t0 = time.monotonic()
        subprocess.run(["/usr/bin/convert", tif, "png:-"], capture_output=True, check=True)
        convert.append((time.monotonic() - t0) * 1000)
    shown = run(driver, SHOW)
    loads.append(load())
    print(f"\npreview of a TIFF, 6000 x 4000 (24 MP, {os.path.getsize(tif)} bytes), {TIFFS} rounds")
    print(f"  load average: {loads[0]} at the start, {loads[1]} at the end")
    print(f"  core, by path: {spread(core)}")
    if cold:
        print(f"  worker, new  : {spread(cold)}")
    if warm:
        print(f"  worker, kept : {spread(warm)}")
    for text in sorted(set(failures)):
        print(f"  worker       : {failures.count(text)} failed: {text}")
    print(f"  convert      : {spread(convert)} (convert a.tif png:-)")
    ratios = [("core", core), ("worker new", cold), ("worker kept", warm)]
    print("  share of convert's mean: " + ", ".join(f"{name} {mean(v) / mean(convert):.2f}" for name, v in ratios if v))
    for name, r in zip(("core's", "worker's"), shown):
        if r:
            print(f"  the web view decoding the {name} PNG ({r[1]} bytes) for display: {r[0]:.0f} ms")


if __name__ == "__main__":
    main()
