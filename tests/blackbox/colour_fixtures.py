"""Pictures in other colour spaces than sRGB, made from one sRGB picture, and the CIEDE2000
colour difference to measure what a decoder made of them. Needs numpy and Pillow's ImageCms.

    original = picture(96, 64)                      # uint8 H x W x 3, sRGB
    icc = matrix_profile("Display P3", P3, "srgb")  # ICC bytes of a matrix/TRC profile
    png(pixels, 16, [(b"gAMA", ...)])               # PNG bytes with extra chunks
    pixels = from_srgb(original, icc)               # the picture in that profile's space
    delta_e(a, b)                                   # mean CIEDE2000 of two sRGB uint8 arrays
"""

import io
import struct
import zlib

import numpy as np
from PIL import Image, ImageCms

ADOBE_RGB = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc"
SRGB = "/usr/share/color/icc/sRGB.icc"  # a real-world sRGB profile, for tagging only
CMYK = "/usr/share/color/icc/ghostscript/default_cmyk.icc"
GREY_LINEAR = "/usr/share/color/icc/Gray.icc"  # grey, gamma 1.0

D65 = (0.3127, 0.3290)
# (white, red, green, blue) chromaticities
P3 = (D65, (0.680, 0.320), (0.265, 0.690), (0.150, 0.060))
ADOBE = (D65, (0.64, 0.33), (0.21, 0.71), (0.15, 0.06))


def picture(width, height):
    """Hues across, saturation and value down, a grey ramp in the last rows."""
    x = np.linspace(0.0, 1.0, width, endpoint=False)[None, :].repeat(height, 0)
    y = np.linspace(0.0, 1.0, height)[:, None].repeat(width, 1)
    h, s, v = x * 6.0, 0.25 + 0.75 * y, 0.35 + 0.6 * (1.0 - y * 0.5)
    i = np.floor(h).astype(int) % 6
    f = h - np.floor(h)
    p, q, t = v * (1 - s), v * (1 - s * f), v * (1 - s * (1 - f))
    table = [(v, t, p), (q, v, p), (p, v, t), (p, q, v), (t, p, v), (v, p, q)]
    rgb = np.zeros((height, width, 3))
    for k, (r, g, b) in enumerate(table):
        m = i == k
        rgb[m] = np.stack([r[m], g[m], b[m]], -1)
    rgb[-height // 8:] = x[-height // 8:, :, None]
    return np.clip(np.round(rgb * 255), 0, 255).astype(np.uint8)


def _s15(v):
    return struct.pack(">i", int(round(v * 65536)))


def _matrix(white, red, green, blue):
    """RGB to XYZ (D50, Bradford-adapted) of the chromaticities."""
    def xyz(c):
        return np.array([c[0] / c[1], 1.0, (1 - c[0] - c[1]) / c[1]])
    m = np.stack([xyz(red), xyz(green), xyz(blue)], 1)
    m = m * np.linalg.solve(m, xyz(white))
    bradford = np.array([[0.8951, 0.2664, -0.1614], [-0.7502, 1.7135, 0.0367], [0.0389, -0.0685, 1.0296]])
    d50 = np.array([0.9642, 1.0, 0.8249])
    cone = np.diag((bradford @ d50) / (bradford @ xyz(white)))
    return np.linalg.inv(bradford) @ cone @ bradford @ m


def matrix_profile(name, chromaticities, curve, padding=0):
    """A version 2 display profile: colorants, and `curve` "srgb" or a gamma for all three;
    `padding` bytes of a private tag make it larger."""
    m = _matrix(*chromaticities)
    if curve == "srgb":
        v = np.linspace(0, 1, 1024)
        lin = np.where(v <= 0.04045, v / 12.92, ((v + 0.055) / 1.055) ** 2.4)
        trc = b"curv" + bytes(4) + struct.pack(">I", 1024) + b"".join(struct.pack(">H", int(round(x * 65535))) for x in lin)
    else:
        trc = b"curv" + bytes(4) + struct.pack(">IH", 1, int(round(curve * 256)))
    text = name.encode() + b"\0"
    desc = b"desc" + bytes(4) + struct.pack(">I", len(text)) + text + bytes(12) + bytes(67)

    def xyz_tag(v):
        return b"XYZ " + bytes(4) + b"".join(_s15(c) for c in v)

    tags = [(b"desc", desc), (b"wtpt", xyz_tag((0.9642, 1.0, 0.8249))), (b"rXYZ", xyz_tag(m[:, 0])),
            (b"gXYZ", xyz_tag(m[:, 1])), (b"bXYZ", xyz_tag(m[:, 2])), (b"rTRC", trc), (b"gTRC", trc),
            (b"bTRC", trc), (b"cprt", b"text" + bytes(4) + b"none\0")]
    if padding:
        tags.append((b"zzzz", b"zzzz" + bytes(padding)))
    offset = 128 + 4 + 12 * len(tags)
    table, data = b"", b""
    for sig, body in tags:
        while (offset + len(data)) % 4:
            data += b"\0"
        table += sig + struct.pack(">II", offset + len(data), len(body))
        data += body
    body = struct.pack(">I", len(tags)) + table + data
    header = (struct.pack(">I", 128 + len(body)) + b"lcms" + struct.pack(">I", 0x02100000) + b"mntrRGB XYZ " +
              bytes(12) + b"acsp" + bytes(24) + struct.pack(">I", 0) + _s15(0.9642) + _s15(1.0) + _s15(0.8249) +
              bytes(48))
    return header + body


def _profile(icc):
    if isinstance(icc, str):
        return ImageCms.getOpenProfile(icc)
    return ImageCms.ImageCmsProfile(io.BytesIO(icc))


def from_srgb(pixels, icc, mode="RGB"):
    """The sRGB pixels in the space of `icc` (a path or the bytes), as an Image of `mode`."""
    image = Image.fromarray(pixels, "RGB")
    return ImageCms.profileToProfile(image, ImageCms.createProfile("sRGB"), _profile(icc),
                                     renderingIntent=ImageCms.Intent.PERCEPTUAL, outputMode=mode)


def to_srgb(image, icc):
    """An Image in the space of `icc` to sRGB pixels: the reference for CMYK."""
    out = ImageCms.profileToProfile(image, _profile(icc), ImageCms.createProfile("sRGB"),
                                    renderingIntent=ImageCms.Intent.PERCEPTUAL, outputMode="RGB")
    return np.asarray(out)


def png(rgb, depth, chunks):
    """An RGB PNG of `rgb` (H x W x 3) with 8- or 16-bit samples and extra chunks before IDAT."""
    h, w, _ = rgb.shape
    dtype = ">u2" if depth == 16 else "u1"
    raw = b"".join(b"\0" + rgb[y].astype(dtype).tobytes() for y in range(h))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, 2, 0, 0, 0))
    for kind, body in chunks:
        out += chunk(kind, body)
    return out + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def _lab(rgb):
    c = rgb.astype(np.float64) / 255.0
    lin = np.where(c <= 0.04045, c / 12.92, ((c + 0.055) / 1.055) ** 2.4)
    m = np.array([[0.4124, 0.3576, 0.1805], [0.2126, 0.7152, 0.0722], [0.0193, 0.1192, 0.9505]])
    xyz = lin @ m.T / np.array([0.95047, 1.0, 1.08883])
    f = np.where(xyz > (6 / 29) ** 3, np.cbrt(xyz), xyz / (3 * (6 / 29) ** 2) + 4 / 29)
    return np.stack([116 * f[..., 1] - 16, 500 * (f[..., 0] - f[..., 1]), 200 * (f[..., 1] - f[..., 2])], -1)


