#!/usr/bin/python3
"""Holds an X key grab on the root window, as another application would (python3-xlib).

  grab_key.py ctrl+alt+u    grabs the combination (with and without Caps and Num Lock),
                            prints "GRABBED" and keeps it until killed
"""
import signal
import sys

from Xlib import X, XK, display

MODS = {"ctrl": X.ControlMask, "control": X.ControlMask, "alt": X.Mod1Mask, "shift": X.ShiftMask,
        "super": X.Mod4Mask}


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    *mods, key = argv[1].lower().split("+")
    mask = 0
    for m in mods:
        mask |= MODS[m]
    d = display.Display()
    code = d.keysym_to_keycode(XK.string_to_keysym(key))
    root = d.screen().root
    for extra in (0, X.LockMask, X.Mod2Mask, X.LockMask | X.Mod2Mask):
        root.grab_key(code, mask | extra, True, X.GrabModeAsync, X.GrabModeAsync)
    d.sync()
    print("GRABBED", flush=True)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    while True:
        d.next_event()


if __name__ == "__main__":
    sys.exit(main(sys.argv))
