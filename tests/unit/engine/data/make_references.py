#!/usr/bin/python3
# Makes the committed Pillow reference outputs of the resampler tests. Run once:
#   /usr/bin/python3 tests/unit/engine/data/make_references.py
# The plasma must match testing::plasma in encode_support.h.
import math
import os

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))


def plasma(w, h):
    out = bytearray(w * h * 3)
    i = 0
    for y in range(h):
        for x in range(w):
            for c in range(3):
                v = (math.sin(x * 0.021 * (c + 1) + y * 0.013)
                     + math.sin(math.hypot(x - 600.0, y - 400.0) * 0.017 + c)
                     + math.sin(y * 0.031 - x * 0.007 * c))
                q = math.floor((v + 3.0) / 6.0 * 255.0 + 0.5)
                out[i] = int(min(255.0, max(0.0, q)))
                i += 1
    return Image.frombytes("RGB", (w, h), bytes(out))


src = plasma(1200, 800)
src.resize((300, 200), Image.LANCZOS).save(os.path.join(HERE, "plasma_lanczos_300x200.png"))
src.resize((300, 200), Image.BILINEAR).save(os.path.join(HERE, "plasma_bilinear_300x200.png"))
