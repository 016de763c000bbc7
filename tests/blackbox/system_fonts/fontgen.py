"""One-glyph fonts made with fontTools for the system-font tests."""
import io
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from harness import Harness  # noqa: E402

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTCollection, TTFont


def font_bytes(family, windows=True, mac=False, typographic=None, mac_typographic=None, weight=400, italic=False):
    fb = FontBuilder(1000, isTTF=True)
    fb.setupGlyphOrder([".notdef"])
    fb.setupCharacterMap({})
    pen = TTGlyphPen(None)
    pen.moveTo((0, 0))
    pen.lineTo((0, 500))
    pen.lineTo((500, 0))
    pen.closePath()
    fb.setupGlyf({".notdef": pen.glyph()})
    fb.setupHorizontalMetrics({".notdef": (500, 0)})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    names = {"familyName": family, "styleName": "Regular"}
    if typographic is not None:
        names["typographicFamily"] = typographic
    fb.setupNameTable(names, windows=windows, mac=mac)
    if mac_typographic is not None:
        fb.font["name"].setName(mac_typographic, 16, 1, 0, 0)
    fb.setupOS2(usWeightClass=weight, fsSelection=0x01 if italic else 0x40)
    if italic:
        fb.font["head"].macStyle |= 0x02
    fb.setupPost()
    out = io.BytesIO()
    fb.save(out)
    return out.getvalue()


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def write_font(path, family, **kw):
    write(path, font_bytes(family, **kw))


def write_collection(path, families):
    fonts = [TTFont(io.BytesIO(font_bytes(f))) for f in families]
    os.makedirs(os.path.dirname(path), exist_ok=True)
    collection = TTCollection()
    collection.fonts = fonts
    collection.save(path, shareTables=True)


def renamed(template, old, new):
    """The template's bytes with every name record spelling `old` spelling `new` (same length)."""
    assert len(old) == len(new)
    data = template.replace(old.encode("utf-16-be"), new.encode("utf-16-be"))
    return data.replace(old.encode("ascii"), new.encode("ascii"))


def call_many(command, arg_list, **harness_options):
    """One harness process, one call per argument object; the replies without their ids."""
    with Harness(**harness_options) as h:
        ids = [h.call(command, args) for args in arg_list]
        replies = [dict(h.answer(i)) for i in ids]
    for r in replies:
        del r["id"]
    return replies


def call_one(command, args, **harness_options):
    return call_many(command, [args], **harness_options)[0]
