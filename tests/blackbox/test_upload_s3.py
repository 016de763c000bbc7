"""upload_image to S3 and R2: an S3 peer that checks SigV4 (path style), a logging peer
that records what was sent (also as an HTTP proxy for virtual hosts), and refusals that
send nothing."""

import hashlib
import os
import shutil
import sys
import tempfile
import time
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from upload_common import PeerProcess, small_png, upload  # noqa: E402  (also puts tests/peers on the path)
from harness import Harness, source_dir  # noqa: E402
from loopback import NO_PROXY_ENV, free_port  # noqa: E402
from logproxy import LogPeer  # noqa: E402
from mkpayload import make_payload  # noqa: E402

DIRECT = urllib.request.build_opener(urllib.request.ProxyHandler({}))


class S3Peer(PeerProcess):
    """@20minutes/s3rver on 127.0.0.1 with the bucket "photos" (keys S3RVER/S3RVER)."""

    def __init__(self):
        self.tmp = tempfile.mkdtemp(prefix="quorvex-s3-")
        self.port = free_port()
        super().__init__(["node", os.path.join(source_dir(), "tests/peers/s3/start.cjs"), str(self.port), self.tmp])

    def stop(self):
        super().stop()
        shutil.rmtree(self.tmp, ignore_errors=True)


