"""upload_image to WebDAV: an Apache mod_dav peer on loopback, plus a scripted peer for
answers Apache does not give (MKCOL 403/409)."""

import hashlib
import http.server
import json
import os
import shutil
import string
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Harness, source_dir  # noqa: E402
from loopback import NO_PROXY_ENV, free_port, stop_process, wait_for_port  # noqa: E402
from mkpayload import make_payload, payload_text  # noqa: E402


GONE = "图片内容已不可用，请重试 / The image's bytes are no longer available; try again"


class DavPeer:
    def __init__(self):
        self.tmp = tempfile.mkdtemp(prefix="quorvex-dav-")
        os.chmod(self.tmp, 0o755)
        self.files = os.path.join(self.tmp, "files")
        lock = os.path.join(self.tmp, "lock")
        os.makedirs(self.files)
        os.makedirs(lock)
        shutil.chown(self.files, "www-data", "www-data")
        shutil.chown(lock, "www-data", "www-data")
        subprocess.run(["htpasswd", "-bc", os.path.join(self.tmp, "users"), "u", "p"],
                       check=True, capture_output=True)
        self.port = free_port()
        with open(os.path.join(source_dir(), "tests/peers/dav/httpd.conf.in")) as f:
            conf = string.Template(f.read()).substitute(ROOT_DIR=self.tmp, DAV=self.port)
        self.conf = os.path.join(self.tmp, "httpd.conf")
        with open(self.conf, "w") as f:
            f.write(conf)
        self.log = os.path.join(self.tmp, "access.log")
        self.proc = subprocess.Popen(["timeout", "300", "/usr/sbin/apache2", "-f", self.conf,
                                      "-DFOREGROUND"], stderr=subprocess.PIPE)
        wait_for_port(self.port, self.proc, "apache")

    def log_lines(self):
        # Apache writes a request's line once it has answered; wait for a quiet file.
        time.sleep(0.2)
        if not os.path.exists(self.log):
            return []
        # Workers write their lines in any order; each line starts with the time the
        # request arrived, and the client sends one request after another.
        with open(self.log) as f:
            stamped = [l.split(" ", 1) for l in f.read().splitlines()]
        return [l for _, l in sorted(stamped, key=lambda p: int(p[0]))]

    def stop(self):
        stop_process(self.proc)
        shutil.rmtree(self.tmp, ignore_errors=True)


class ScriptedDav:
    """Answers MKCOL per path from `mkcol` (default 201), PUT with `put`; records requests
    and the bodies of PUTs by path. Stops by itself after `lifetime` seconds."""

    def __init__(self, mkcol, put=201, lifetime=120):
        self.requests = []
        self.puts = {}
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def _answer(self, status):
                n = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(n) if n else b""
                if self.command == "PUT":
                    owner.puts[self.path] = body
                owner.requests.append((self.command, self.path, self.headers.get("Authorization")))
                self.send_response(status)
                self.send_header("Content-Length", "0")
                self.end_headers()

            def do_MKCOL(self):
                self._answer(mkcol.get(self.path, 201))

            def do_PUT(self):
                self._answer(put)

            def log_message(self, *a):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.timer = threading.Timer(lifetime, self.server.shutdown)
        self.timer.daemon = True
        self.timer.start()

    def stop(self):
        self.timer.cancel()
        self.server.shutdown()
        self.server.server_close()


class UploadWebdavTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.peer = DavPeer()
        cls.work = tempfile.mkdtemp(prefix="quorvex-up-")
        cls.png = os.path.join(cls.work, "a.png")
        subprocess.run(["/usr/bin/convert", "-size", "64x48", "gradient:red-blue", cls.png], check=True)
        cls.h = Harness(env=NO_PROXY_ENV).__enter__()
        cls.base = "http://127.0.0.1:%d/" % cls.peer.port

    @classmethod
    def tearDownClass(cls):
        cls.h.__exit__(None, None, None)
        cls.peer.stop()
        shutil.rmtree(cls.work, ignore_errors=True)

    def payload(self, **change):
        fields = dict(provider="webdav", endpoint=self.base, username="u", secret="p",
                      remotePath=" photos / ./2024//../x ", fileName="a b.png", mimeType="image/png")
        fields.update(change)
        return make_payload(self.png, **fields)

    def upload(self, payload=None, raw=None):
        text = raw if raw is not None else payload_text(payload)
        i = self.h.call("upload_image", raw_args='{"payload":' + text + "}")
        return self.h.answer(i, timeout=60)

    def new_log(self, action):
        before = len(self.peer.log_lines())
        answer = action()
        return answer, self.peer.log_lines()[before:]

    def test_1_upload_creates_directories_and_stores_bytes(self):
        answer, log = self.new_log(lambda: self.upload(self.payload()))
        url = "http://127.0.0.1:%d/photos/2024/x/a%%20b.png" % self.peer.port
        self.assertEqual(answer, {"id": answer["id"], "ok": {"url": url, "remotePath": "photos/2024/x/a b.png"}})
        self.assertEqual(list(answer["ok"]), ["url", "remotePath"])
        with open(os.path.join(self.peer.files, "photos/2024/x/a b.png"), "rb") as f, open(self.png, "rb") as g:
            self.assertEqual(f.read(), g.read())
        self.assertEqual(log, [
            "MKCOL /photos HTTP/1.1 201 Basic dTpw",
            "MKCOL /photos/2024 HTTP/1.1 201 Basic dTpw",
            "MKCOL /photos/2024/x HTTP/1.1 201 Basic dTpw",
            "PUT /photos/2024/x/a%20b.png HTTP/1.1 201 Basic dTpw",
        ])
        # Again: existing directories answer 405 and the walk goes on; PUT replaces (204).
        answer, log = self.new_log(lambda: self.upload(self.payload(endpoint=self.base.rstrip("/"))))
        self.assertIn("ok", answer)
        self.assertEqual([l.split(" HTTP/1.1 ")[1] for l in log], ["405 Basic dTpw"] * 3 + ["204 Basic dTpw"])

    def test_server_refusals(self):
        answer = self.upload(self.payload(secret="wrong"))
        self.assertEqual(answer.get("err"), "WebDAV 建目录失败：HTTP 401 Unauthorized")
        answer, log = self.new_log(lambda: self.upload(self.payload(username="", remotePath="")))
        self.assertEqual(answer.get("err"), "WebDAV 上传失败：HTTP 401 Unauthorized")
        self.assertEqual(log, ["PUT /a%20b.png HTTP/1.1 401 -"])

    def test_checks_before_any_request(self):
        t = tempfile.mkdtemp(prefix="quorvex-file-")
        quiet = [
            (dict(data=[], provider="x"), "图片内容为空"),
            (dict(fileName="   "), "图片文件名为空"),
            (dict(provider="S3"), "不支持的上传服务"),
            (dict(provider=" s3"), "不支持的上传服务"),
        ]
        for change, text in quiet:
            with self.subTest(change=change):
                p = self.payload(**{k: v for k, v in change.items() if k != "data"})
                if "data" in change:
                    p["data"] = change["data"]
                answer, log = self.new_log(lambda: self.upload(p))
                self.assertEqual(answer.get("err"), text)
                self.assertEqual(log, [])
        for endpoint in ("127.0.0.1:%d" % self.peer.port, "file://%s/dav" % t):
            with self.subTest(endpoint=endpoint):
                answer, log = self.new_log(lambda: self.upload(self.payload(endpoint=endpoint)))
                self.assertTrue(answer.get("err", "").startswith("WebDAV 建目录失败："), answer)
                self.assertEqual(log, [])
        self.assertEqual(os.listdir(t), [])
        os.rmdir(t)
        answer = self.upload(self.payload(endpoint="127.0.0.1:%d" % self.peer.port, remotePath=""))
        self.assertTrue(answer.get("err", "").startswith("WebDAV 上传失败："), answer)

    def test_cleaned_names_and_public_link(self):
        answer = self.upload(self.payload(fileName="a:b?.png"))
        self.assertEqual(answer["ok"]["remotePath"], "photos/2024/x/a-b-.png")
        self.assertTrue(os.path.exists(os.path.join(self.peer.files, "photos/2024/x/a-b-.png")))
        answer = self.upload(self.payload(publicBaseUrl="  https://cdn.example.com//  "))
        self.assertEqual(answer["ok"]["url"], "https://cdn.example.com/photos/2024/x/a%20b.png")

    def test_payload_reading(self):
        p = self.payload()
        text = payload_text(p)
        dup = text.replace('"bucket":""', '"bucket":"","bucket":""')
        self.assertIn("duplicate field `bucket`", self.upload(raw=dup)["err"])
        del p["region"]
        self.assertIn("missing field `region`", self.upload(p)["err"])
        p = self.payload(data="aGk=")
        p["data"] = "aGk="
        self.assertIn("invalid args `payload` for command `upload_image`", self.upload(p)["err"])
        for bad in ([1, 256], [1.5]):
            p["data"] = bad
            self.assertIn("err", self.upload(p))
        p = self.payload(port=65536)
        self.assertIn("err", self.upload(p))
        # Array form, and pathStyle missing vs null: both read as true.
        p = self.payload(remotePath="arr")
        answer = self.upload(raw=json.dumps([p[k] for k in p]))
        self.assertEqual(answer["ok"]["remotePath"], "arr/a b.png")
        for style in (None, "missing"):
            p = self.payload(remotePath="")
            if style == "missing":
                del p["pathStyle"]
            else:
                p["pathStyle"] = None
            self.assertEqual(self.upload(p)["ok"]["remotePath"], "a b.png")

    def sent(self, path, window="main"):
        count = len([l for l in self.h.lines if "sent" in l])
        self.h.send({"fake": "send", "window": window, "path": path})
        self.h.wait_for(lambda: len([l for l in self.h.lines if "sent" in l]) > count, what="the sending")
        return [l for l in self.h.lines if "sent" in l][-1]["sent"]

    def test_bytes_sent_by_address_arrive_unchanged_once_for_their_window(self):
        photo = os.path.join(self.work, "photo.jpg")
        subprocess.run(["/usr/bin/convert", "-seed", "5", "-size", "640x480", "plasma:", "-quality", "93", photo],
                       check=True)
        with open(photo, "rb") as f:
            want = hashlib.sha256(f.read()).hexdigest()
        p = self.payload(remotePath="sent", fileName="p.jpg", mimeType="image/jpeg")
        del p["data"]
        address = self.sent(photo)
        self.assertTrue(address.startswith("quorvex://localhost/.sent/"), address)
        # Another window cannot use it, and that leaves it to the sender.
        i = self.h.call("upload_image", raw_args='{"payload":' + payload_text(dict(p, dataAddress=address)) + "}",
                        window="dropzone")
        self.assertEqual(self.h.err(i, timeout=60), GONE)
        answer = self.upload(dict(p, dataAddress=address, data=[1, 2, 3]))
        self.assertEqual(answer["ok"]["remotePath"], "sent/p.jpg")
        with open(os.path.join(self.peer.files, "sent/p.jpg"), "rb") as f:
            self.assertEqual(hashlib.sha256(f.read()).hexdigest(), want)
        # Taken once; a made-up or foreign address names nothing.
        for named in (address, "quorvex://localhost/.sent/nothing", "quorvex://localhost/.result/x", photo):
            with self.subTest(address=named):
                answer, log = self.new_log(lambda: self.upload(dict(p, dataAddress=named)))
                self.assertEqual(answer.get("err"), GONE)
                self.assertEqual(log, [])
        self.assertIn("invalid args `payload`", self.upload(dict(p, dataAddress=7))["err"])
        self.assertIn("missing field `data`", self.upload(p)["err"])

    def test_scripted_mkcol_answers(self):
        for status, ok in ((409, True), (405, True), (403, False)):
            with self.subTest(status=status):
                peer = ScriptedDav({"/d/one": status})
                try:
                    base = "http://127.0.0.1:%d/d/" % peer.port
                    answer = self.upload(self.payload(endpoint=base, remotePath="one/two", username=" ",
                                                      secret=""))
                    if ok:
                        self.assertIn("ok", answer)
                        self.assertEqual([r[:2] for r in peer.requests],
                                         [("MKCOL", "/d/one"), ("MKCOL", "/d/one/two"),
                                          ("PUT", "/d/one/two/a%20b.png")])
                        # A user name of one space and an empty secret: " :" in Basic.
                        self.assertEqual(peer.requests[0][2], "Basic IDo=")
                    else:
                        self.assertEqual(answer.get("err"), "WebDAV 建目录失败：HTTP 403 Forbidden")
                        self.assertEqual(len(peer.requests), 1)
                finally:
                    peer.stop()
        peer = ScriptedDav({}, put=302)
        try:
            answer = self.upload(self.payload(endpoint="http://127.0.0.1:%d" % peer.port, remotePath=""))
            self.assertEqual(answer.get("err"), "WebDAV 上传失败：HTTP 302 Found")
            self.assertEqual([r[0] for r in peer.requests], ["PUT"])
        finally:
            peer.stop()


if __name__ == "__main__":
    unittest.main()
