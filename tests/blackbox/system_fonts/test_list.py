"""list_system_fonts over generated fonts in the user font folders."""
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fontgen  # noqa: E402
from fontgen import call_one  # noqa: E402

# Family "DejaVu Sans Light", typographic family "DejaVu Sans" whose first record is a
# Macintosh one (fonts-dejavu-extra, not always installed).
DEJAVU_EXTRA_LIGHT = "/usr/share/fonts/truetype/dejavu/DejaVuSans-ExtraLight.ttf"
DEJAVU_REGULAR = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"


def check(t):
    f = os.path.join(t, ".local/share/fonts")
    dot = os.path.join(t, ".fonts")
    fontgen.write_font(f"{f}/a/QvxAlpha.ttf", "QvxAlpha")
    fontgen.write_font(f"{f}/b/QvxAlpha.ttf", "QvxAlpha")
    fontgen.write_font(f"{f}/QvxMac.ttf", "QvxMac", windows=False, mac=True)
    fontgen.write_font(f"{f}/QvxBlank.ttf", "   ")
    fontgen.write_font(f"{f}/QvxPad.ttf", "  QvxPad ")
    fontgen.write_font(f"{f}/QvxLight.ttf", "QvxLight Light", typographic="QvxLight")
    fontgen.write_font(f"{f}/QvxSides.ttf", "QvxSides", mac=True, typographic="QvxWinSide",
                       mac_typographic="QvxMacSide")
    # One family in several faces: the upright one nearest to weight 400 is offered,
    # wherever its file sorts.
    for name, weight, italic in [("a-Bold", 700, False), ("b-Italic", 400, True), ("c-Light", 300, False),
                                 ("d-Regular", 400, False), ("e-Book", 400, False), ("f-Medium", 500, False)]:
        fontgen.write_font(f"{f}/w/QvxWeight{name}.ttf", "QvxWeight", weight=weight, italic=italic)
    fontgen.write_font(f"{f}/w/QvxSlanted-Bold.ttf", "QvxSlanted", weight=700, italic=True)
    fontgen.write_font(f"{f}/w/QvxSlanted-Italic.ttf", "QvxSlanted", weight=400, italic=True)
    deep8 = f + "".join(f"/d{i}" for i in range(1, 9))
    fontgen.write_font(f"{deep8}/QvxDeep8.ttf", "QvxDeep8")
    fontgen.write_font(f"{deep8}/d9/QvxDeep9.ttf", "QvxDeep9")
    fontgen.write_font(f"{f}/QVXUPPER.TTF", "QvxUpper")
    fontgen.write_font(f"{f}/QvxWoff.woff2", "QvxWoff")
    fontgen.write_collection(f"{dot}/ab.ttc", ["QvxTtcA", "QvxTtcB"])
    # A collection header that counts no faces, one too short to count any, and a pipe.
    fontgen.write(f"{dot}/zero.ttc", b"ttcf\x00\x01\x00\x00\x00\x00\x00\x00" + fontgen.font_bytes("QvxZero"))
    fontgen.write(f"{dot}/short.ttc", b"ttcf\x00\x01")
    os.mkfifo(f"{dot}/pipe.ttf")
    fontgen.write_font(f"{t}/elsewhere/QvxOut.ttf", "QvxOut")
    os.symlink(f"{t}/elsewhere/QvxOut.ttf", f"{dot}/out.ttf")

    reply = call_one("list_system_fonts", {}, home=t)
    assert "ok" in reply, reply
    entries = reply["ok"]
    for e in entries:
        assert list(e) == ["family", "path", "faceIndex"], e
    families = [e["family"] for e in entries]
    keys = [x.encode() for x in families]
    assert keys == sorted(keys) and len(set(keys)) == len(keys), families
    by_family = {e["family"]: e for e in entries}

    alpha = [e for e in entries if e["family"] == "QvxAlpha"]
    assert alpha == [{"family": "QvxAlpha", "path": f"{f}/a/QvxAlpha.ttf", "faceIndex": 0}], alpha
    assert by_family["QvxDeep8"]["path"] == f"{deep8}/QvxDeep8.ttf"
    assert by_family["QvxUpper"]["path"] == f"{f}/QVXUPPER.TTF"
    assert by_family["  QvxPad "]["path"] == f"{f}/QvxPad.ttf"
    assert by_family["QvxLight"]["path"] == f"{f}/QvxLight.ttf"
    assert by_family["QvxWinSide"]["path"] == f"{f}/QvxSides.ttf"
    assert by_family["QvxTtcA"] == {"family": "QvxTtcA", "path": f"{dot}/ab.ttc", "faceIndex": 0}
    assert by_family["QvxTtcB"] == {"family": "QvxTtcB", "path": f"{dot}/ab.ttc", "faceIndex": 1}
    assert by_family["QvxOut"]["path"] == f"{dot}/out.ttf"
    assert by_family["QvxWeight"]["path"] == f"{f}/w/QvxWeightd-Regular.ttf", by_family["QvxWeight"]
    assert by_family["QvxSlanted"]["path"] == f"{f}/w/QvxSlanted-Italic.ttf", by_family["QvxSlanted"]
    for absent in ["QvxMac", "   ", "QvxDeep9", "QvxWoff", "QvxZero", "QvxLight Light", "QvxMacSide", "QvxSides"]:
        assert absent not in by_family, absent

    # Without HOME only the system folders are walked.
    reply = call_one("list_system_fonts", {}, env={"HOME": None})
    system = {e["family"]: e for e in reply["ok"]}
    assert not [name for name in system if name.startswith("Qvx")], system
    assert system["DejaVu Sans"]["path"].startswith("/usr/share/fonts/"), system["DejaVu Sans"]
    if os.path.exists(DEJAVU_REGULAR):
        assert system["DejaVu Sans"]["path"] == DEJAVU_REGULAR, system["DejaVu Sans"]
    if os.path.exists(DEJAVU_EXTRA_LIGHT):
        assert "DejaVu Sans Light" not in system


def main():
    with tempfile.TemporaryDirectory(prefix="qvx-list-") as t:
        check(t)
    print("ok")


if __name__ == "__main__":
    main()
