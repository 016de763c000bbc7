"""The library view in the real main window. For each record count (arguments, default
0 500 2000) a fresh home is seeded from the page with that many records of about 1 MB of
bytes each (a small real PNG as the preview), then the library tab is chosen and the time to
its first card (or the empty text) is measured, best of 3. Also reports the size on disk of
the web view's IndexedDB folder."""
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from e2e_env import Env  # noqa: E402

PLUGINS = json.dumps([{"id": "gallery", "enabled": True, "kind": "builtin", "nameZh": "图库", "nameEn": "Library"}])
ENABLE = (f"main:localStorage.setItem('quorvex.workspacePlugins.v2', {json.dumps(PLUGINS)}); "
          "setTimeout(() => location.reload(), 50); return 1")
READY = ('main:for (let i=0;i<150&&!document.querySelector("[data-tab-id=gallery]");i++) '
         'await new Promise(r=>setTimeout(r,100)); await new Promise(r=>setTimeout(r,1500)); return 1')

SEED = r"""main:
const count = %d;
const c = document.createElement('canvas'); c.width = 64; c.height = 48;
const g = c.getContext('2d'); g.fillStyle = '#3a7'; g.fillRect(0, 0, 64, 48);
const preview = await new Promise(r => c.toBlob(r, 'image/png'));
const bytes = new Uint8Array(1 << 20);
for (let i = 0; i < bytes.length; i += 65536) crypto.getRandomValues(bytes.subarray(i, i + 65536));
const db = await new Promise((ok, no) => { const o = indexedDB.open('quorvex-gallery', 1);
  o.onupgradeneeded = () => o.result.createObjectStore('images', {keyPath: 'id'});
  o.onsuccess = () => ok(o.result); o.onerror = () => no(o.error); });
for (let start = 0; start < count; start += 50) {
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
return count;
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


def run(count):
    e = Env()
    try:
        timed = TIMED % json.dumps(".library-card" if count else ".library-empty")
        r = e.wd("--js", ENABLE, "--js", READY, "--js", SEED % count,
                 "--js", timed, "--js", timed, "--js", timed, timeout=1800)
        times = r["values"][3:6]
        return {"records": count, "first_card_ms": round(min(times), 1), "runs_ms": [round(t, 1) for t in times],
                "indexeddb_bytes": folder_bytes(e.t)}
    finally:
        e.cleanup()


def main():
    counts = [int(a) for a in sys.argv[1:]] or [0, 500, 2000]
    for count in counts:
        print(json.dumps(run(count)), flush=True)


if __name__ == "__main__":
    main()
