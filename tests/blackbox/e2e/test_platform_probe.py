# ctest-labels: e2e
# The GTK window layer and pasteboard for real, through build/platform-probe (one JSON
# operation a line) under Xvfb at 2880 x 1800 with GDK_SCALE=2 and a private session bus:
# window geometry, the input shape and the pointer read back with xwininfo, xprop,
# python3-xlib and xdotool; the CLIPBOARD against xclip and clip_source.py; the file
# manager against fake_fm.py; the opener with a stub on PATH.
#
# The outer test runs this same file with --inside under a fresh Xvfb and dbus-run-session.
import base64
import hashlib
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
E2E = os.path.join(HERE, "..", "..", "e2e")
sys.path.insert(0, E2E)
from e2e_env import BUILD, PY, Env  # noqa: E402

PROBE = os.path.join(BUILD, "platform-probe")
TITLE = "Quorvex Results"
TIMED_OUT = ("Unknown error while interacting with the clipboard: "
             "the clipboard owner did not answer in time")


def png(width, height, rgb):
    """A small PNG from PIL."""
    from io import BytesIO
    from PIL import Image
    out = BytesIO()
    Image.new("RGB", (width, height), rgb).save(out, "PNG")
    return out.getvalue()


class Probe:
    def __init__(self, **env):
        e = dict(os.environ, GDK_SCALE="2", NO_AT_BRIDGE="1", **env)
        self.p = subprocess.Popen([PROBE], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=e)

    def __call__(self, op, **args):
        self.p.stdin.write((json.dumps(dict(op=op, **args)) + "\n").encode())
        self.p.stdin.flush()
        line = self.p.stdout.readline()
        if not line:
            raise AssertionError(f"the probe ended during {op}")
        return json.loads(line)

    def ok(self, op, **args):
        r = self(op, **args)
        if "ok" not in r:
            raise AssertionError(f"{op}: {r}")
        return r["ok"]

    def close(self):
        self.p.stdin.close()
        try:
            self.p.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.p.kill()
            self.p.wait()


def run(*cmd):
    return subprocess.run(cmd, capture_output=True, timeout=60).stdout.decode("utf-8", "replace")


def eventually(read, check, seconds=60):
    """Reads until check(value) holds (or the time is up) and answers the last value."""
    end = time.time() + seconds
    while True:
        value = read()
        if check(value) or time.time() > end:
            return value
        time.sleep(0.1)


def xwininfo():
    return run("xwininfo", "-name", TITLE)


def xprop(*props):
    return run("xprop", "-name", TITLE, *props)


def xclip_out(target):
    return subprocess.run(["xclip", "-selection", "clipboard", "-o", "-t", target], capture_output=True,
                          timeout=20).stdout


