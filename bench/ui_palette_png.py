"""The interface's palette PNG and its image worker in the probe window (build/quorvex-probe
under Xvfb and WebKitWebDriver):

- encodePalettePng of a 12-MP screenshot-like image (drawn on the page's canvas) and of a
  12-MP photo (bench/photos.sh) at quality 50, 80 and 99: encode time and bytes, against
  `pngquant 256 --speed 3` on the same pixels;
- the worker's decode (decodeImage → runImageWorker, one new worker each) of 20 TIFFs of
  24 MP, against `/usr/bin/convert a.tif png:-` per file.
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

DECODE = """
const [tiff, n] = arguments;
const bytes = Uint8Array.from(atob(tiff), (ch) => ch.charCodeAt(0));
const times = [], failures = [];
for (let i = 0; i < n; i++) {
  const t = performance.now();
  try {
    const d = await quorvexProbe.decodeImage(new File([bytes], "p" + i + ".tif"));
    if (d.width !== 6000 || d.height !== 4000) throw new Error("decoded " + d.width + "x" + d.height);
    times.push(performance.now() - t);
  } catch (e) {
    failures.push(String(e.message || e));
  }
}
return [times, failures];
"""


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

        tif = os.path.join(work, "a.tif")
        # The photo enlarged to 24 MP, as a JPEG-compressed TIFF (a scan's usual form), so the
        # bytes that cross WebDriver stay a few MB.
        subprocess.run(["/usr/bin/convert", photo, "-resize", "6000x4000!", "-compress", "jpeg",
                        "-quality", "90", tif], check=True)
        with open(tif, "rb") as f:
            tiff_b64 = base64.b64encode(f.read()).decode()
        times, failures = run(driver, DECODE, tiff_b64, TIFFS, limit=TIFFS * 90)
        t0 = time.monotonic()
        for _ in range(TIFFS):
            subprocess.run(["/usr/bin/convert", tif, "png:-"], capture_output=True, check=True)
        convert_ms = (time.monotonic() - t0) * 1000 / TIFFS
        print(f"\nworker decode of {TIFFS} TIFFs, 6000 x 4000 (24 MP, {os.path.getsize(tif)} bytes)")
        if times:
            print(f"  worker : mean {sum(times) / len(times):.0f} ms, min {min(times):.0f} ms, "
                  f"max {max(times):.0f} ms over {len(times)} decodes")
        for text in sorted(set(failures)):
            print(f"  worker : {failures.count(text)} failed: {text}")
        print(f"  convert: mean {convert_ms:.0f} ms per file (convert a.tif png:-)")
    finally:
        driver.close()
        subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    main()
