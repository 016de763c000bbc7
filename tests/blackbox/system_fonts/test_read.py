"""read_system_font: plain files, collection cuts, the folder restriction and argument errors."""
import base64
import io
import os
import shutil
import struct
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fontgen  # noqa: E402
from fontgen import call_many, call_one  # noqa: E402

from fontTools.ttLib import TTFont  # noqa: E402

RESTRICTED = "只能读取系统字体目录中的字体文件"
BAD_INDEX = "字体字面索引无效"
BAD_ARG = "invalid args `faceIndex` for command `read_system_font`:"


def read(path, index):
    return {"path": path, "faceIndex": index}


def check_cut(data, family):
    font = TTFont(io.BytesIO(data))
    assert font["name"].getDebugName(1) == family, font["name"].getDebugName(1)
    count = struct.unpack(">H", data[4:6])[0]
    offsets = [struct.unpack(">I", data[12 + 16 * i + 8:12 + 16 * i + 12])[0] for i in range(count)]
    assert count > 0 and all(o % 4 == 0 for o in offsets), offsets
    assert len(data) % 4 == 0
    total = sum(struct.unpack(f">{len(data) // 4}I", data)) & 0xFFFFFFFF
    assert total == 0xB1B0AFBA, hex(total)


def check(t):
    f = os.path.join(t, ".local/share/fonts")
    dot = os.path.join(t, ".fonts")
    alpha = f"{f}/a/QvxAlpha.ttf"
    fontgen.write_font(alpha, "QvxAlpha")
    fontgen.write_font(f"{f}/QVXUPPER.TTF", "QvxUpper")
    fontgen.write_collection(f"{dot}/ab.ttc", ["QvxTtcA", "QvxTtcB"])
    with open(f"{dot}/ab.ttc", "rb") as src:
        collection = src.read()
    fontgen.write(f"{dot}/cut.ttc", collection[:16])
    fontgen.write_font(f"{t}/elsewhere/QvxOut.ttf", "QvxOut")
    os.symlink(f"{t}/elsewhere/QvxOut.ttf", f"{dot}/out.ttf")
    os.symlink(alpha, f"{t}/in.ttf")
    fontgen.write(f"{dot}/x.woff2", fontgen.font_bytes("QvxWoff"))
    with open(f"{dot}/big.ttf", "wb") as big:
        big.truncate(67_108_865)
    with open(alpha, "rb") as src:
        alpha_bytes = src.read()

    cases = [
        (read(alpha, 0), {"ok": {"data": base64.b64encode(alpha_bytes).decode()}}),
        (read(f"{t}/in.ttf", 0), {"ok": {"data": base64.b64encode(alpha_bytes).decode()}}),
        (read(alpha, 1), {"err": BAD_INDEX}),
        (read(f"{dot}/ab.ttc", 2), {"err": BAD_INDEX}),
        (read(f"{dot}/cut.ttc", 0), {"err": "字体文件结构不完整"}),
        (read("/etc/passwd", 0), {"err": RESTRICTED}),
        (read(f"{dot}/out.ttf", 0), {"err": RESTRICTED}),
        (read(f"{dot}", 0), {"err": RESTRICTED}),
        (read(f"{dot}/x.woff2", 0), {"err": "不支持该字体文件格式"}),
        (read(f"{dot}/nope.ttf", 0), {"err": "无法读取字体文件：No such file or directory (os error 2)"}),
        (read(f"{dot}/big.ttf", 0), {"err": "字体文件超过 64 MB，无法载入"}),
        ({"path": alpha}, {"err": "command read_system_font missing required key faceIndex"}),
        ({"faceIndex": 0}, {"err": "command read_system_font missing required key path"}),
    ]
    bad_args = [read(alpha, -1), read(alpha, 1.5), read(alpha, 4294967296), read(alpha, "0"), read(alpha, None)]
    cuts = [(read(f"{dot}/ab.ttc", 0), "QvxTtcA"), (read(f"{dot}/ab.ttc", 1), "QvxTtcB"),
            (read(f"{f}/QVXUPPER.TTF", 0), "QvxUpper")]

    calls = [c for c, _ in cases] + bad_args + [c for c, _ in cuts]
    replies = call_many("read_system_font", calls, home=t)
    for (args, want), got in zip(cases, replies):
        assert got == want, (args, got if "ok" not in got else "ok …")
    for args, got in zip(bad_args, replies[len(cases):]):
        assert got.get("err", "").startswith(BAD_ARG), (args, got)
    for (args, family), got in zip(cuts, replies[len(cases) + len(bad_args):]):
        assert list(got) == ["ok"] and list(got["ok"]) == ["data"], (args, got)
        check_cut(base64.b64decode(got["ok"]["data"], validate=True), family)
    face1 = base64.b64decode(replies[-2]["ok"]["data"])
    assert "QvxTtcA".encode("utf-16-be") not in face1

    # The folders follow HOME: without it the user folders are not readable.
    reply = call_one("read_system_font", read(alpha, 0), env={"HOME": None})
    assert reply == {"err": RESTRICTED}, reply

    # A file the user cannot read.
    if shutil.which("setpriv") and os.geteuid() == 0:
        locked = f"{dot}/locked.ttf"
        fontgen.write_font(locked, "QvxLocked")
        os.chmod(locked, 0)
        reply = call_one("read_system_font", read(locked, 0), home=t, as_nobody=True)
        assert reply == {"err": "无法读取字体文件：Permission denied (os error 13)"}, reply


def main():
    with tempfile.TemporaryDirectory(prefix="qvx-read-") as t:
        check(t)
    print("ok")


if __name__ == "__main__":
    main()
