"""The pasteboard monitor's hand-off in build/quorvex-fixture under Xvfb: the time from
`xclip -quiet -selection clipboard -t image/png -i` of a 4000 x 3000 PNG to the pending
item, against the transfer alone (`xclip -o -t image/png` of the same selection, timed
with hyperfine). Target: under 650 ms plus that transfer time. The item is stored right
before the monitor creates the floating window, so the hand-off ends when X11 shows
that window; the page then takes the item as the floating window does (the core caches
the bytes from their address and answers the file's path), its time shown apart, beside
the older roads (the bytes fetched into the page; base64 in the answer).
Then the same copy in the product's own floating window (build/quorvex-automation), up
before the copy: from the event's arrival in the page to the copied image's card, whose
source is the cached file the window acts on (target: within 500 ms), and on to the
finished compression.
Then the peak resident size of the application process over a hand-off of a PNG of
nearly 128 MiB, against 3 x the image's size; the peak after the page's take is shown apart.
"""
import json
import os
import shlex
import statistics
import subprocess
import sys
import zlib
import struct

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "e2e"))
from e2e_env import FIXTURE, Env  # noqa: E402

RUNS = 3
PREFS = {"minimizeToTray": True, "showInTaskbarDock": True, "clipboardWatcherEnabled": True,
         "clipboardExcludeOffice": True, "clipboardExcludedApps": []}
# The application process: the child of the driver that wd.py started.
APP_PID = "for d in $(pgrep -P $PPID -x WebKitWebDriver); do pgrep -P $d | head -1; done"


def stored_png(path, width, height):
    """An RGBA PNG of random pixels, stored without compression: as big as it gets."""
    row = width * 4
    with open(path, "wb") as f:
        def chunk(kind, data):
            f.write(struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data)))
        f.write(b"\x89PNG\r\n\x1a\n")
        chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
        z = zlib.compressobj(0)
        parts = []
        noise = os.urandom(row * 64)
        for y in range(height):
            start = (y * 4099) % (len(noise) - row)
            parts.append(z.compress(b"\0" + noise[start:start + row]))
        parts.append(z.flush())
        chunk(b"IDAT", b"".join(parts))
        chunk(b"IEND", b"")


# The page's take as the floating window makes it: the item with its bytes at an address,
# handed back to the core to be cached from there; the older road that fetched the bytes
# into the page; and the oldest, the bytes as base64 in the answer.
TAKE = ("const r = await s.invoke('take_pending_clipboard', {byAddress: true});"
        "return r && await s.invoke('cache_image_data', {dataAddress: r.dataUrl, fileName: r.name});")
TAKE_FETCHED = ("const r = await s.invoke('take_pending_clipboard', {byAddress: true});"
                "return r && (await (await fetch(r.dataUrl)).arrayBuffer()).byteLength;")
TAKE_BASE64 = "const r = await s.invoke('take_pending_clipboard'); return r && r.data.length;"
# The floating window's page: when the copied image's event came, when its card showed.
WATCH = ("window.came = null; window.carded = null;"
         "await s.listen('clipboard:image', () => { window.came ??= Date.now(); });"
         "new MutationObserver(() => { if (document.querySelector('article.result-card')) window.carded ??= Date.now(); })"
         ".observe(document.body, {subtree: true, childList: true}); return Date.now();")
DONE = 'document.querySelector("article.result-card.done, article.result-card.error")'


def session(env, image, reference=False, take=TAKE):
    q = shlex.quote
    pid = q(os.path.join(env.t, "xclip.pid"))
    steps = [
        "--js", "main:await s.invoke('update_desktop_preferences', {preferences: %s});"
                "await new Promise(r => setTimeout(r, 1500)); return null;" % json.dumps(PREFS),
        "--run", f"p=$({APP_PID}); grep VmHWM /proc/$p/status | tr -s ' ' | cut -d' ' -f2",
        "--run", f"t0=$(date +%s%3N); xclip -quiet -selection clipboard -t image/png -i {q(image)} "
                 f">/dev/null 2>&1 & echo $! >{pid}; "
                 "while [ $(( $(date +%s%3N) - t0 )) -lt 25000 ]; do xwininfo -name 'Quorvex Results' "
                 ">/dev/null 2>&1 && { echo $(( $(date +%s%3N) - t0 )); break; }; sleep 0.01; done",
        "--run", f"p=$({APP_PID}); grep VmHWM /proc/$p/status | tr -s ' ' | cut -d' ' -f2",
        # Bounded below wd.py's 30 s script limit: a take still running counts as null.
        "--js", "main:const t0 = Date.now(); const r = await Promise.race([(async () => { %s })(),"
                "new Promise(done => setTimeout(() => done('late'), 25000))]);"
                "return [Date.now() - t0, r === 'late' ? null : r];" % take,
        "--run", f"p=$({APP_PID}); grep VmHWM /proc/$p/status | tr -s ' ' | cut -d' ' -f2",
    ]
    if reference:
        out = q(os.path.join(env.t, "hyperfine.json"))
        steps += ["--run", "hyperfine --warmup 1 --runs 5 --export-json " + out +
                  " 'xclip -o -selection clipboard -t image/png > /dev/null' >&2; "
                  f"/usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[\"results\"][0][\"mean\"])' {out}"]
    steps += ["--run", f"kill $(cat {pid}); echo done"]
    if reference:
        # xclip's own start (reading the file, taking the selection) is inside the hand-off
        # time but not inside the transfer: timed apart, with nobody owning the selection before.
        steps += ["--run", f"t0=$(date +%s%3N); xclip -quiet -selection clipboard -t image/png -i {q(image)} "
                           f">/dev/null 2>&1 & echo $! >{pid}; "
                           "while [ $(( $(date +%s%3N) - t0 )) -lt 25000 ]; do "
                           "xclip -o -selection clipboard -t TARGETS 2>/dev/null | grep -q image/png "
                           "&& { echo $(( $(date +%s%3N) - t0 )); break; }; sleep 0.01; done; kill $(cat " + pid + ")"]
    v = env.wd(*steps, binary=FIXTURE, timeout=600)["values"]
    # No window within the step's time (about 25 s): no hand-off, counted as missing.
    handed = bool(v[2])
    result = {"latency_ms": int(v[2]) if handed else float("inf"),
              "take_ms": v[4][0] if v[4][1] else float("inf"),
              "hwm_before_kb": int(v[1]), "hwm_handed_kb": int(v[3]), "hwm_after_kb": int(v[5])}
    if reference:
        result["transfer_ms"] = float(v[6]) * 1000
        result["xclip_start_ms"] = int(v[8]) if v[8] else float("inf")
    return result


