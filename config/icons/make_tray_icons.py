#!/usr/bin/python3
"""Draws the two menu-bar icons: tray-light.png (white square, dark marks) and
tray-dark.png (near-black square, light marks). 64 x 64 RGBA, 72 dpi.

    /usr/bin/python3 config/icons/make_tray_icons.py
"""
import os

from PIL import Image, ImageDraw

SIZE = 64
K = 8  # drawn at K times the size, then reduced with a box filter
HERE = os.path.dirname(os.path.abspath(__file__))


def draw(square, mountain, marks):
    big = Image.new("RGBA", (SIZE * K, SIZE * K), (0, 0, 0, 0))
    d = ImageDraw.Draw(big)
    # The square covers columns 3..60 and rows 3..61.
    d.rounded_rectangle((3 * K, 3 * K, 61 * K - 1, 62 * K - 1), radius=13 * K, fill=square)
    # Two peaks, the right one lower.
    d.polygon([(10 * K, 50 * K), (24 * K, 24 * K), (32 * K, 37 * K), (38 * K, 30 * K),
               (52 * K, 50 * K)], fill=mountain)
    # The sun, upper right.
    d.ellipse((40 * K, 11 * K, 50 * K, 21 * K), fill=marks)
    # The plus sign in the lower right corner.
    cx, cy, arm, half = 50 * K, 51 * K, 7 * K, int(1.5 * K)
    d.rectangle((cx - arm, cy - half, cx + arm, cy + half), fill=marks)
    d.rectangle((cx - half, cy - arm, cx + half, cy + arm), fill=marks)
    return big.resize((SIZE, SIZE), Image.BOX)


def main():
    light = draw((255, 255, 255, 255), (72, 76, 82, 255), (20, 21, 24, 255))
    dark = draw((22, 23, 26, 255), (196, 199, 204, 255), (255, 255, 255, 255))
    for name, image in (("tray-light.png", light), ("tray-dark.png", dark)):
        image.save(os.path.join(HERE, name), dpi=(72, 72), optimize=True)


if __name__ == "__main__":
    main()
