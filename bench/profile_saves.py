"""A slider drag in the real main window: 60 quality changes over 2 s. Reports how many
application-profile saves reached the core, the bytes sent per second, and the core's
answer time per save (the atomic write of app-profile.json included)."""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from e2e_env import Env  # noqa: E402

DRAG = r"""
for (let i=0;i<150&&!document.querySelector('[data-view]');i++) await new Promise(r=>setTimeout(r,100));
await new Promise(r=>setTimeout(r,1500));
const shell = window.__QUORVEX_SHELL__;
const invoke = shell.invoke.bind(shell);
const saves = [];
try {
  shell.invoke = (command, args) => {
    if (command !== 'save_app_profile') return invoke(command, args);
    const started = performance.now();
    const bytes = JSON.stringify(args ?? {}).length;
    const done = invoke(command, args);
    done.finally(() => saves.push({ bytes, ms: performance.now() - started }));
    return done;
  };
} catch (e) { return {error: 'cannot observe the shell: ' + e}; }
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
const total = saves.reduce((a, s) => a + s.bytes, 0);
const times = saves.map(s => s.ms).sort((a, b) => a - b);
return {saves: saves.length, dragMs, bytesPerSecond: total / (dragMs / 1000),
        medianMs: times[Math.floor(times.length / 2)] ?? null, maxMs: times.at(-1) ?? null,
        lastQuality: (await quorVex.loadAppProfile()).settings.quality};
"""


def main():
    e = Env()
    try:
        r = e.wd("--js", "main:" + DRAG)
        v = r["values"][0]
        if "error" in v:
            print(v["error"])
            return 1
        print(f"60 quality changes in {v['dragMs']:.0f} ms")
        print(f"save_app_profile calls: {v['saves']}")
        print(f"bytes sent per second: {v['bytesPerSecond']:.0f}")
        print(f"core answer per save: median {v['medianMs']:.1f} ms, max {v['maxMs']:.1f} ms")
        print(f"profile on disk holds quality {v['lastQuality']} (last set: 89)")
        return 0 if v["lastQuality"] == 89 else 1
    finally:
        e.cleanup()


if __name__ == "__main__":
    sys.exit(main())
