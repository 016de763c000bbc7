"""Drives build/fsnotify-probe: one inotify stream, its notifications as JSON lines."""
import json
import os
import shutil
import subprocess
import tempfile
import threading
import time

BUILD = os.environ.get("QUORVEX_BUILD_DIR", os.path.join(os.path.dirname(__file__), "../../../build"))
PROBE = os.path.join(BUILD, "fsnotify-probe")
CONVERT = "/usr/bin/convert"


def temp_root():
    t = os.path.realpath(tempfile.mkdtemp(prefix="fsnotify-"))
    return t


def make_png(path):
    subprocess.run([CONVERT, "-size", "64x48", "xc:red", path], check=True)


class Probe:
    def __init__(self, *args, probe=PROBE, prefix=()):
        self.proc = subprocess.Popen([*prefix, probe, *args], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE)
        self.lines = []
        self.cv = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.proc.stdout:
            line = json.loads(raw)
            with self.cv:
                self.lines.append(line)
                self.cv.notify_all()

    def wait(self, pred, timeout=15.0, what="a line"):
        deadline = time.monotonic() + timeout
        with self.cv:
            while True:
                for line in self.lines:
                    if pred(line):
                        return line
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"no {what} within {timeout}s; got {self.lines[-30:]}")
                self.cv.wait(left)

    def wait_ready(self):
        return self.wait(lambda l: l.get("ready") is True, what="ready")

    def mark(self):
        with self.cv:
            return len(self.lines)

    def since(self, mark):
        with self.cv:
            return list(self.lines[mark:])

    def close(self, timeout=4.0):
        start = time.monotonic()
        self.proc.stdin.close()
        rc = self.proc.wait(timeout=timeout)
        self.reader.join(timeout=1)
        return rc, time.monotonic() - start


def event(kind, sub=None, paths=None):
    def pred(line):
        return (line.get("kind") == kind and (sub is None or line.get("sub") == sub)
                and (paths is None or line.get("paths") == paths))
    return pred


def run_all(tests):
    failed = 0
    for fn in tests:
        try:
            fn()
            print(f"ok   {fn.__name__}")
        except Exception as e:  # report every case, then fail the script
            failed += 1
            print(f"FAIL {fn.__name__}: {e}")
    if failed:
        raise SystemExit(1)
