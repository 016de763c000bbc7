#!/usr/bin/python3
"""Writes the seed inputs of every fuzz target: make_seeds.py OUT (OUT/<target>/<name>).

Seeds come from the test suite's own fixture makers and from small images drawn here with
Pillow and the image tools the tests use; no sample file from elsewhere is involved.
"""
import base64
import hashlib
import io
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(TOP, "tests/fixtures"))
sys.path.insert(0, os.path.join(TOP, "tests/fixtures/mcp"))
import hostile_inputs  # noqa: E402
import make_fixtures  # noqa: E402
from PIL import Image  # noqa: E402

# compress_image: the first byte picks the extension (this table's order) and the settings
# record (first 19 values: manual WebP, next 19: auto keep).
EXTENSIONS = ["jpg", "jpeg", "jfif", "png", "apng", "webp", "gif", "avif", "bmp", "tif",
              "tiff", "ico", "qoi", "tga", "heic", "heif", "svg", "ppm", "pam"]
# Seeds larger than this are left out: they slow every run of a target down.
MAX_SEED = 64 * 1024


def gradient(size, mode="RGBA"):
    w, h = size
    img = Image.new(mode, size)
    px = [((x * 255) // max(w - 1, 1), (y * 255) // max(h - 1, 1), 90, 200)[:len(mode)]
          for y in range(h) for x in range(w)]
    img.putdata(px if len(mode) > 1 else [p[0] for p in px])
    return img


def saved(img, fmt, **kw):
    buf = io.BytesIO()
    img.save(buf, fmt, **kw)
    return buf.getvalue()


def tool(work, args, out):
    subprocess.run(args, cwd=work, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(os.path.join(work, out), "rb") as f:
        return f.read()


def exif_tiff(orientation, little=True):
    e = "<" if little else ">"
    head = (b"II*\0" if little else b"MM\0*") + struct.pack(e + "I", 8)
    ifd = struct.pack(e + "H", 1) + struct.pack(e + "HHIHH", 274, 3, 1, orientation, 0) + struct.pack(e + "I", 0)
    return head + ifd


def images(work):
    """{name: bytes} of small still and animated images in every format the engine reads."""
    out = {}
    rgba = gradient((17, 9))
    rgb = rgba.convert("RGB")
    src = os.path.join(work, "s.png")
    rgba.save(src)
    out["rgba.png"] = saved(rgba, "PNG")
    out["grey.png"] = saved(rgba.convert("L"), "PNG")
    out["palette.png"] = saved(rgb.convert("P", palette=Image.ADAPTIVE, colors=8), "PNG")
    out["exif6.jpg"] = saved(rgb, "JPEG", quality=80, exif=b"Exif\0\0" + exif_tiff(6))
    out["progressive.jpg"] = saved(rgb, "JPEG", quality=60, progressive=True)
    out["still.webp"] = saved(rgba, "WEBP", quality=70)
    out["lossless.webp"] = saved(rgba, "WEBP", lossless=True)
    frames = [gradient((12, 8)).rotate(a) for a in (0, 90, 180)]
    out["anim.webp"] = saved(frames[0], "WEBP", save_all=True, append_images=frames[1:], duration=80, loop=0)
    out["anim.gif"] = saved(frames[0].convert("RGB"), "GIF", save_all=True, append_images=[
        f.convert("RGB") for f in frames[1:]], duration=[30, 60, 90], loop=0, disposal=[0, 2, 3])
    out["interlaced.gif"] = saved(rgb, "GIF", interlace=True)
    out["still.bmp"] = saved(rgb, "BMP")
    out["rgba.tiff"] = saved(rgba, "TIFF", compression="tiff_lzw")
    # Grey with alpha takes the TIFF decoder's own read path: in strips and in tiles.
    out["grey-alpha16.tiff"] = tool(work, ["/usr/bin/convert", "s.png", "-colorspace", "gray", "-depth", "16",
                                           "-compress", "lzw", "ga.tif"], "ga.tif")
    out["grey-alpha16-tiles.tiff"] = tool(work, ["/usr/bin/convert", "s.png", "-colorspace", "gray", "-depth", "16",
                                                 "-define", "tiff:tile-geometry=16x16", "gt.tif"], "gt.tif")
    out["still.ico"] = saved(rgba, "ICO", sizes=[(16, 16)])
    out["still.ppm"] = saved(rgb, "PPM")
    out["grey.pgm"] = saved(rgba.convert("L"), "PPM")
    out["still.tga"] = saved(rgba, "TGA")
    out["still.qoi"] = tool(work, ["/usr/bin/convert", "s.png", "s.qoi"], "s.qoi")
    out["still.pam"] = tool(work, ["/usr/bin/convert", "s.png", "s.pam"], "s.pam")
    out["rle.bmp"] = tool(work, ["/usr/bin/convert", "s.png", "-colors", "8", "-type", "Palette",
                                 "-compress", "RLE", "BMP3:r.bmp"], "r.bmp")
    out["bitfields.bmp"] = tool(work, ["/usr/bin/convert", "s.png", "-define", "bmp:subtype=RGB565",
                                       "BMP:f.bmp"], "f.bmp")
    out["dib.ico"] = tool(work, ["/usr/bin/convert", "s.png", "-define", "icon:format=bmp", "d.ico"], "d.ico")
    out["plain.pbm"] = tool(work, ["/usr/bin/convert", "s.png", "-compress", "none", "p.pbm"], "p.pbm")
    out["still.avif"] = tool(work, ["avifenc", "-s", "10", "s.png", "s.avif"], "s.avif")
    out["still.heic"] = tool(work, ["heif-enc", "-q", "40", "-o", "s.heic", "s.png"], "s.heic")
    apngs = os.path.join(work, "apng")
    os.makedirs(apngs)
    for i, f in enumerate(frames):
        f.save(os.path.join(apngs, "f%d.png" % i))
    out["anim.apng"] = tool(apngs, ["apngasm", "a.png", "f0.png", "f1.png", "f2.png"], "a.png")
    out["palette.apng"] = saved(frames[0].convert("RGB").convert("P", palette=Image.ADAPTIVE, colors=16),
                                "PNG", save_all=True, append_images=[
                                    f.convert("RGB").convert("P", palette=Image.ADAPTIVE, colors=16)
                                    for f in frames[1:]], duration=50, loop=0)
    out["rect.svg"] = ('<?xml version="1.0"?>\n<!-- a rectangle -->\n<svg xmlns="http://www.w3.org/2000/svg" '
                       'width="30" height="20" viewBox="0 0 30 20"><metadata>m</metadata>'
                       '<rect width="30" height="20" fill="#3366cc"/></svg>').encode()
    out["prefixed.svg"] = ('\ufeff\n<s:svg xmlns:s="http://www.w3.org/2000/svg" width="2.5in" height="40">'
                           '<s:circle r="4"/></s:svg>').encode()
    mcp = os.path.join(work, "mcp")
    make_fixtures.make(mcp)
    for name in sorted(os.listdir(mcp)):
        with open(os.path.join(mcp, name), "rb") as f:
            data = f.read()
        if len(data) <= MAX_SEED:
            out["mcp-" + name] = data
    hostile = os.path.join(work, "hostile")
    for case, name in hostile_inputs.make(hostile).items():
        with open(os.path.join(hostile, name), "rb") as f:
            data = f.read()
        if len(data) <= MAX_SEED:
            out["hostile-" + name] = data
    return out


def kind(name, data):
    ext = name.rsplit(".", 1)[-1].lower()
    return {"pgm": "ppm", "pbm": "ppm", "apng": "png"}.get(ext, ext)


def json_texts():
    texts = []
    with open(os.path.join(TOP, "config/app.json"), "rb") as f:
        texts.append(f.read())
    texts += [b'{"a":[1,-2,3.5e-3,true,false,null],"b":"\\u00e9\\ud83d\\ude00\\n","b":{}}',
              b'[0,1,255,128]', b'[]', b' [ 7 , 8 ] ', b'"x"', b'-0', b'1.7976931348623157e308',
              json.dumps({"mode": "auto", "quality": 80, "scale": 100, "format": "keep",
                          "stripMetadata": True, "preventLarger": False, "exportMode": "suffix",
                          "exportSuffix": "-q"}).encode()]
    return texts


def mcp_lines():
    init = {"jsonrpc": "2.0", "id": 1, "method": "initialize", "params": {"protocolVersion": "2025-11-25"}}
    lines = [init,
             {"jsonrpc": "2.0", "method": "notifications/initialized"},
             {"jsonrpc": "2.0", "id": 2, "method": "tools/list"},
             {"jsonrpc": "2.0", "id": "x", "method": "ping"},
             {"jsonrpc": "2.0", "id": 3, "method": "tools/call",
              "params": {"name": "quorvex_inspect", "arguments": {"path": "missing.png"}}},
             {"jsonrpc": "2.0", "id": 4, "method": "tools/call", "params": {"name": "quorvex_inspect",
                                                                          "arguments": {"path": 5}}},
             {"jsonrpc": "2.0", "id": 5, "method": "nothing"}]
    return [json.dumps(m).encode() for m in lines] + [b"[1,2]", b"{", b'{"jsonrpc":"1.0","id":1,"method":"ping"}']


def write(out, target, name, data):
    folder = os.path.join(out, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def make(out):
    work = tempfile.mkdtemp(prefix="quorvex-seeds-")
    try:
        imgs = images(work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    by_kind = {}
    for name, data in imgs.items():
        by_kind.setdefault(kind(name, data), []).append((name, data))
    for name, data in imgs.items():
        write(out, "decode_image_bytes", name, data)
        write(out, "image_dimensions", name, data)
        k = kind(name, data)
        index = EXTENSIONS.index(k) if k in EXTENSIONS else 3
        for record in (0, 1):
            write(out, "compress_image", "%d-%s" % (record, name), bytes([index + 19 * record]) + data)
    targets = {"apng": ["png"], "gif": ["gif"], "animated_webp": ["webp"], "svg": ["svg"], "bmp": ["bmp"],
               "ico": ["ico"], "pnm": ["ppm", "pam"], "tga_header": ["tga"]}
    for target, kinds in targets.items():
        for k in kinds:
            for name, data in by_kind.get(k, []):
                write(out, target, name, data)
    # ICO entries carry PNG and DIB images; BMP's DIB code also reads them.
    for name, data in by_kind["bmp"]:
        write(out, "ico", "dib-" + name, data)
    for o in range(1, 9):
        write(out, "exif", "le-%d" % o, exif_tiff(o))
        write(out, "exif", "be-%d" % o, exif_tiff(o, little=False))
        write(out, "exif", "app1-%d" % o, b"Exif\0\0" + exif_tiff(o))
    for i, data in enumerate([b"", b"f", b"fo", b"foo", bytes(range(256)), imgs["rgba.png"][:100]]):
        text = base64.b64encode(data)
        write(out, "base64", "b%d" % i, text)
    write(out, "base64", "padding", b"Zm9v=")
    for i, text in enumerate(json_texts()):
        write(out, "json", "j%d" % i, text)
    for i, text in enumerate([b"[0,1,255,128]", b"[]", b" [ 7 , 8 ] ", b"[256]", b"[1,]", b"[1.0]",
                              json.dumps(list(imgs["rgba.png"][:200])).encode()]):
        write(out, "json_byte_array", "a%d" % i, text)
    for i, line in enumerate(mcp_lines()):
        write(out, "mcp_line", "l%d" % i, line)
    return sorted(os.listdir(out))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        raise SystemExit("usage: make_seeds.py OUT")
    for target in make(sys.argv[1]):
        print(target, len(os.listdir(os.path.join(sys.argv[1], target))))