class Geometry(unittest.TestCase):
    def setUp(self):
        self.probe = Probe()

    def tearDown(self):
        self.probe.close()

    def input_rectangles(self):
        from Xlib import display
        from Xlib.ext import shape
        wid = int(re.search(r"Window id: (0x[0-9a-f]+)", xwininfo()).group(1), 16)
        d = display.Display()
        w = d.create_resource_object("window", wid)
        rects = [(r.x, r.y, r.width, r.height) for r in w.shape_get_rectangles(shape.SK.Input).rectangles]
        d.close()
        return rects

    def test_geometry_sizing_input_shape_and_pointer(self):
        p = self.probe
        self.assertIsNone(p.ok("create_dropzone"))
        info = eventually(xwininfo, lambda t: "Map State" in t)
        self.assertIn("Map State: IsUnMapped", info)
        self.assertIn("Depth: 32", info)
        self.assertIn("_NET_WM_STATE:  not found.", xprop("_NET_WM_STATE"))

        p.ok("set_position", label="dropzone", x=2280, y=1360)
        p.ok("show", label="dropzone")
        info = eventually(xwininfo, lambda t: "IsViewable" in t and "X:  2280" in t)
        for want in ("Absolute upper-left X:  2280", "Absolute upper-left Y:  1360", "Width: 564", "Height: 404"):
            self.assertIn(want, info)
        self.assertIn("_NET_WM_STATE_ABOVE", xprop("_NET_WM_STATE"))
        self.assertEqual(p.ok("monitor_of", label="dropzone"),
                         {"x": 0, "y": 0, "width": 2880, "height": 1800, "scale": 2.0})
        self.assertEqual(p.ok("scale_factor", label="dropzone"), 2.0)
        self.assertEqual(p.ok("outer_position", label="dropzone"), {"x": 2280, "y": 1360})
        # Undecorated: the content starts where the frame does.
        self.assertEqual(eventually(lambda: p.ok("inner_position", label="dropzone"),
                                    lambda v: v == {"x": 2280, "y": 1360}), {"x": 2280, "y": 1360})

        # The requested frame answers before the server has configured the window.
        p.ok("set_inner_size", label="dropzone", width=300, height=200)
        self.assertEqual(p.ok("outer_size", label="dropzone"), {"width": 600, "height": 400})
        self.assertEqual(p.ok("inner_size", label="dropzone"), {"width": 600, "height": 400})
        self.assertIn("Width: 600", eventually(xwininfo, lambda t: "Width: 600" in t))

        # Collapsed: fixed at the minimum.
        p.ok("set_min_inner_size", label="dropzone", width=64, height=64)
        p.ok("set_resizable", label="dropzone", resizable=False)
        p.ok("set_inner_size", label="dropzone", width=64, height=64)
        info = eventually(xwininfo, lambda t: "Width: 128" in t and "Height: 128" in t)
        self.assertIn("Width: 128", info)
        self.assertIn("Height: 128", info)
        hints = xprop("WM_NORMAL_HINTS")
        self.assertIn("program specified minimum size: 128 by 128", hints)
        self.assertIn("program specified maximum size: 128 by 128", hints)

        # Expanded again.
        p.ok("set_resizable", label="dropzone", resizable=True)
        p.ok("set_min_inner_size", label="dropzone", width=246, height=188)
        p.ok("set_inner_size", label="dropzone", width=282, height=202)
        info = eventually(xwininfo, lambda t: "Width: 564" in t and "Height: 404" in t)
        self.assertIn("Width: 564", info)
        self.assertIn("Height: 404", info)
        hints = eventually(lambda: xprop("WM_NORMAL_HINTS"), lambda t: "492 by 376" in t)
        self.assertIn("program specified minimum size: 492 by 376", hints)
        self.assertNotIn("maximum size", hints)

        # The input shape: nothing, the kept toggle (GDK scales it), everything.
        for args, want in (({"ignore": True}, []),
                           ({"ignore": True, "rect": [10, 10, 20, 20]}, [(20, 20, 40, 40)]),
                           ({"ignore": True, "rect": [10.5, 10.2, 19, 19.5]}, [(20, 20, 40, 40)]),
                           ({"ignore": False}, [(0, 0, 564, 404)])):
            p.ok("set_ignore_cursor_events", label="dropzone", **args)
            self.assertEqual(eventually(self.input_rectangles, lambda r: r == want), want, args)

        p.ok("set_background", label="dropzone", r=0, g=0, b=0, a=0)
        run("xdotool", "mousemove", "2300", "1381")
        pointer = eventually(lambda: p.ok("pointer_position"),
                             lambda v: abs(v["x"] - 2300) <= 1 and abs(v["y"] - 1381) <= 1)
        self.assertAlmostEqual(pointer["x"], 2300, delta=1)
        self.assertAlmostEqual(pointer["y"], 1381, delta=1)
        self.assertIn("not found", p("outer_size", label="nowhere")["err"])


