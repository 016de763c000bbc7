"""upload_image over SFTP against a peer that floods lines before its SSH version line, as
fast as it can: the upload ends with the bound's text, soon, instead of reading on."""

import os
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from upload_common import small_png, upload  # noqa: E402
from harness import Harness  # noqa: E402
from loopback import NO_PROXY_ENV, ConnectionPeer  # noqa: E402
from mkpayload import make_payload  # noqa: E402

TOO_MUCH = "SSH 握手失败：服务器在 SSH 版本行之前发送了超过 1024 行或 64 KiB 的内容"
LIFETIME = 60


def flood(chunk):
    """Sends `chunk` on a connection until the client goes away or the peer stops."""
    def talk(conn, stopping):
        while not stopping.is_set():
            conn.sendall(chunk)
    return talk


class HostileSftpPeers(unittest.TestCase):
    def test_a_flood_before_the_version_line(self):
        with tempfile.TemporaryDirectory() as t:
            png, _ = small_png(t)
            for case, chunk in (("short lines", b"x\r\n" * 4096), ("one endless line", b"x" * 65536)):
                with self.subTest(case), ConnectionPeer(flood(chunk), LIFETIME) as peer, \
                        Harness(env=NO_PROXY_ENV, home=t) as h:
                    payload = make_payload(png, provider="sftp", endpoint="sftp://127.0.0.1:%d/up" % peer.port,
                                           username="u", secret="p", remotePath="", fileName="a.png")
                    start = time.monotonic()
                    answer = upload(h, payload, timeout=LIFETIME)
                    took = time.monotonic() - start
                    print("%s: %.2f s" % (case, took), file=sys.stderr)
                self.assertEqual(answer.get("err"), TOO_MUCH, answer)
                self.assertLess(took, LIFETIME)


if __name__ == "__main__":
    unittest.main()
