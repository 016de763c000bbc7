"""The library view in the real main window. For each record count (arguments, default
0 500 2000) a fresh home is seeded from the page with that many records of about 1 MB of
bytes each (a small real PNG as the preview), then the library tab is chosen and the time to
its first card (or the empty text) is measured: the first opening on its own (a library
written by an older build is upgraded then), and the best of 3 after it. Also reports the
size on disk of the web view's IndexedDB folder and how long the seeding took. The records
go in batches of one driver step each, so no step outlasts the driver's limit however many
there are. The seed is the oldest layout of the database, one store of whole records, as a
library kept since then holds it.

With `--build DIR` (repeatable) each count is measured with each build's executable in
turn, for an A/B in one run on one machine: `--build build --build /path/to/main/build`."""
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from e2e_env import QUORVEX, Env  # noqa: E402

PLUGINS = json.dumps([{"id": "gallery", "enabled": True, "kind": "builtin", "nameZh": "图库", "nameEn": "Library"}])
ENABLE = (f"main:localStorage.setItem('quorvex.workspacePlugins.v2', {json.dumps(PLUGINS)}); "
          "setTimeout(() => location.reload(), 50); return 1")
READY = ('main:for (let i=0;i<150&&!document.querySelector("[data-tab-id=gallery]");i++) '
         'await new Promise(r=>setTimeout(r,100)); await new Promise(r=>setTimeout(r,1500)); return 1')

SEED_BATCH = 250

SEED = r"""main:
const first = %d, count = %d;
const t0 = performance.now();
const c = document.createElement('canvas'); c.width = 64; c.height = 48;
const g = c.getContext('2d'); g.fillStyle = '#3a7'; g.fillRect(0, 0, 64, 48);
const preview = await new Promise(r => c.toBlob(r, 'image/png'));
const bytes = new Uint8Array(1 << 20);
for (let i = 0; i < bytes.length; i += 65536) crypto.getRandomValues(bytes.subarray(i, i + 65536));
const db = await new Promise((ok, no) => { const o = indexedDB.open('quorvex-gallery', 1);
  o.onupgradeneeded = () => o.result.createObjectStore('images', {keyPath: 'id'});
  o.onsuccess = () => ok(o.result); o.onerror = () => no(o.error); });
for (let start = first; start < count; start += 50) {
  await new Promise((ok, no) => {
    const tx = db.transaction('images', 'readwrite');
    const store = tx.objectStore('images');
    for (let i = start; i < Math.min(count, start + 50); i++) {
      bytes[0] = i & 255; bytes[1] = i >> 8;
      store.put({id: 'bench:' + i, name: 'bench-' + i + '.webp', createdAt: 1700000000000 + i,
        originalBytes: 2 << 20, outputBytes: bytes.length, width: 64, height: 48, mimeType: 'image/webp',
        blob: new Blob([bytes], {type: 'image/webp'}), previewBlob: preview, folderId: ''});
    }
    tx.oncomplete = ok; tx.onerror = () => no(tx.error);
  });
}
db.close();
return performance.now() - t0;
"""

# Chooses the library tab and waits for its first card or its empty text; back to the
# workspace afterwards so the next run starts from there.
TIMED = r"""main:
const tab = document.querySelector('[data-tab-id=gallery]');
const shown = () => document.querySelector(%s);
const t0 = performance.now();
tab.click();
while (!shown()) await new Promise(r => requestAnimationFrame(r));
const ms = performance.now() - t0;
document.querySelector('[data-tab-id=workspace]').click();
await new Promise(r => setTimeout(r, 500));
return ms;
"""


def folder_bytes(root):
    total = 0
    for base, _dirs, files in os.walk(root):
        if "IndexedDB" not in base and "indexeddb" not in base.lower():
            continue
        for f in files:
            try:
                total += os.path.getsize(os.path.join(base, f))
            except OSError:
                pass
    return total


def run(count, binary):
    e = Env()
    # A batch of 250 records of 1 MB takes well over the driver's default step limit on a
    # loaded machine.
    e.env["QUORVEX_WD_STEP_LIMIT"] = "600"
    try:
        timed = TIMED % json.dumps(".library-card" if count else ".library-empty")
        seeds = []
        for first in range(0, count, SEED_BATCH):
            seeds += ["--js", SEED % (first, min(count, first + SEED_BATCH))]
        r = e.wd("--js", ENABLE, "--js", READY, *seeds,
                 "--js", timed, "--js", timed, "--js", timed, "--js", timed, binary=binary, timeout=7200)
        values = r["values"]
        seeded = values[2:2 + len(seeds) // 2]
        if any(not isinstance(v, (int, float)) for v in seeded):
            raise SystemExit(f"seeding failed: {seeded}")
        times = values[2 + len(seeds) // 2:]
        if any(not isinstance(v, (int, float)) for v in times):
            raise SystemExit(f"timing failed: {times}")
        return {"records": count, "first_card_ms": round(min(times[1:]), 1), "first_open_ms": round(times[0], 1),
                "runs_ms": [round(t, 1) for t in times],
                "indexeddb_bytes": folder_bytes(e.t), "seed_s": round(sum(seeded) / 1000, 1)}
    finally:
        e.cleanup()


def main():
    args, builds, counts = sys.argv[1:], [], []
    while args:
        a = args.pop(0)
        if a == "--build" and args:
            builds.append(os.path.abspath(args.pop(0)))
        else:
            counts.append(int(a))
    for count in counts or [0, 500, 2000]:
        for build in builds or [os.path.dirname(QUORVEX)]:
            result = run(count, os.path.join(build, "quorvex-automation"))
            print(json.dumps({"build": build, **result}), flush=True)


if __name__ == "__main__":
    main()
