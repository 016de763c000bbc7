"""list_system_fonts answers at most 2,000 families, in byte order of the family."""
# ctest-labels: slow
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fontgen  # noqa: E402
from fontgen import call_one  # noqa: E402


def check(t):
    dot = os.path.join(t, ".fonts")
    os.makedirs(dot)
    template = fontgen.font_bytes("Qvx0000")
    # Written in an order unrelated to the names, so the answer's order is the listing's own.
    for n in reversed(range(2100)):
        fontgen.write(f"{dot}/f{(n * 7919) % 2100:04d}.ttf", fontgen.renamed(template, "Qvx0000", f"Qvx{n:04d}"))

    reply = call_one("list_system_fonts", {}, home=t)
    entries = reply["ok"]
    assert len(entries) == 2000, len(entries)
    keys = [e["family"].encode() for e in entries]
    assert all(a < b for a, b in zip(keys, keys[1:])), "not strictly ascending"
    ours = [e for e in entries if e["family"].startswith("Qvx")]
    # Families sorting before "Qvx" take their places; ours follow from Qvx0000 without gaps.
    assert [e["family"] for e in ours] == [f"Qvx{n:04d}" for n in range(len(ours))]
    assert all(e["path"] == f"{dot}/f{(int(e['family'][3:]) * 7919) % 2100:04d}.ttf" for e in ours)
    assert len(ours) > 1500


def main():
    with tempfile.TemporaryDirectory(prefix="qvx-limits-") as t:
        check(t)
    print("ok")


if __name__ == "__main__":
    main()
