"""Readability of a window as painted: contrast of every text against what the screenshot
shows behind it, and the layout faults the page script (readability.js) finds.

The background of a text is read from the window's screenshot: the most common colour in
the text's boxes that is not the text's own colour (colours taken in steps of 8 per
channel, so a gradient or a photo still has one). Reading pixels, not computed styles, is
what sees an image, a translucent layer or a backdrop behind the text: a composite of
computed backgrounds knows nothing of a photo under a caption. The text's colour is its
computed colour laid over that background with the element's opacity (and its
ancestors'), under the translucent layers above it, as the user sees it.

  check(driver, label, state, shot)  measures the window `label` in `state`, writes its
                                     screenshot to `shot`; answers the faults as lines
"""
import json
import os

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(HERE, "readability.js"), encoding="utf-8") as f:
    SCRIPT = f.read()

# Panels that scroll sideways by design, their scroll bar hidden behind arrow buttons.
SIDEWAYS = [".workspace-tabs-bar"]
# What the preview says it is doing: no notice may cover it.
KEEP_CLEAR = [".preview-processing", ".preview-note"]

# Normal text needs 4.5 : 1, large text (24 px, or 18.66 px bold) 3 : 1; a control's edge 3 : 1.
NORMAL, LARGE, EDGE = 4.5, 3.0, 3.0


def luminance(rgb):
    def channel(c):
        c /= 255
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (channel(c) for c in rgb[:3])
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    la, lb = luminance(a), luminance(b)
    return (max(la, lb) + 0.05) / (min(la, lb) + 0.05)


def over(color, alpha, behind):
    """The colour `color` laid over `behind` with that alpha."""
    return tuple(round(c * alpha + d * (1 - alpha)) for c, d in zip(color[:3], behind[:3]))


def near(a, b, limit=24):
    return max(abs(x - y) for x, y in zip(a[:3], b[:3])) <= limit


def colours(image, boxes, step=8):
    """{colour in steps of `step`: [pixel count, channel sums]} over the boxes (clipped to
    the image)."""
    w, h = image.size
    mask = 0xFF & ~(step - 1)
    out = {}
    for l, t, r, b in boxes:
        l, t, r, b = max(0, int(l)), max(0, int(t)), min(w, int(round(r))), min(h, int(round(b)))
        if r - l < 1 or b - t < 1:
            continue
        for count, rgb in image.crop((l, t, r, b)).getcolors((r - l) * (b - t)):
            key = tuple(c & mask for c in rgb)
            slot = out.setdefault(key, [0, 0, 0, 0])
            slot[0] += count
            for i in range(3):
                slot[i + 1] += rgb[i] * count
    return out


def mean(slot):
    return tuple(round(slot[i + 1] / slot[0]) for i in range(3))


def background(image, boxes, paint):
    """The most common colour in the boxes that is not the text's own (`paint` gives the
    text's colour as painted over a background), in steps of 32 per channel so that a
    photo behind the text has one too; when nearly every pixel is the text's colour, that
    colour (text the colour of its background)."""
    found = colours(image, boxes, step=32)
    total = sum(s[0] for s in found.values())
    if not total:
        return None
    ranked = sorted(found.values(), key=lambda s: -s[0])
    others = [s for s in ranked if not near(paint(mean(s)), mean(s))]
    if not others or sum(s[0] for s in others) < 0.2 * total:
        return mean(ranked[0])
    return mean(others[0])


def edge_contrast(image, box):
    """How far the most distinct colour inside a control's box stands from the colour
    around it (a ring 3 px outside the box)."""
    l, t, r, b = box
    ring = [(l - 4, t - 4, r + 4, t - 1), (l - 4, b + 1, r + 4, b + 4), (l - 4, t, l - 1, b), (r + 1, t, r + 4, b)]
    around = colours(image, ring)
    if not around:
        return None
    behind = mean(max(around.values(), key=lambda s: s[0]))
    inside = colours(image, [box])
    least = max(4, sum(s[0] for s in inside.values()) // 40)
    return max((contrast(mean(s), behind) for s in inside.values() if s[0] >= least), default=1.0)


def faults(image, measured):
    """The contrast faults of the measured texts and controls over the screenshot, and the
    page's own layout faults; each a dict {kind, sel, text, figure}."""
    out = list(measured["faults"])
    for t in measured["texts"]:
        if t["exempt"]:
            continue
        alpha = t["color"][3] * t["opacity"]

        def paint(behind, t=t, alpha=alpha):
            painted = over(t["color"], alpha, behind)
            # A translucent layer over the text tints it as it tints what is behind.
            for veil in t["veils"]:
                painted = over(veil, veil[3], painted)
            return painted
        behind = background(image, t["boxes"], paint)
        if behind is None:
            continue
        painted = paint(behind)
        ratio = contrast(painted, behind)
        need = LARGE if t["large"] else NORMAL
        if ratio < need:
            out.append({"kind": "low contrast", "sel": t["sel"], "text": t["text"],
                        "figure": f"{ratio:.2f} : 1 (needs {need}; text {hexed(painted)} on {hexed(behind)}, "
                                  f"{t['size']:g} px)"})
    for c in measured["controls"]:
        ratio = edge_contrast(image, c["box"])
        if ratio is not None and ratio < EDGE:
            out.append({"kind": "control edge hard to see", "sel": c["sel"], "text": c["state"],
                        "figure": f"{ratio:.2f} : 1 (needs {EDGE})"})
    return out


def hexed(rgb):
    return "#" + "".join(f"{c:02x}" for c in rgb[:3])


def line(state, fault):
    text = f' "{fault["text"]}"' if fault["text"] else ""
    return f'{state}: {fault["kind"]}: {fault["sel"]}{text}: {fault["figure"]}'


def measure(driver, label):
    body = SCRIPT + f"\nreturn readabilityOf({json.dumps({'sideways': SIDEWAYS, 'keepClear': KEEP_CLEAR})});"
    answer = driver.run_js(label, body)
    if isinstance(answer, dict) and "jsError" in answer:
        raise RuntimeError(f"the measuring script failed in {label}: {answer['jsError']}")
    return answer


def same_layout(a, b):
    key = lambda m: sorted((t["sel"], t["text"], tuple(map(tuple, t["boxes"]))) for t in m["texts"])
    return key(a) == key(b)


def check(driver, label, state, shot):
    """Measures the window in its current state and screenshots it. The page is measured
    before and after the screenshot: a notice that came or went in between would set the
    screenshot apart from the figures, so that round is taken again."""
    for _ in range(4):
        before = measure(driver, label)
        driver.shot(label, shot)
        after = measure(driver, label)
        if same_layout(before, after):
            break
    with Image.open(shot) as im:
        image = im.convert("RGB")
        if image.size != tuple(after["size"]):
            # The screenshot is in device pixels; the boxes are in CSS pixels.
            image = image.resize(tuple(after["size"]))
        return [line(state, f) for f in faults(image, after)]
