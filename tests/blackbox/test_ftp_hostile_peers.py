"""upload_image over FTP against peers that never finish a reply: a line without end, lines
without end, and a reply that trickles in a byte at a time. Each must end the upload with a
text, soon, without the upload's memory growing with what the peer sends."""

import os
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from upload_common import small_png, upload  # noqa: E402  (also puts tests/peers on the path)
from ftp_script import ScriptedFtp  # noqa: E402
from harness import Harness, peak_rss_kb  # noqa: E402
from loopback import NO_PROXY_ENV  # noqa: E402
from mkpayload import make_payload  # noqa: E402

# The control time-out for these checks; the product's own is 45 s. A trickle byte comes
# far more often than this, so only a time-out over the whole reply can end it.
CONTROL_MS = 3000
TRICKLE_GAP = 0.5
LINE_TOO_LONG = "FTP 响应行超过 8 KiB"
REPLY_TOO_LONG = "FTP 响应超过 64 行或 64 KiB"
TIMED_OUT = "Resource temporarily unavailable (os error 11)"
PEAK_RSS_KB = 100 * 1024


def endless_line(send, stopping):
    send(b"220-")
    chunk = b"x" * 65536
    while not stopping.is_set():
        send(chunk)


def endless_lines(send, stopping):
    send(b"220-welcome\r\n")
    chunk = b"220-and more\r\n" * 4096
    while not stopping.is_set():
        send(chunk)


def trickle(first):
    def talk(send, stopping):
        send(first)
        while not stopping.wait(TRICKLE_GAP):
            send(b"x")
    return talk


class HostileFtpPeers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.png, _ = small_png(cls.tmp.name)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_replies_that_never_end(self):
        # (case, script, the upload's error, shortest time it may take)
        cases = [
            ("endless line", {"greeting": endless_line}, LINE_TOO_LONG, 0),
            ("endless lines", {"greeting": endless_lines}, REPLY_TOO_LONG, 0),
            ("trickled greeting", {"greeting": trickle(b"220-")}, TIMED_OUT, CONTROL_MS / 1000 - 0.2),
            ("trickled reply to a command", {"PASS": trickle(b"230-in\r\n230-")}, TIMED_OUT,
             CONTROL_MS / 1000 - 0.2),
        ]
        for case, script, want, shortest in cases:
            with self.subTest(case):
                # A fresh process each time, so its peak memory is this upload's alone.
                with ScriptedFtp(script, lifetime=60) as ftp, Harness(env=NO_PROXY_ENV) as h:
                    h.send({"fake": "ftp_timeouts", "controlMs": CONTROL_MS})
                    payload = make_payload(self.png, provider="ftp", endpoint="127.0.0.1", port=ftp.port,
                                           username="u", secret="p", remotePath="", fileName="a.png")
                    start = time.monotonic()
                    answer = upload(h, payload, timeout=60)
                    took = time.monotonic() - start
                    peak = peak_rss_kb(h.proc.pid)
                    print("%s: %.2f s, peak RSS %d kB" % (case, took, peak), file=sys.stderr)
                self.assertEqual(answer.get("err"), want, answer)
                self.assertGreaterEqual(took, shortest)
                self.assertLess(took, 60)
                self.assertLess(peak, PEAK_RSS_KB)


if __name__ == "__main__":
    unittest.main()
