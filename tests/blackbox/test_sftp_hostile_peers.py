"""upload_image over SFTP against a peer that floods lines before its SSH version line, as
fast as it can: the upload ends with the bound's text, soon, instead of reading on."""

import os
import socket
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from upload_common import small_png, upload  # noqa: E402
from harness import Harness  # noqa: E402
from loopback import NO_PROXY_ENV  # noqa: E402
from mkpayload import make_payload  # noqa: E402

TOO_MUCH = "SSH 握手失败：服务器在 SSH 版本行之前发送了超过 1024 行或 64 KiB 的内容"
LIFETIME = 60


class FloodPeer:
    """Sends `chunk` on every connection until the client goes away or LIFETIME ends."""

    def __init__(self, chunk):
        self.chunk = chunk
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.listener.settimeout(1)
        self.port = self.listener.getsockname()[1]
        self.stopping = threading.Event()
        self.sent = 0
        self.thread = threading.Thread(target=self.serve, daemon=True)

    def serve(self):
        end = time.monotonic() + LIFETIME
        while not self.stopping.is_set() and time.monotonic() < end:
            try:
                conn, _ = self.listener.accept()
            except socket.timeout:
                continue
            with conn:
                try:
                    while not self.stopping.is_set() and time.monotonic() < end:
                        conn.sendall(self.chunk)
                        self.sent += len(self.chunk)
                except OSError:
                    pass

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stopping.set()
        self.thread.join()
        self.listener.close()


class HostileSftpPeers(unittest.TestCase):
    def test_a_flood_before_the_version_line(self):
        with tempfile.TemporaryDirectory() as t:
            png, _ = small_png(t)
            for case, chunk in (("short lines", b"x\r\n" * 4096), ("one endless line", b"x" * 65536)):
                with self.subTest(case), FloodPeer(chunk) as peer, Harness(env=NO_PROXY_ENV, home=t) as h:
                    payload = make_payload(png, provider="sftp", endpoint="sftp://127.0.0.1:%d/up" % peer.port,
                                           username="u", secret="p", remotePath="", fileName="a.png")
                    start = time.monotonic()
                    answer = upload(h, payload, timeout=LIFETIME)
                    took = time.monotonic() - start
                    print("%s: %.2f s, %d bytes sent" % (case, took, peer.sent), file=sys.stderr)
                self.assertEqual(answer.get("err"), TOO_MUCH, answer)
                self.assertLess(took, LIFETIME)


if __name__ == "__main__":
    unittest.main()
