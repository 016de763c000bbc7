"""A slider drag in the real main window: 60 quality changes over 2 s. Reports how many
application-profile saves reached the disk (each save renames a new app-profile.json into
place; inotify counts them), the bytes sent per second, and the core's answer time per save
(ten saves of the same profile sent one after another from the page)."""
import json
import os
import shlex
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from e2e_env import Env  # noqa: E402

# Counts the renames onto app-profile.json in a folder for some seconds (ctypes inotify).
WATCH = r"""
import ctypes, os, select, struct, sys, time
folder, seconds, out = sys.argv[1], float(sys.argv[2]), sys.argv[3]
libc = ctypes.CDLL("libc.so.6", use_errno=True)
fd = libc.inotify_init1(os.O_NONBLOCK)
libc.inotify_add_watch(fd, folder.encode(), 0x80 | 0x08)  # IN_MOVED_TO | IN_CLOSE_WRITE
count, end = 0, time.time() + seconds
open(out + ".ready", "w").close()
while time.time() < end:
    if not select.select([fd], [], [], 0.1)[0]:
        continue
    data = os.read(fd, 65536)
    i = 0
    while i < len(data):
        _, mask, _, length = struct.unpack_from("iIII", data, i)
        name = data[i + 16:i + 16 + length].rstrip(b"\0").decode()
        if name == "app-profile.json":
            count += 1
        i += 16 + length
open(out, "w").write(str(count))
"""

DRAG = r"""
for (let i=0;i<150&&!document.querySelector('[data-view]');i++) await new Promise(r=>setTimeout(r,100));
const q = [...document.querySelectorAll('input[type=range]')].find(i => i.getAttribute('aria-label') === '画质');
const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
const t0 = performance.now();
for (let i = 0; i < 60; i++) {
  set.call(q, String(30 + i));
  q.dispatchEvent(new Event('input', {bubbles: true}));
  await new Promise(r => setTimeout(r, 2000 / 60));
}
const dragMs = performance.now() - t0;
await new Promise(r => setTimeout(r, 3000));
const profile = await quorVex.loadAppProfile();
const bytes = JSON.stringify({profile}).length;
return {dragMs, bytes, lastQuality: profile.settings.quality};
"""

TIMED = r"""
const profile = await quorVex.loadAppProfile();
const times = [];
for (let i = 0; i < 10; i++) {
  const t = performance.now();
  await quorVex.saveAppProfile(profile);
  times.push(performance.now() - t);
}
times.sort((a, b) => a - b);
return [times[5], times[9]];
"""


def main():
    e = Env()
    try:
        folder = os.path.join(e.t, "data", "com.quorvex.desktop")
        os.makedirs(folder, exist_ok=True)
        watcher = os.path.join(e.t, "watch.py")
        with open(watcher, "w") as f:
            f.write(WATCH)
        out = os.path.join(e.t, "renames")
        start = (f"/usr/bin/python3 {shlex.quote(watcher)} {shlex.quote(folder)} 14 {shlex.quote(out)} </dev/null >/dev/null 2>&1 & "
                 f"while [ ! -e {shlex.quote(out)}.ready ]; do sleep 0.05; done; echo ok")
        wait = f"while [ ! -e {shlex.quote(out)} ]; do sleep 0.2; done; cat {shlex.quote(out)}"
        r = e.wd("--js", "main:for (let i=0;i<150&&!document.querySelector('[data-view]');i++) "
                         "await new Promise(r=>setTimeout(r,100)); await new Promise(r=>setTimeout(r,2000)); return 1",
                 "--run", start, "--js", "main:" + DRAG, "--run", wait, "--js", "main:" + TIMED)
        v = r["values"]
        drag, renames, (median, worst) = v[2], int(v[3]), v[4]
        seconds = drag["dragMs"] / 1000
        print(f"60 quality changes in {drag['dragMs']:.0f} ms")
        print(f"save_app_profile writes during the drag: {renames}")
        print(f"bytes sent per second: {renames * drag['bytes'] / seconds:.0f} ({drag['bytes']} bytes a save)")
        print(f"core answer per save: median {median:.1f} ms, slowest of ten {worst:.1f} ms")
        print(f"profile on disk holds quality {drag['lastQuality']} (last set: 89)")
        return 0 if drag["lastQuality"] == 89 else 1
    finally:
        e.cleanup()


if __name__ == "__main__":
    sys.exit(main())