class UploadS3Test(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="quorvex-up-")
        cls.png, cls.png_bytes = small_png(cls.work)
        cls.s3 = S3Peer()
        cls.h = Harness(env=NO_PROXY_ENV).__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.h.__exit__(None, None, None)
        cls.s3.stop()
        shutil.rmtree(cls.work, ignore_errors=True)

    def payload(self, **change):
        fields = dict(provider="s3", endpoint="http://127.0.0.1:%d" % self.s3.port, bucket="photos", region="",
                      accessKey="S3RVER", secret="S3RVER", pathStyle=True, remotePath="quorvex",
                      fileName="a b.png", mimeType="image/png")
        fields.update(change)
        return make_payload(self.png, **fields)

    def upload(self, payload, h=None, timeout=60):
        return upload(h or self.h, payload, timeout)

    def test_s3_peer_path_style(self):
        answer = self.upload(self.payload())
        url = "http://127.0.0.1:%d/photos/quorvex/a%%20b.png" % self.s3.port
        self.assertEqual(answer.get("ok"), {"url": url, "remotePath": "quorvex/a b.png"}, answer)
        with DIRECT.open(url, timeout=10) as r:
            self.assertEqual(r.read(), self.png_bytes)
        with DIRECT.open(urllib.request.Request(url, method="HEAD"), timeout=10) as r:
            self.assertEqual(r.headers["Content-Type"], "image/png")

        text = self.upload(self.payload(secret="WRONG")).get("err", "")
        prefix = 'S3 上传失败：HTTP 403 Forbidden <?xml version="1.0" encoding="UTF-8"?>'
        self.assertTrue(text.startswith(prefix), text)
        self.assertEqual(len(text.split("Forbidden ", 1)[1]), 180)
        self.assertIn("<Code>SignatureDoesNotMatch</Code>", text)

    def test_what_the_logging_peer_saw(self):
        with LogPeer() as peer:
            base = "http://127.0.0.1:%d" % peer.port
            rows = [
                (dict(endpoint=base), "/us-east-1/s3/aws4_request", "/photos/quorvex/a%20b.png"),
                (dict(provider="r2", endpoint=base, pathStyle=False), "/auto/s3/aws4_request",
                 "/photos/quorvex/a%20b.png"),
                (dict(endpoint=base + "/storage/", bucket="/photos/"), "/us-east-1/s3/aws4_request",
                 "/storage/photos/quorvex/a%20b.png"),
                (dict(endpoint=base, region="  eu-west-1 "), "/eu-west-1/s3/aws4_request",
                 "/photos/quorvex/a%20b.png"),
            ]
            for change, scope, path in rows:
                with self.subTest(change=change):
                    before = len(peer.requests)
                    answer = self.upload(self.payload(**change))
                    self.assertEqual(answer.get("ok"), {"url": base + path, "remotePath": "quorvex/a b.png"})
                    [seen] = peer.requests[before:]
                    self.assertEqual(seen.line, "PUT %s HTTP/1.1" % path)
                    self.assertEqual(seen.header("Host"), "127.0.0.1:%d" % peer.port)
                    auth = seen.header("Authorization")
                    self.assertRegex(auth, r"^AWS4-HMAC-SHA256 Credential=S3RVER/\d{8}%s, " % scope)
                    self.assertIn("SignedHeaders=content-type;host;x-amz-content-sha256;x-amz-date,", auth)
            seen = peer.requests[0]
            names = [n.lower() for n in seen.names()]
            signed = ["content-type", "x-amz-content-sha256", "x-amz-date", "authorization"]
            self.assertEqual([n for n in names if n in signed], signed)
            self.assertEqual(seen.body_sha256, hashlib.sha256(self.png_bytes).hexdigest())
            self.assertEqual(seen.header("x-amz-content-sha256"), seen.body_sha256)
            self.assertEqual(seen.header("Content-Type"), "image/png")

            # An empty media type is signed empty and sent as a present, empty header.
            before = len(peer.requests)
            self.assertIn("ok", self.upload(self.payload(endpoint=base, mimeType="")))
            self.assertEqual(peer.requests[before].header("Content-Type"), "")

    def test_virtual_host_through_a_proxy(self):
        with LogPeer() as peer, Harness(env={"http_proxy": "http://127.0.0.1:%d" % peer.port,
                                             "no_proxy": "127.0.0.1,localhost"}) as h:
            answer = self.upload(self.payload(endpoint="http://s3.test:%d/storage/" % peer.port, pathStyle=False),
                                 h=h)
            url = "http://photos.s3.test:%d/storage/quorvex/a%%20b.png" % peer.port
            self.assertEqual(answer.get("ok"), {"url": url, "remotePath": "quorvex/a b.png"})
            [seen] = peer.requests
            self.assertEqual(seen.line, "PUT %s HTTP/1.1" % url)
            self.assertEqual(seen.header("Host"), "photos.s3.test:%d" % peer.port)
            answer = self.upload(self.payload(endpoint="http://s3.test:%d" % peer.port, pathStyle=False,
                                              publicBaseUrl=" https://cdn.test/ "), h=h)
            self.assertEqual(answer.get("ok", {}).get("url"), "https://cdn.test/quorvex/a%20b.png")

    def test_failure_answers_are_quoted_in_characters(self):
        for status, body, want in [
            (403, b"", "S3 上传失败：HTTP 403 Forbidden "),
            (500, b"x" * 500, "S3 上传失败：HTTP 500 Internal Server Error " + "x" * 180),
            (403, "é".encode() * 200, "S3 上传失败：HTTP 403 Forbidden " + "é" * 180),
            (302, b"moved", "S3 上传失败：HTTP 302 Found moved"),
            (599, b"\xff", "S3 上传失败：HTTP 599 <unknown status code> \ufffd"),
        ]:
            with self.subTest(status=status, body=body[:10]), LogPeer(status=status, body=body) as peer:
                answer = self.upload(self.payload(endpoint="http://127.0.0.1:%d" % peer.port))
                self.assertEqual(answer.get("err"), want)

    def test_success_body_is_not_read(self):
        # The peer announces a huge body and never sends it: waiting for it would hang.
        with LogPeer(announce=10 ** 9) as peer:
            started = time.monotonic()
            answer = self.upload(self.payload(provider="r2", endpoint="http://127.0.0.1:%d" % peer.port),
                                 timeout=60)
            self.assertIn("ok", answer)
            self.assertLess(time.monotonic() - started, 60)

    def test_refusals_send_nothing(self):
        with LogPeer() as peer:
            base = "http://127.0.0.1:%d" % peer.port
            s3_fields = "S3 需要 Bucket、Access Key ID 和 Secret Access Key"
            r2_fields = "R2 需要 Bucket、Access Key ID 和 Secret Access Key"
            for change, want in [
                (dict(bucket="  "), s3_fields),
                (dict(bucket="  ", provider="r2"), r2_fields),
                (dict(accessKey=" "), s3_fields),
                (dict(secret=""), s3_fields),
                (dict(secret="", provider="r2"), r2_fields),
                (dict(endpoint="file:///x"), "S3 服务地址缺少主机名"),
                (dict(endpoint="file:///x", provider="r2"), "R2 服务地址缺少主机名"),
                (dict(endpoint="   "), "请填写服务地址"),
            ]:
                with self.subTest(change=change):
                    change.setdefault("endpoint", base)
                    self.assertEqual(self.upload(self.payload(**change)).get("err"), want)
            self.assertEqual(peer.requests, [])
            # A secret of spaces passes the check and is used as it is.
            self.assertIn("ok", self.upload(self.payload(endpoint=base, secret="   ")))
            self.assertEqual(len(peer.requests), 1)
        # A bucket that cannot stand in a host fails loudly.
        text = self.upload(self.payload(bucket="my bucket", pathStyle=False)).get("err", "")
        self.assertTrue(text.startswith("S3 上传失败："), text)


if __name__ == "__main__":
    unittest.main()
