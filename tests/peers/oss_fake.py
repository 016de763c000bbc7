"""Verifying OSS fake: recomputes the header signature of every PUT from the request alone
(bucket = first label of Host, key = the URL-decoded path) and answers 200 when it matches,
else 403 with `refusal` as the body. Reached as an HTTP proxy, so any host name works.

    with OssFake({"ak": "secret"}, refusal=b"...") as oss:
        oss.port
        oss.requests  # [Recorded(line, headers, verified, date_ok, body), ...]

Standard library only.
"""

import base64
import hashlib
import hmac
import http.server
import re
import os
import sys
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from logproxy import LoopbackPeer, Recorded  # noqa: E402

DATE_FORM = re.compile(r"^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)"
                       r" \d{4} \d\d:\d\d:\d\d GMT$")


def signature(secret, mime, date, bucket, key):
    to_sign = "PUT\n\n%s\n%s\n/%s/%s" % (mime, date, bucket, key)
    mac = hmac.new(secret.encode(), to_sign.encode(), hashlib.sha1).digest()
    return base64.b64encode(mac).decode()


class OssFake(LoopbackPeer):
    def __init__(self, keys, refusal=b"", lifetime=120):
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_PUT(self):
                n = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(n) if n else b""
                host = (self.headers.get("Host") or "").split(":")[0]
                bucket = host.split(".")[0]
                key = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path)[1:]
                date = self.headers.get("Date") or ""
                date_ok = bool(DATE_FORM.match(date))
                verified = False
                auth = self.headers.get("Authorization") or ""
                if auth.startswith("OSS ") and ":" in auth:
                    ak, sig = auth[4:].rsplit(":", 1)
                    if ak in keys:
                        want = signature(keys[ak], self.headers.get("Content-Type") or "", date, bucket, key)
                        verified = hmac.compare_digest(want, sig)
                owner.requests.append(Recorded(self.requestline, list(self.headers.items()),
                                               verified=verified, date_ok=date_ok, body=body))
                ok = verified and date_ok
                answer = b"" if ok else refusal
                self.send_response(200 if ok else 403)
                self.send_header("Content-Length", str(len(answer)))
                self.end_headers()
                self.wfile.write(answer)

            def log_message(self, *a):
                pass

        self.serve(Handler, lifetime)