class Clipboard(unittest.TestCase):
    def setUp(self):
        self.t = tempfile.mkdtemp()
        self.probe = Probe()
        self.others = []

    def tearDown(self):
        for o in self.others:
            o.kill()
            o.wait()
        self.probe.close()

    def file(self, name, data):
        path = os.path.join(self.t, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def count(self):
        return self.probe.ok("clipboard_change_count")

    def raised(self, before):
        return eventually(self.count, lambda c: c > before)

    def source(self, *args):
        o = subprocess.Popen([PY, os.path.join(E2E, "clip_source.py"), *args], stdout=subprocess.PIPE)
        self.others.append(o)
        self.assertEqual(o.stdout.readline().strip(), b"READY")
        return o

    def test_writes_and_reads_against_other_clients(self):
        p = self.probe
        self.assertIs(p.ok("clipboard_available"), True)
        P = png(3, 2, (200, 10, 10))
        uri = "file:///tmp/a%20b.png"
        entries = [["image/png", P], ["com.quorvex.image-result", b'{"name":"a.png"}'],
                   ["text/uri-list", (uri + "\r\n").encode()],
                   ["x-special/gnome-copied-files", ("copy\n" + uri).encode()]]
        before = self.count()
        p.ok("clipboard_write", entries=[[t, base64.b64encode(b).decode()] for t, b in entries])
        self.assertEqual(self.raised(before), before + 1)
        offered = xclip_out("TARGETS").decode().split()
        for t, b in entries:
            self.assertIn(t, offered)
            self.assertEqual(xclip_out(t), b, t)
        self.assertEqual(p.ok("clipboard_owner"), {"exe": PROBE, "name": "platform-probe"})
        self.assertEqual(p.ok("clipboard_targets")[:4], [t for t, _ in entries])

        # xclip's copy: it stays in the foreground with -quiet.
        B = png(2, 2, (1, 2, 3))
        b_png = self.file("b.png", B)
        before = self.count()
        self.others.append(subprocess.Popen(
            ["xclip", "-quiet", "-selection", "clipboard", "-t", "image/png", "-i", b_png],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        self.assertGreater(self.raised(before), before)
        self.assertEqual(eventually(lambda: p.ok("clipboard_owner"), lambda o: o and o["name"] == "xclip"),
                         {"exe": "/usr/bin/xclip", "name": "xclip"})
        self.assertIn("image/png", p.ok("clipboard_targets"))
        self.assertEqual(base64.b64decode(p.ok("clipboard_contents", target="image/png")), B)

        # Pixels from any format a pixbuf loader reads: a 2 x 1 PPM.
        c_ppm = self.file("c.ppm", b"P6\n2 1\n255\n" + bytes([255, 0, 0, 0, 0, 255]))
        self.source(f"image/x-portable-pixmap={c_ppm}")
        px = eventually(lambda: p("clipboard_pixels"), lambda r: r.get("ok"))
        self.assertEqual(px["ok"]["width"], 2)
        self.assertEqual(px["ok"]["height"], 1)
        self.assertEqual(base64.b64decode(px["ok"]["base64"]), bytes([255, 0, 0, 255, 0, 0, 255, 255]))
        self.assertEqual(p.ok("clipboard_owner")["exe"], os.path.realpath(PY))
        # A target the owner does not serve (xclip would serve its data under any name).
        self.assertIsNone(p.ok("clipboard_contents", target="image/gif"))
        self.source(f"image/png={self.file('bad.png', b'not a png')}")
        self.assertIn("could not be converted", eventually(lambda: p("clipboard_pixels"), lambda r: "err" in r)["err"])
        self.source(f"text/plain={self.file('t.txt', b'hi')}")
        self.assertIsNone(eventually(lambda: p.ok("clipboard_pixels"), lambda v: v is None))
        # A target list naming an atom the server does not know: the others still come back.
        self.source("--junk-target", f"image/png={b_png}")
        self.assertEqual(p.ok("clipboard_targets"), ["image/png"])

        # Text.
        p.ok("clipboard_text", text="你好")
        self.assertEqual(eventually(lambda: run("xclip", "-selection", "clipboard", "-o"), lambda t: t == "你好"), "你好")

        # An owner that never answers: the read gives up after 2 s.
        self.source("--stall", f"image/png={b_png}")
        start = time.time()
        r = p("clipboard_contents", target="image/png")
        took = time.time() - start
        self.assertEqual(r, {"err": TIMED_OUT})
        self.assertAlmostEqual(took, 2.0, delta=0.5)


class LargeClipboard(unittest.TestCase):
    """Transfers in pieces (INCR): the read waits as long as the owner keeps sending and
    gives up about 2 s after its last piece; one read holds at most the bound."""

    def setUp(self):
        self.t = tempfile.mkdtemp()
        self.others = []
        self.probes = []

    def tearDown(self):
        for o in self.others:
            o.kill()
            o.wait()
        for p in self.probes:
            p.close()

    def probe(self, **env):
        p = Probe(**env)
        self.probes.append(p)
        return p

    def file(self, name, data):
        path = os.path.join(self.t, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def owned_by(self, p, name, before):
        self.assertGreater(eventually(lambda: p.ok("clipboard_change_count"), lambda c: c > before), before)
        owner = eventually(lambda: p.ok("clipboard_owner"), lambda o: o and o["name"] == name)
        self.assertEqual(owner and owner["name"], name, owner)

    def xclip(self, p, data):
        before = p.ok("clipboard_change_count")
        self.others.append(subprocess.Popen(
            ["xclip", "-quiet", "-selection", "clipboard", "-t", "image/png", "-i", self.file("x.bin", data)],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        self.owned_by(p, "xclip", before)

    def source(self, p, *args):
        before = p.ok("clipboard_change_count")
        o = subprocess.Popen([PY, os.path.join(E2E, "clip_source.py"), *args], stdout=subprocess.PIPE)
        self.others.append(o)
        self.assertEqual(o.stdout.readline().strip(), b"READY")
        # The name the process was started by ("python3"), not its resolved file's.
        self.owned_by(p, os.path.basename(PY), before)

    def read(self, p):
        start = time.time()
        r = p("clipboard_contents", target="image/png")
        return r, time.time() - start

    def assertBytes(self, r, want):
        self.assertIn("ok", r, str(r)[:200])
        got = base64.b64decode(r["ok"])
        self.assertEqual((len(got), hashlib.sha256(got).hexdigest()), (len(want), hashlib.sha256(want).hexdigest()))

    def test_pieces_slow_owners_and_stalls(self):
        p = self.probe()
        # xclip sends anything above about 1 MiB in pieces.
        big = os.urandom(24 << 20)
        self.xclip(p, big)
        self.assertBytes(self.read(p)[0], big)

        # Half a second before each of 9 pieces: far longer in all than the 2 s limit.
        data = os.urandom(8 * 65536)
        self.source(p, "--incr", "65536", "--delay", "0.5", f"image/png={self.file('slow.bin', data)}")
        r, took = self.read(p)
        self.assertBytes(r, data)
        self.assertGreater(took, 3.0)

        # Three pieces 0.6 s apart, then nothing: given up 2 s after the last one.
        self.source(p, "--incr", "65536", "--delay", "0.6", "--stall-after", "3",
                    f"image/png={self.file('stall.bin', data)}")
        r, took = self.read(p)
        self.assertEqual(r, {"err": TIMED_OUT})
        self.assertGreater(took, 3.3)
        self.assertLess(took, 5.5)

        # A stall right after the announcement of a transfer.
        self.source(p, "--incr", "65536", "--stall-after", "0", f"image/png={self.file('mute.bin', data)}")
        r, took = self.read(p)
        self.assertEqual(r, {"err": TIMED_OUT})
        self.assertAlmostEqual(took, 2.0, delta=0.5)

        # The abandoned transfers leave nothing behind for the next read.
        small = os.urandom(3000)
        self.xclip(p, small)
        self.assertBytes(self.read(p)[0], small)

    def test_size_bound(self):
        p = self.probe(PLATFORM_PROBE_CLIPBOARD_LIMIT=str(1 << 20))
        too_large = {"err": "the clipboard data is larger than 1 MiB"}
        # xclip announces no size: counted as the pieces come.
        self.xclip(p, os.urandom(3 << 19))
        self.assertEqual(self.read(p)[0], too_large)
        # A size announced past the bound: refused before any piece.
        self.source(p, "--incr", "65536", f"image/png={self.file('big.bin', os.urandom((1 << 20) + 1))}")
        self.assertEqual(self.read(p)[0], too_large)
        # Exactly the bound.
        edge = os.urandom(1 << 20)
        self.source(p, "--incr", "65536", f"image/png={self.file('edge.bin', edge)}")
        self.assertBytes(self.read(p)[0], edge)
        small = os.urandom(1 << 19)
        self.xclip(p, small)
        self.assertBytes(self.read(p)[0], small)


class FileManagerAndOpener(unittest.TestCase):
    def setUp(self):
        self.t = tempfile.mkdtemp()

    def show(self, probe, name):
        uri = probe.ok("file_uri", path=os.path.join(self.t, name))
        return uri, probe("show_items", uri=uri)

    def fake_fm(self, *args):
        fm = subprocess.Popen([PY, os.path.join(E2E, "fake_fm.py"), *args, os.path.join(self.t, "fm.log")],
                              stdout=subprocess.PIPE)
        self.assertEqual(fm.stdout.readline().strip(), b"READY")
        return fm

    def test_show_items(self):
        p = Probe()
        try:
            fm = self.fake_fm()
            uri, r = self.show(p, "a b.png")
            self.assertEqual(uri, f"file://{self.t}/a%20b.png")
            self.assertEqual(r, {"ok": None})
            fm.terminate()
            fm.wait()
            with open(os.path.join(self.t, "fm.log")) as f:
                self.assertEqual(f.read(), f"ShowItems ['file://{self.t}/a%20b.png'] ''\n")
            fm = self.fake_fm("--fail")
            self.assertIn("the file manager refused", self.show(p, "a.png")[1]["err"])
            fm.terminate()
            fm.wait()
            # Nobody owns the name now.
            self.assertIn("err", self.show(p, "a.png")[1])
        finally:
            p.close()
        p = Probe(DBUS_SESSION_BUS_ADDRESS=f"unix:path={self.t}/none")
        try:
            self.assertTrue(self.show(p, "a.png")[1]["err"])
        finally:
            p.close()

    def test_spawn_detached(self):
        bin_dir = os.path.join(self.t, "bin")
        os.mkdir(bin_dir)
        stub = os.path.join(bin_dir, "xdg-open")
        log = os.path.join(self.t, "open.log")
        with open(stub, "w") as f:
            f.write(f"#!/bin/sh\nprintf '%s\\n' \"$@\" >> {shlex.quote(log)}\n")
        os.chmod(stub, 0o755)
        p = Probe(PATH=bin_dir + ":" + os.environ["PATH"])
        try:
            self.assertEqual(p("spawn", program="xdg-open", args=["/x/y"]), {"ok": None})
            self.assertEqual(eventually(lambda: open(log).read() if os.path.exists(log) else "",
                                        lambda t: t == "/x/y\n"), "/x/y\n")
            for i in range(20):
                p.ok("spawn", program="xdg-open", args=[f"/n/{i}"])
            eventually(lambda: open(log).read().count("\n"), lambda n: n == 21)
            time.sleep(0.3)
            states = run("ps", "--ppid", str(p.p.pid), "-o", "stat=").split()
            self.assertFalse([s for s in states if s.startswith("Z")], states)
            r = p("spawn", program="quorvex-no-such-opener", args=[])
            self.assertIn("Failed to execute child process", r["err"])
        finally:
            p.close()


class UnderXvfb(unittest.TestCase):
    def test_probe(self):
        e = Env()
        try:
            rc, out = e.x(f"dbus-run-session -- {PY} {shlex.quote(os.path.abspath(__file__))} --inside 2>&1",
                          timeout=300, screen="2880x1800x24")
        finally:
            e.cleanup()
        self.assertEqual(rc, 0, out)
        self.assertRegex(out, r"Ran [1-9]\d* tests")


if __name__ == "__main__":
    if "--inside" in sys.argv:
        sys.argv.remove("--inside")
        loader = unittest.TestLoader()
        suite = unittest.TestSuite(loader.loadTestsFromTestCase(c) for c in (Geometry, Clipboard, LargeClipboard, FileManagerAndOpener))
        sys.exit(0 if unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful() else 1)
    unittest.main(defaultTest="UnderXvfb")
