"""Small image files for the black-box tests, made and read with ImageMagick's tools."""
import struct
import subprocess


def convert(*args):
    subprocess.run(["/usr/bin/convert", *args], check=True)


def size_of(path):
    """"WxH" as identify reads it."""
    out = subprocess.run(["/usr/bin/identify", "-format", "%wx%h", path], check=True,
                         capture_output=True, text=True)
    return out.stdout.strip()


def ihdr(data):
    """(width, height, bit depth, colour type) of PNG bytes."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR", data[:16]
    return struct.unpack(">IIBB", data[16:26])


def png_header(path):
    with open(path, "rb") as f:
        return ihdr(f.read(32))