def in_floating_window(env, image):
    """The copy handed to the product's floating window, up before it: [copied at, event at
    the page, card shown, card finished] in ms of the epoch."""
    q = shlex.quote
    pid = q(os.path.join(env.t, "xclip.pid"))
    v = env.wd(
        "--js", "main:await s.invoke('update_desktop_preferences', {preferences: %s});"
                "await s.invoke('show_dropzone_window'); return null;" % json.dumps(PREFS),
        "--js", "dropzone:" + WATCH,
        "--run", f"date +%s%3N; xclip -quiet -selection clipboard -t image/png -i {q(image)} >/dev/null 2>&1 & "
                 f"echo $! >{pid}",
        "--js", "dropzone:for (let i = 0; i < 250 && !(%s); i++) await new Promise(r => setTimeout(r, 100));"
                "return [window.came, window.carded, %s ? Date.now() : null];" % (DONE, DONE),
        "--run", f"kill $(cat {pid}); echo done",
        timeout=600)["values"]
    return [int(v[2])] + v[3]


def main():
    env = Env()
    try:
        photo = os.path.join(env.t, "photo.png")
        subprocess.run(["/usr/bin/convert", "-seed", "3", "-size", "4000x3000", "plasma:fractal", photo], check=True)
        size = os.path.getsize(photo)
        results = [session(env, photo, reference=(i == 0)) for i in range(RUNS)]
        transfer = results[0]["transfer_ms"]
        latency = statistics.median(r["latency_ms"] for r in results)
        print("4000x3000 PNG (%.1f MiB): hand-off %s ms (median %d), transfer alone %.0f ms; target < %.0f ms: %s"
              % (size / 2**20, [r["latency_ms"] for r in results], latency, transfer, 650 + transfer,
                 "met" if latency < 650 + transfer else "MISSED"))
        print("  of which xclip's own start (file read, selection taken): %s ms" % results[0]["xclip_start_ms"])
        fetched = session(env, photo, take=TAKE_FETCHED)
        old = session(env, photo, take=TAKE_BASE64)
        print("  the page's take through the bridge: %s ms (the bytes cached by the core from their address); "
              "fetched into the page: %s ms; as base64 in the answer: %s ms"
              % ([r["take_ms"] for r in results], fetched["take_ms"], old["take_ms"]))
        real = [in_floating_window(env, photo) for _ in range(RUNS)]
        took = [c - a if a and c else float("inf") for _, a, c, _ in real]
        print("  in the floating window: copy to the event in the page %s ms; event to the image's card %s ms "
              "(median %s); target <= 500 ms: %s; card to finished compression %s ms"
              % ([a - t if a else None for t, a, _, _ in real], took, statistics.median(took),
                 "met" if statistics.median(took) <= 500 else "MISSED",
                 [d - c if c and d else None for _, _, c, d in real]))

        big = os.path.join(env.t, "big.png")
        stored_png(big, 5790, 5790)
        size = os.path.getsize(big)
        r = session(env, big)
        growth = (r["hwm_handed_kb"] - r["hwm_before_kb"]) * 1024
        print("%.1f MiB PNG: hand-off %s ms; application peak %.0f MiB (%.0f MiB before the copy), "
              "growth %.2f x the image; target <= 3 x: %s"
              % (size / 2**20, r["latency_ms"], r["hwm_handed_kb"] / 1024, r["hwm_before_kb"] / 1024,
                 growth / size, "met" if growth <= 3 * size else "MISSED"))
        print("  after the page's take through the bridge (%s ms): peak %.0f MiB, growth %.2f x the image"
              % (r["take_ms"] if r["take_ms"] != float("inf") else "not done in 25000", r["hwm_after_kb"] / 1024,
                 (r["hwm_after_kb"] - r["hwm_before_kb"]) * 1024 / size))
    finally:
        env.cleanup()


if __name__ == "__main__":
    main()
