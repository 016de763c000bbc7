"""upload_image to OSS: a fake that verifies the header signature from the request alone,
reached as an HTTP proxy so the bucket's own host name needs no DNS."""

import os
import re
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from upload_common import small_png, upload  # noqa: E402  (also puts tests/peers on the path)
from harness import Harness  # noqa: E402
from logproxy import LogPeer  # noqa: E402
from mkpayload import make_payload  # noqa: E402
from oss_fake import DATE_FORM, OssFake  # noqa: E402

FIELDS_TEXT = "OSS 需要 Bucket、Access Key ID 和 Access Key Secret"


class UploadOssTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="quorvex-up-")
        cls.png, cls.png_bytes = small_png(cls.work)
        cls.oss = OssFake({"ak": "secret"}, refusal="é".encode() * 200)
        cls.h = Harness(env={"http_proxy": "http://127.0.0.1:%d" % cls.oss.port,
                             "no_proxy": "127.0.0.1,localhost"}).__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.h.__exit__(None, None, None)
        cls.oss.stop()
        shutil.rmtree(cls.work, ignore_errors=True)

    def payload(self, **change):
        fields = dict(provider="oss", endpoint="http://oss.test:%d/base" % self.oss.port, bucket=" photos ",
                      accessKey="ak", secret="secret", remotePath="quorvex", fileName="a b.png",
                      mimeType="image/png")
        fields.update(change)
        return make_payload(self.png, **fields)

    def upload(self, payload):
        return upload(self.h, payload)

    def last_requests(self, action):
        before = len(self.oss.requests)
        answer = action()
        return answer, self.oss.requests[before:]

    def test_verified_upload(self):
        answer, seen = self.last_requests(lambda: self.upload(self.payload()))
        url = "http://photos.oss.test:%d/quorvex/a%%20b.png" % self.oss.port
        self.assertEqual(answer.get("ok"), {"url": url, "remotePath": "quorvex/a b.png"}, answer)
        [req] = seen
        self.assertEqual(req.line, "PUT %s HTTP/1.1" % url)
        self.assertTrue(req.header("Authorization").startswith("OSS ak:"))
        self.assertTrue(req.verified)
        self.assertRegex(req.header("Date"), DATE_FORM)
        self.assertEqual(req.body, self.png_bytes)
        names = [n.lower() for n, _ in req.headers]
        signed = ["content-type", "date", "authorization"]
        self.assertEqual([n for n in names if n in signed], signed)

    def test_hosts_and_addresses(self):
        p = self.oss.port
        rows = [
            # The endpoint already names the bucket's host: no second prefix.
            (dict(endpoint="http://photos.oss.test:%d" % p), "http://photos.oss.test:%d/quorvex/a%%20b.png" % p),
            (dict(endpoint="http://photosx.oss.test:%d" % p),
             "http://photos.photosx.oss.test:%d/quorvex/a%%20b.png" % p),
            (dict(endpoint="http://oss.test:%d" % p, remotePath="", mimeType=""),
             "http://photos.oss.test:%d/a%%20b.png" % p),
            (dict(endpoint="http://oss.test:%d" % p, remotePath="ü dir/2024"),
             "http://photos.oss.test:%d/%%C3%%BC%%20dir/2024/a%%20b.png" % p),
        ]
        for change, url in rows:
            with self.subTest(change=change):
                answer, seen = self.last_requests(lambda: self.upload(self.payload(**change)))
                self.assertEqual(answer.get("ok", {}).get("url"), url, answer)
                self.assertTrue(seen[0].verified)
        answer = self.upload(self.payload(publicBaseUrl="https://img.test/"))
        self.assertEqual(answer["ok"]["url"], "https://img.test/quorvex/a%20b.png")

    def test_refusal_quoted_in_characters(self):
        answer = self.upload(self.payload(secret="x"))
        self.assertEqual(answer.get("err"), "OSS 上传失败：HTTP 403 Forbidden " + "é" * 180)
        self.assertEqual(len(answer["err"].split("Forbidden ", 1)[1].encode()), 360)
        with LogPeer(status=403) as peer, Harness(env={"http_proxy": "http://127.0.0.1:%d" % peer.port,
                                                      "no_proxy": "127.0.0.1,localhost"}) as h:
            answer = upload(h, self.payload(endpoint="http://oss.test:%d" % peer.port))
            self.assertEqual(answer.get("err"), "OSS 上传失败：HTTP 403 Forbidden ")

    def test_refusals_send_nothing(self):
        for change, want in [
            (dict(bucket="   "), FIELDS_TEXT),
            (dict(accessKey="  "), FIELDS_TEXT),
            (dict(secret=""), FIELDS_TEXT),
            (dict(endpoint="file:///x"), "OSS 服务地址缺少主机名"),
            (dict(endpoint="  "), "请填写服务地址"),
        ]:
            with self.subTest(change=change):
                answer, seen = self.last_requests(lambda: self.upload(self.payload(**change)))
                self.assertEqual(answer.get("err"), want)
                self.assertEqual(seen, [])
        # A secret of spaces passes the check (and then signs wrongly for this fake).
        answer, seen = self.last_requests(lambda: self.upload(self.payload(secret="   ")))
        self.assertTrue(answer.get("err", "").startswith("OSS 上传失败：HTTP 403 Forbidden "), answer)
        self.assertEqual(len(seen), 1)
        self.assertTrue(re.match(r"^OSS ak:[A-Za-z0-9+/]{27}=$", seen[0].header("Authorization")))


if __name__ == "__main__":
    unittest.main()
