"""Files that declare far more than they hold, through compress_image_base64 (quorvex-dispatch)
and quorvex_inspect (quorvex --mcp): each call runs in a child held to 1 GiB of address space
and 15 s of CPU time, and must answer (an error text, or a result where one is allowed)
instead of crashing, hanging or running out of memory.
"""
import base64
import json
import os
import resource
import signal
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "../fixtures"))
import hostile_inputs  # noqa: E402
from harness import build_dir, dispatch_binary, sanitized  # noqa: E402

LIMIT_AS = 1 << 30
# Sanitizer builds reserve terabytes of shadow memory, so the address-space limit cannot
# apply there; their allocator is held to the same gigabyte of resident memory instead,
# and they run a few times slower.
SANITIZED = sanitized()
# The bound is on CPU time, not wall time: a loaded machine (the whole suite runs in
# parallel) slows every child, but a case that does too much work still exceeds it. The
# largest case takes under 2 s of CPU. The wall clock only catches a child that hangs.
CPU_SECONDS = 60 if SANITIZED else 15
WALL_SECONDS = 4 * CPU_SECONDS

SETTINGS = {
    "auto-keep": {"mode": "auto", "quality": 80, "scale": 100, "format": "keep",
                  "stripMetadata": True, "preventLarger": False, "exportMode": "suffix",
                  "exportSuffix": "-q"},
    "manual-webp": {"mode": "manual", "quality": 75, "scale": 100, "format": "image/webp",
                    "stripMetadata": True, "preventLarger": False, "exportMode": "suffix",
                    "exportSuffix": "-q"},
}

# case -> what compress_image_base64 (auto keep, manual WebP) and quorvex_inspect must
# answer: "error", or "any" where a result is allowed too. Inspect reads headers only, so
# a header that claims a huge size is measured, not refused; a PNG whose data inflates past
# what its rows need and APNGs of many tiny frames are valid images; an SVG kept as vector
# needs no pixels.
EXPECT = {
    "png-ihdr-30000": ("error", "error", "any"),
    "png-idat-bomb": ("any", "any", "any"),
    "gif-screen-65535": ("error", "error", "any"),
    "gif-20000-frames": ("error", "error", "error"),
    "webp-canvas-16383": ("error", "error", "error"),
    "apng-actl-2^31": ("any", "error", "any"),
    "apng-100000-frames": ("any", "error", "any"),
    "tiff-2^31-strips": ("error", "error", "any"),
    "svg-width-1e12": ("any", "error", "any"),
    "svg-billion-laughs": ("error", "error", "error"),
    "svg-100000-deep": ("error", "error", "error"),
    "jpeg-sof-65500": ("error", "error", "any"),
    "heic-ispe-100000": ("error", "error", "error"),
}


def limited():
    # The hard limit sits above the soft one, so the child gets SIGXCPU (named below)
    # before the kernel's SIGKILL.
    resource.setrlimit(resource.RLIMIT_CPU, (CPU_SECONDS, CPU_SECONDS + 5))
    if not SANITIZED:
        resource.setrlimit(resource.RLIMIT_AS, (LIMIT_AS, LIMIT_AS))


def child_env():
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    if SANITIZED:
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + \
            ":hard_rss_limit_mb=1536:allocator_may_return_null=1"
    return env


def run_limited(argv, stdin_bytes, cwd):
    """(stdout text, stderr text); fails the test on a signal, a hang or a non-zero exit."""
    p = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         preexec_fn=limited, env=child_env(), cwd=cwd)
    try:
        out, err = p.communicate(stdin_bytes, timeout=WALL_SECONDS)
    except subprocess.TimeoutExpired:
        p.kill()
        p.communicate()
        raise AssertionError("%s: no answer within %d s" % (argv[0], WALL_SECONDS))
    if p.returncode == -signal.SIGXCPU:
        raise AssertionError("%s: still working after %d s of CPU time" % (argv[0], CPU_SECONDS))
    if p.returncode < 0:
        raise AssertionError("%s: killed by %s\n%s" % (argv[0], signal.Signals(-p.returncode).name,
                                                       err.decode("utf-8", "replace")[-3000:]))
    if p.returncode != 0:
        raise AssertionError("%s: exit %d\n%s" % (argv[0], p.returncode,
                                                  err.decode("utf-8", "replace")[-3000:]))
    return out.decode("utf-8"), err.decode("utf-8", "replace")


def compress_answer(path, name, settings, cwd):
    with open(path, "rb") as f:
        data = base64.b64encode(f.read()).decode()
    line = json.dumps({"id": 1, "call": "compress_image_base64",
                       "args": {"data": data, "fileName": name, "settings": settings}})
    out, _ = run_limited([dispatch_binary()], line.encode() + b"\n", cwd)
    for text in out.splitlines():
        m = json.loads(text)
        if m.get("id") == 1:
            return m
    raise AssertionError("no answer in %r" % out[-500:])


def inspect_answer(path, cwd):
    lines = [
        {"jsonrpc": "2.0", "id": 0, "method": "initialize", "params": {"protocolVersion": "2025-11-25"}},
        {"jsonrpc": "2.0", "method": "notifications/initialized"},
        {"jsonrpc": "2.0", "id": 1, "method": "tools/call",
         "params": {"name": "quorvex_inspect", "arguments": {"path": path}}},
    ]
    stdin = "".join(json.dumps(m) + "\n" for m in lines).encode()
    out, _ = run_limited([os.path.join(build_dir(), "quorvex"), "--mcp"], stdin, cwd)
    for text in out.splitlines():
        m = json.loads(text)
        if m.get("id") == 1:
            return m["result"]
    raise AssertionError("no answer in %r" % out[-500:])


class ResourceBounds(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.files = hostile_inputs.make(cls.tmp.name)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_every_case_is_listed(self):
        self.assertEqual(sorted(self.files), sorted(EXPECT))

    def test_compress_image_base64(self):
        for case, name in self.files.items():
            for column, (label, settings) in enumerate(SETTINGS.items()):
                with self.subTest(case=case, settings=label):
                    m = compress_answer(os.path.join(self.tmp.name, name), name, settings, self.tmp.name)
                    if EXPECT[case][column] == "error" or "err" in m:
                        self.assertIn("err", m, m)
                        self.assertTrue(m["err"].strip(), m)
                    else:
                        result = json.loads(m["ok"]) if isinstance(m["ok"], str) else m["ok"]
                        self.assertTrue(result["data"])
                        self.assertGreater(result["width"], 0)

    def test_quorvex_inspect(self):
        for case, name in self.files.items():
            with self.subTest(case=case):
                path = os.path.join(self.tmp.name, name)
                r = inspect_answer(path, self.tmp.name)
                text = r["content"][0]["text"]
                if EXPECT[case][2] == "error":
                    self.assertTrue(r.get("isError"), r)
                    self.assertTrue(text.strip())
                elif not r.get("isError"):
                    self.assertEqual(r["structuredContent"]["path"], path)
                    self.assertEqual(r["structuredContent"]["bytes"], os.path.getsize(path))


if __name__ == "__main__":
    unittest.main()
