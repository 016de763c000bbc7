"""upload_image over FTP: a pyftpdlib peer (announcing 127.0.0.2 in PASV, where nothing
listens) and a scripted fake for the replies pyftpdlib never gives."""

import os
import shutil
import socket
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from upload_common import PeerProcess, small_png, upload  # noqa: E402  (also puts tests/peers on the path)
from ftp_script import ScriptedFtp  # noqa: E402
from harness import Harness, source_dir  # noqa: E402
from loopback import NO_PROXY_ENV, free_port  # noqa: E402
from mkpayload import make_payload  # noqa: E402


class Pyftpd(PeerProcess):
    def __init__(self):
        self.tmp = tempfile.mkdtemp(prefix="quorvex-ftp-")
        self.root = os.path.join(self.tmp, "root")
        os.makedirs(self.root)
        self.log = os.path.join(self.tmp, "commands.log")
        self.port = free_port()
        low = free_port()
        super().__init__(["/usr/bin/python3", os.path.join(source_dir(), "tests/peers/ftpd.py"), str(self.port),
                          self.root, str(low), str(low + 20), self.log])

    def lines(self):
        with open(self.log) as f:
            return f.read().splitlines()

    def stop(self):
        super().stop()
        shutil.rmtree(self.tmp, ignore_errors=True)


class UploadFtpTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="quorvex-up-")
        cls.png, cls.png_bytes = small_png(cls.work)
        cls.ftpd = Pyftpd()
        cls.h = Harness(env=NO_PROXY_ENV).__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.h.__exit__(None, None, None)
        cls.ftpd.stop()
        shutil.rmtree(cls.work, ignore_errors=True)

    def payload(self, **change):
        fields = dict(provider="ftp", endpoint="127.0.0.1", port=self.ftpd.port, username="u", secret="p",
                      remotePath="quorvex/2024", fileName="a b.png")
        fields.update(change)
        return make_payload(self.png, **fields)

    def upload(self, payload):
        return upload(self.h, payload)

    def stored(self, *path):
        with open(os.path.join(self.ftpd.root, *path), "rb") as f:
            return f.read()

    def test_1_upload_through_a_masquerading_server(self):
        with socket.create_connection(("127.0.0.1", self.ftpd.port), timeout=10) as s:
            f = s.makefile("rwb")
            f.readline()
            for line in (b"USER u\r\n", b"PASS p\r\n", b"PASV\r\n"):
                f.write(line)
                f.flush()
                reply = f.readline()
            self.assertIn(b"(127,0,0,2,", reply)
        answer = self.upload(self.payload())
        self.assertEqual(answer.get("ok"), {"url": "ftp://127.0.0.1:%d/quorvex/2024/a%%20b.png" % self.ftpd.port,
                                            "remotePath": "quorvex/2024/a b.png"}, answer)
        self.assertEqual(self.stored("quorvex", "2024", "a b.png"), self.png_bytes)

    def test_2_login(self):
        self.assertEqual(self.upload(self.payload(secret="wrong")).get("err"),
                         "FTP 登录失败：530 Authentication failed.")
        before = len(self.ftpd.lines())
        answer = self.upload(self.payload(username="", secret="", fileName="anon.png"))
        self.assertIn("ok", answer)
        lines = self.ftpd.lines()[before:]
        self.assertEqual(lines[0], "USER anonymous")
        self.assertTrue(lines[1].startswith("PASS"), lines)
        self.assertEqual(self.stored("quorvex", "2024", "anon.png"), self.png_bytes)
        # The anonymous user may not make folders: a new one fails at MKD.
        answer = self.upload(self.payload(username="", remotePath="new"))
        self.assertTrue(answer.get("err", "").startswith("FTP 建目录失败：550 "), answer)

    def test_3_ports_and_the_endpoint_path(self):
        before = len(self.ftpd.lines())
        answer = self.upload(self.payload(endpoint="ftp://127.0.0.1:2100/base"))
        self.assertEqual(answer.get("ok", {}).get("url"),
                         "ftp://127.0.0.1:%d/base/quorvex/2024/a%%20b.png" % self.ftpd.port, answer)
        self.assertEqual(self.stored("base", "quorvex", "2024", "a b.png"), self.png_bytes)
        cwds = [l for l in self.ftpd.lines()[before:] if l.startswith("CWD ")]
        self.assertEqual(cwds[0], "CWD base")
        self.assertLess(cwds.index("CWD base"), cwds.index("CWD quorvex"))
        # Port 0 takes the endpoint's port; a public base drops the endpoint's path.
        answer = self.upload(self.payload(endpoint="ftp://127.0.0.1:%d/base" % self.ftpd.port, port=0,
                                          publicBaseUrl="https://img.test/"))
        self.assertEqual(answer.get("ok", {}).get("url"), "https://img.test/quorvex/2024/a%20b.png")

    def test_nothing_listening(self):
        answer = self.upload(self.payload(port=free_port()))
        self.assertTrue(answer.get("err", "").startswith("FTP 连接失败：Connection refused (os error 111)"), answer)

    def scripted(self, script, **change):
        with ScriptedFtp(script) as ftp:
            answer = self.upload(self.payload(port=ftp.port, **change))
        return answer, ftp

    def test_scripted_replies(self):
        ok_rows = [
            {"greeting": "220-a\r\n220-b\r\n220 c"},
            {"USER": "230 ok"},
            {"completion": "250 done"},
            {"close_after_226": True},
            {"STOR": "125 already open"},
        ]
        for script in ok_rows:
            with self.subTest(script=script):
                answer, ftp = self.scripted(script)
                self.assertIn("ok", answer)
                self.assertEqual(ftp.stored, self.png_bytes)
                if script.get("USER"):
                    self.assertFalse([l for l in ftp.lines if l.startswith("PASS")], ftp.lines)
        err_rows = [
            ({"PASV": "227 Entering Passive Mode 127,0,0,1,117,48"},
             "FTP 被动模式响应无效：227 Entering Passive Mode 127,0,0,1,117,48"),
            ({"PASV": "227 (127,0,0,1,117)"}, "FTP 被动模式响应无效：227 (127,0,0,1,117)"),
            ({"greeting": b"22", "close_after_greeting": True}, "FTP 返回了无效响应"),
            ({"greeting": b"220-a\r\n220-b\r\n", "close_after_greeting": True}, "FTP 返回了无效响应"),
            ({"CWD": ["550 No such file or directory.", "250 x"], "MKD": "550 File exists."},
             "FTP 建目录失败：550 File exists."),
            ({"greeting": "421 busy"}, "FTP 拒绝连接：421 busy"),
            ({"USER": "530 no such user"}, "FTP 登录失败：530 no such user"),
            ({"PASS": "530 Authentication failed."}, "FTP 登录失败：530 Authentication failed."),
            ({"TYPE": "504 no binary"}, "FTP 无法切换二进制模式：504 no binary"),
            ({"CWD": "550 missing", "MKD": "257 made"}, "FTP 进入目录失败：550 missing"),
            ({"PASV": "425 no passive"}, "FTP 无法进入被动模式：425 no passive"),
            ({"pasv_port": free_port()}, "FTP 数据连接失败：Connection refused (os error 111)"),
            ({"STOR": "553 not allowed"}, "FTP 无法写入文件：553 not allowed"),
            ({"completion": "451 disk full"}, "FTP 上传未完成：451 disk full"),
        ]
        for script, want in err_rows:
            with self.subTest(script=script):
                answer, ftp = self.scripted(script)
                self.assertEqual(answer.get("err"), want)
                self.assertNotIn("QUIT", ftp.lines)
        answer, _ = self.scripted({"greeting": b"22\xc3\xa9 x\r\n", "close_after_greeting": True})
        self.assertTrue(answer.get("err", "").startswith("FTP 响应无效：22é"), answer)

    def test_what_goes_on_the_wire(self):
        answer, ftp = self.scripted({}, endpoint="ftp://127.0.0.1/my dir/", remotePath="", username=" ")
        self.assertIn("ok", answer)
        self.assertEqual(ftp.lines, ["USER  ", "PASS p", "TYPE I", "CWD my%20dir", "PASV", "STOR a b.png", "QUIT"])
        self.assertEqual(answer["ok"]["url"], "ftp://127.0.0.1:%d/my%%2520dir/a%%20b.png" % ftp.port)
        answer, ftp = self.scripted({}, remotePath="")
        self.assertEqual([l for l in ftp.lines if l.startswith("CWD")], [])
        self.assertEqual(answer["ok"]["url"], "ftp://127.0.0.1:%d/a%%20b.png" % ftp.port)
        # A line break in the login never reaches the server.
        with ScriptedFtp() as ftp:
            answer = self.upload(self.payload(port=ftp.port, secret="p\r\nDELE x"))
        self.assertEqual(answer.get("err"), "FTP 登录失败：用户名或密码不能包含换行符")
        self.assertEqual(ftp.lines, [])


if __name__ == "__main__":
    unittest.main()
