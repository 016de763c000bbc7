"""Results written through export_images from the real main window (build/quorvex-automation
under Xvfb and WebKitWebDriver): 1, 8 and 64 MiB of bytes made in the page, timed from the
page's call until the core's answer is back (byte array to numbers, the command, the file
write), against `cp` of a file of the same size. Runs in a private HOME."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "e2e"))
import wd  # noqa: E402
from probe_js import run  # noqa: E402

BUILD = os.environ.get("QUORVEX_BUILD_DIR", os.path.join(here, "..", "build"))
SIZES_MIB = (1, 8, 64)
ROUNDS = 3

EXPORT = """
const [mib, folder, round] = arguments;
const data = new Uint8Array(mib * 1048576);
for (let i = 0; i < data.length; i++) data[i] = (i * 2654435761) >>> 24;
const t = performance.now();
const answer = await quorVex.exportImages({ mode: "fixed-folder", suffix: "-quorvex", fixedFolder: folder,
  items: [{ outputName: `r${mib}-${round}.png`, data }] });
const ms = performance.now() - t;
if (!answer.ok) throw new Error(answer.error);
return [ms, answer.paths[0]];
"""


def main():
    home = tempfile.mkdtemp(prefix="quorvex-export-bench-")
    out = os.path.join(home, "out")
    os.mkdir(out)
    os.environ.update(HOME=home, XDG_DATA_HOME=home + "/data", XDG_CONFIG_HOME=home + "/cfg",
                      XDG_CACHE_HOME=home + "/cache")
    driver = wd.Driver(os.path.join(BUILD, "quorvex-automation"))
    try:
        driver.switch_to("main")
        print(f"{'size':>8}{'export ms':>12}{'cp ms':>10}{'ratio':>8}   (best of {ROUNDS})")
        for mib in SIZES_MIB:
            page = []
            for n in range(ROUNDS):
                ms, path = run(driver, EXPORT, mib, out, n)
                if os.path.getsize(path) != mib * 1048576:
                    raise SystemExit(f"{path}: wrong size")
                page.append(ms)
            copies = []
            for n in range(ROUNDS):
                target = os.path.join(out, f"cp{mib}-{n}.png")
                t0 = time.monotonic()
                subprocess.run(["cp", path, target], check=True)
                copies.append((time.monotonic() - t0) * 1000)
            best, ref = min(page), min(copies)
            print(f"{mib:>5} MiB{best:>12.0f}{ref:>10.1f}{best / max(ref, 0.1):>8.0f}x")
    finally:
        driver.close()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
