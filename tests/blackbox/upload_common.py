"""Pieces the upload tests share.

    png, data = small_png(work_dir)                   # a 64x48 PNG and its bytes
    answer = upload(h, payload)                       # upload_image through a Harness
    peer = PeerProcess(["node", "start.cjs", ...])    # under timeout 300, waits for "ready"
    peer.stop()
"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "peers"))
from loopback import stop_process  # noqa: E402
from mkpayload import payload_text  # noqa: E402


def small_png(work):
    path = os.path.join(work, "a.png")
    subprocess.run(["/usr/bin/convert", "-size", "64x48", "gradient:red-blue", path], check=True)
    with open(path, "rb") as f:
        return path, f.read()


def upload(h, payload, timeout=60):
    i = h.call("upload_image", raw_args='{"payload":' + payload_text(payload) + "}")
    return h.answer(i, timeout=timeout)


class PeerProcess:
    """A peer program that prints "ready" once it listens; stopped by stop() or after 300 s."""

    def __init__(self, argv):
        self.proc = subprocess.Popen(["timeout", "300"] + argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        line = self.proc.stdout.readline()
        if line.strip() != b"ready":
            self.proc.kill()
            raise RuntimeError("%s did not start: %r %r" % (argv[0], line, self.proc.stderr.read()))

    def stop(self):
        stop_process(self.proc)
