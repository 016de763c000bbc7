"""The S3 signer against botocore's S3SigV4Auth: a table of generated uploads (fixed seed)
goes through build/quorvex-sigv4 (addressing + signing in C++) and through an
independent Python addressing + botocore; address and Authorization must agree."""

import datetime
import hashlib
import json
import os
import random
import subprocess
import sys
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import build_dir  # noqa: E402

import botocore.auth  # noqa: E402
from botocore.awsrequest import AWSRequest  # noqa: E402
from botocore.credentials import Credentials  # noqa: E402

ACCESS = ["AKIDEXAMPLE", "S3RVER", " spaced key ", "clé-ü", "访问"]
SECRETS = ["wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "S3RVER", "   ", "sécret ü", "秘密 key"]
REGIONS = ["", "us-east-1", "auto", " eu-west-1 ", "région-ü", "ap southeast"]
HOSTS = ["127.0.0.1", "s3.test", "r2.example.com", "minio.local"]
KEYS = ["a.png", "quorvex/a b.png", "quorvex/2024/über ü.png", "d/x~y_z-1.webp", "sp  ace/ü/ä ö.jpg"]
MIMES = ["image/png", "", "image/webp", "Image/JPEG"]
BASES = ["", "/", "/storage", "/storage/", "/a/b/"]
BUCKETS = ["photos", "/photos/", "my-bucket"]


class FixedClock(datetime.datetime):
    now_value = None

    @classmethod
    def utcnow(cls):
        return cls.now_value


def make_cases(n, seed=20240501):
    rng = random.Random(seed)
    cases = []
    for i in range(n):
        scheme = rng.choice(["http", "https"])
        port = rng.choice([None, None, 9000, 4569, 443, 80])
        host = rng.choice(HOSTS)
        endpoint = "%s://%s%s%s" % (scheme, host, "" if port is None else ":%d" % port, rng.choice(BASES))
        if i % 17 == 0:
            endpoint = host  # no scheme: https
        cases.append({
            "label": rng.choice(["S3", "S3", "R2"]),
            "endpoint": endpoint,
            "bucket": rng.choice(BUCKETS),
            "region": rng.choice(REGIONS),
            "accessKey": rng.choice(ACCESS),
            "secret": rng.choice(SECRETS),
            "pathStyle": rng.random() < 0.5,
            "mimeType": rng.choice(MIMES),
            "key": rng.choice(KEYS),
            "body": "".join(rng.choice("ab ü\u00e9\x00\n") for _ in range(rng.randint(0, 40))),
            "time": rng.randint(0, 4102444800),
        })
    return cases


def encode_key(key):
    return "/".join(urllib.parse.quote(p, safe="-._~") for p in key.split("/") if p)


def expected_address(c):
    endpoint = c["endpoint"] if "://" in c["endpoint"] else "https://" + c["endpoint"]
    u = urllib.parse.urlsplit(endpoint)
    default = {"http": 80, "https": 443}[u.scheme]
    port = "" if u.port in (None, default) else ":%d" % u.port
    path_style = c["pathStyle"] or c["label"] == "R2"
    bucket = c["bucket"].strip("/")
    host = u.hostname if path_style else bucket + "." + u.hostname
    uri = "/"
    base = u.path.strip("/")
    if base:
        uri += base + "/"
    if path_style:
        uri += bucket + "/"
    uri += encode_key(c["key"])
    region = c["region"].strip() or ("auto" if c["label"] == "R2" else "us-east-1")
    return u.scheme, host + port, uri, region


def botocore_authorization(c):
    scheme, host_value, uri, region = expected_address(c)
    url = "%s://%s%s" % (scheme, host_value, uri)
    body = c["body"].encode()
    FixedClock.now_value = datetime.datetime.utcfromtimestamp(c["time"])
    request = AWSRequest(method="PUT", url=url, data=body, headers={
        "Content-Type": c["mimeType"],
        "Host": host_value,
        "x-amz-content-sha256": hashlib.sha256(body).hexdigest(),
    })
    botocore.auth.S3SigV4Auth(Credentials(c["accessKey"], c["secret"]), "s3", region).add_auth(request)
    return url, request.headers["Authorization"]


class BotocoreAgreesTest(unittest.TestCase):
    def setUp(self):
        self.saved = botocore.auth.datetime.datetime
        botocore.auth.datetime.datetime = FixedClock

    def tearDown(self):
        botocore.auth.datetime.datetime = self.saved

    def test_generated_cases(self):
        cases = make_cases(240)
        text = "".join(json.dumps(c) + "\n" for c in cases)
        out = subprocess.run([os.path.join(build_dir(), "quorvex-sigv4")], input=text.encode(),
                             capture_output=True, check=True, timeout=60)
        lines = out.stdout.decode().splitlines()
        self.assertEqual(len(lines), len(cases))
        kinds = set()
        for c, line in zip(cases, lines):
            got = json.loads(line)
            url, authorization = botocore_authorization(c)
            with self.subTest(case=c):
                self.assertEqual(got.get("address"), url)
                self.assertEqual(got.get("authorization"), authorization)
            endpoint = urllib.parse.urlsplit(c["endpoint"] if "://" in c["endpoint"] else "//" + c["endpoint"])
            kinds.add((c["pathStyle"] or c["label"] == "R2", ":" in urllib.parse.urlsplit(url).netloc,
                       endpoint.path.strip("/") != ""))
        # The table reaches both styles, with and without a port or a deeper path.
        self.assertEqual(len(kinds), 8)


if __name__ == "__main__":
    unittest.main()