def delta_e(a, b):
    """Mean CIEDE2000 difference of two sRGB uint8 arrays of one shape."""
    l1, a1, b1 = np.moveaxis(_lab(a), -1, 0)
    l2, a2, b2 = np.moveaxis(_lab(b), -1, 0)
    c1, c2 = np.hypot(a1, b1), np.hypot(a2, b2)
    g = 0.5 * (1 - np.sqrt(((c1 + c2) / 2) ** 7 / (((c1 + c2) / 2) ** 7 + 25 ** 7)))
    a1p, a2p = a1 * (1 + g), a2 * (1 + g)
    c1p, c2p = np.hypot(a1p, b1), np.hypot(a2p, b2)
    h1p, h2p = np.degrees(np.arctan2(b1, a1p)) % 360, np.degrees(np.arctan2(b2, a2p)) % 360
    dl, dc = l2 - l1, c2p - c1p
    dh = h2p - h1p
    dh = np.where(dh > 180, dh - 360, np.where(dh < -180, dh + 360, dh))
    dh = np.where(c1p * c2p == 0, 0, dh)
    dhh = 2 * np.sqrt(c1p * c2p) * np.sin(np.radians(dh / 2))
    lm, cm = (l1 + l2) / 2, (c1p + c2p) / 2
    hs = h1p + h2p
    hm = np.where(c1p * c2p == 0, hs, np.where(np.abs(h1p - h2p) <= 180, hs / 2,
                                              np.where(hs < 360, (hs + 360) / 2, (hs - 360) / 2)))
    t = (1 - 0.17 * np.cos(np.radians(hm - 30)) + 0.24 * np.cos(np.radians(2 * hm)) +
         0.32 * np.cos(np.radians(3 * hm + 6)) - 0.20 * np.cos(np.radians(4 * hm - 63)))
    sl = 1 + 0.015 * (lm - 50) ** 2 / np.sqrt(20 + (lm - 50) ** 2)
    sc, sh = 1 + 0.045 * cm, 1 + 0.015 * cm * t
    rt = (-2 * np.sqrt(cm ** 7 / (cm ** 7 + 25 ** 7)) * np.sin(np.radians(60 * np.exp(-((hm - 275) / 25) ** 2))))
    d = np.sqrt((dl / sl) ** 2 + (dc / sc) ** 2 + (dhh / sh) ** 2 + rt * (dc / sc) * (dhh / sh))
    return float(d.mean())
