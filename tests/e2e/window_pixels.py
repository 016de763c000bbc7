#!/usr/bin/python3
"""Pixels of X windows in a screenshot of the root window.

  window_pixels.py [--until R,G,B] OUT.png NAME...
      for each window title: its rectangle and depth (from xwininfo), the pixel 40 px in
      from its lower right corner and its centre pixel; also the root's corner pixels.
      Prints JSON. --until: shoots again (for up to 60 s) until the first window's
      pixel is that colour, since a loaded machine paints late.
"""
import json
import re
import subprocess
import sys
import time

from PIL import Image


def info(name):
    out = subprocess.run(["xwininfo", "-name", name], capture_output=True, text=True).stdout

    def field(label):
        m = re.search(r"^\s*" + re.escape(label) + r":\s*(-?\d+)", out, re.M)
        return int(m.group(1)) if m else None

    return {"x": field("Absolute upper-left X"), "y": field("Absolute upper-left Y"),
            "width": field("Width"), "height": field("Height"), "depth": field("Depth")}


def shoot(argv):
    subprocess.run(["import", "-window", "root", argv[1]], check=True)
    with Image.open(argv[1]) as im:
        rgb = im.convert("RGB")
        w, h = rgb.size
        result = {"root": [list(rgb.getpixel(p)) for p in ((0, 0), (w - 1, 0), (0, h - 1), (w - 1, h - 1))]}
        for name in argv[2:]:
            win = info(name)
            if win["x"] is not None and win["width"]:
                px = (win["x"] + win["width"] - 40, win["y"] + win["height"] - 40)
                win["pixel"] = list(rgb.getpixel(px))
                win["centre"] = list(rgb.getpixel((win["x"] + win["width"] // 2, win["y"] + win["height"] // 2)))
            result[name] = win
    return result


def main(argv):
    until = None
    if len(argv) > 2 and argv[1] == "--until":
        until = [int(c) for c in argv[2].split(",")]
        argv = argv[:1] + argv[3:]
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    deadline = time.monotonic() + 60
    result = shoot(argv)
    while until and result[argv[2]].get("pixel") != until and time.monotonic() < deadline:
        time.sleep(0.5)
        result = shoot(argv)
    print(json.dumps(result))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
