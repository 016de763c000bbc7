"""upload_image to SFTP: OpenSSH's sshd on loopback with its own config, host keys and
authorized keys in a temporary folder; the harness's HOME holds the known_hosts of a scan.
Runs as root only (sshd logs in as root here)."""

import hashlib
import os
import shutil
import socket
import string
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Harness, source_dir  # noqa: E402
from loopback import free_port, stop_process, wait_for_port  # noqa: E402
from mkpayload import make_payload  # noqa: E402
from upload_common import small_png  # noqa: E402
from upload_common import upload as upload_with  # noqa: E402

NOT_IN = "SSH Host Key 不在 known_hosts 中；请先用 ssh 命令连接一次服务器"


def run(*argv, **kw):
    return subprocess.run(list(argv), check=True, capture_output=True, **kw)


def keygen(path, kind, passphrase=""):
    run("ssh-keygen", "-q", "-t", kind, "-N", passphrase, "-f", path)


def sha(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class SshPeer:
    def __init__(self):
        self.t = tempfile.mkdtemp(prefix="quorvex-sftp-")
        os.chmod(self.t, 0o755)
        t = self.t
        for kind in ("ed25519", "ecdsa", "rsa"):
            keygen(os.path.join(t, "host_" + kind), kind)
        keygen(os.path.join(t, "id_user"), "ed25519")
        keygen(os.path.join(t, "id_enc"), "ed25519", "pw")
        with open(os.path.join(t, "authorized_keys"), "w") as out:
            for name in ("id_user", "id_enc"):
                with open(os.path.join(t, name + ".pub")) as f:
                    out.write(f.read())
        for d in ("start", "up", "home/.ssh"):
            os.makedirs(os.path.join(t, d))
        self.port = free_port()
        with open(os.path.join(source_dir(), "tests/peers/sshd_config.in")) as f:
            conf = string.Template(f.read()).substitute(SSH=self.port, T=t)
        self.conf = os.path.join(t, "sshd_config")
        with open(self.conf, "w") as f:
            f.write(conf)
        os.makedirs("/run/sshd", exist_ok=True)
        self.proc = subprocess.Popen(["timeout", "300", "/usr/sbin/sshd", "-D", "-e", "-f", self.conf],
                                     stderr=subprocess.PIPE)
        wait_for_port(self.port, self.proc, "sshd")
        self.home = os.path.join(t, "home")
        self.known_hosts = os.path.join(self.home, ".ssh/known_hosts")
        self.scan = run("ssh-keyscan", "-p", str(self.port), "127.0.0.1", text=True).stdout
        self.png, _ = small_png(t)

    def write_known_hosts(self, text):
        with open(self.known_hosts, "w") as f:
            f.write(text)

    def stop(self):
        stop_process(self.proc)
        shutil.rmtree(self.t, ignore_errors=True)


PEER = None


def setUpModule():
    global PEER
    if os.geteuid() != 0:
        raise unittest.SkipTest("sshd logs in as root: run as root")
    PEER = SshPeer()


def tearDownModule():
    if PEER:
        PEER.stop()


def payload(data=None, **fields):
    p = make_payload(PEER.png, data=data, provider="sftp",
                     endpoint="sftp://127.0.0.1:%d%s/up" % (PEER.port, PEER.t), username="root",
                     keyPath=os.path.join(PEER.t, "id_user"), remotePath="quorvex", fileName="a b.png",
                     mimeType="image/png")
    p.update(fields)
    return p


def upload(p, **harness):
    harness.setdefault("home", PEER.home)
    with Harness(**harness) as h:
        return upload_with(h, p, timeout=90)


class SftpTest(unittest.TestCase):
    def setUp(self):
        PEER.write_known_hosts(PEER.scan)

    def test_upload_replaces_and_sets_modes(self):
        answer = upload(payload())
        self.assertEqual(answer.get("ok"), {
            "url": "sftp://127.0.0.1:%d/%s/up/quorvex/a%%20b.png" % (PEER.port, PEER.t.strip("/")),
            "remotePath": "quorvex/a b.png"})
        target = os.path.join(PEER.t, "up/quorvex/a b.png")
        with open(target, "rb") as f, open(PEER.png, "rb") as g:
            self.assertEqual(f.read(), g.read())
        self.assertEqual(oct(os.stat(target).st_mode & 0o777), "0o644")
        self.assertEqual(oct(os.stat(os.path.dirname(target)).st_mode & 0o777), "0o755")

        other = bytes(range(256)) * 3
        self.assertIn("ok", upload(payload(data=other)))
        with open(target, "rb") as f:
            self.assertEqual(f.read(), other)

    def test_known_hosts_variants(self):
        lines = PEER.scan.splitlines()
        ed25519 = "\n".join(l for l in lines if " ssh-ed25519 " in l) + "\n"
        # The same names with the keys of a second host-key set.
        other_dir = tempfile.mkdtemp(prefix="quorvex-otherkeys-")
        try:
            other = ""
            for kind in ("ed25519", "ecdsa", "rsa"):
                path = os.path.join(other_dir, kind)
                keygen(path, kind)
                with open(path + ".pub") as f:
                    key_type, key = f.read().split()[:2]
                other += "[127.0.0.1]:%d %s %s\n" % (PEER.port, key_type, key)
        finally:
            shutil.rmtree(other_dir)
        localhost = "".join(l.replace("[127.0.0.1]", "[localhost]") + "\n" for l in lines if l.startswith("["))
        hashed = self.hashed(PEER.scan)
        cases = [
            (None, "未找到 SSH known_hosts；请先用 ssh 命令连接一次服务器并确认指纹"),
            ("", NOT_IN),
            (other, "SSH Host Key 与 known_hosts 不一致，已拒绝连接"),
            (ed25519, None),
            (self.hashed(ed25519), None),
            (hashed, None),
            (localhost, NOT_IN),
        ]
        for text, expect in cases:
            with self.subTest(known_hosts=text):
                if text is None:
                    os.remove(PEER.known_hosts)
                else:
                    PEER.write_known_hosts(text)
                    before = sha(PEER.known_hosts)
                answer = upload(payload())
                if expect is None:
                    self.assertIn("ok", answer, answer)
                else:
                    self.assertEqual(answer.get("err"), expect)
                if text is None:
                    self.assertFalse(os.path.exists(PEER.known_hosts))
                else:
                    self.assertEqual(sha(PEER.known_hosts), before)

        answer = upload(payload(), env={"HOME": None, "USERPROFILE": None})
        self.assertEqual(answer.get("err"), "无法定位 SSH known_hosts；请先用 ssh 命令连接一次服务器")

    @staticmethod
    def hashed(text):
        d = tempfile.mkdtemp(prefix="quorvex-hash-")
        try:
            path = os.path.join(d, "known_hosts")
            with open(path, "w") as f:
                f.write(text)
            run("ssh-keygen", "-H", "-f", path)
            with open(path) as f:
                return f.read()
        finally:
            shutil.rmtree(d)

    def test_a_missing_known_hosts_comes_after_the_handshake(self):
        os.remove(PEER.known_hosts)
        # Nothing listens: the connection fails first.
        closed = free_port()
        answer = upload(payload(endpoint="sftp://127.0.0.1:%d/x" % closed))
        self.assertTrue(answer.get("err", "").startswith("SFTP 连接失败："), answer)
        # A peer that is no SSH server: the handshake fails before known_hosts is looked at.
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)

        def serve():
            conn, _ = listener.accept()
            conn.sendall(b"HTTP/1.0 400 Bad Request\r\n\r\n")
            conn.close()

        threading.Thread(target=serve, daemon=True).start()
        try:
            answer = upload(payload(endpoint="sftp://127.0.0.1:%d/x" % listener.getsockname()[1]))
        finally:
            listener.close()
        self.assertTrue(answer.get("err", "").startswith("SSH 握手失败：[Session("), answer)

    def test_authentication(self):
        enc = os.path.join(PEER.t, "id_enc")
        cases = [
            (dict(keyPath="", secret="nope"), "SFTP 登录失败：[Session(-18)] "),
            (dict(keyPath="   ", secret="nope"), "SFTP 登录失败：[Session(-18)] "),
            (dict(keyPath=enc, secret=""), "SFTP 私钥登录失败：[Session(-16)] "),
            (dict(keyPath=os.path.join(PEER.t, "missing"), secret=""), "SFTP 私钥登录失败：[Session(-16)] "),
            (dict(keyPath=enc, secret="pw"), None),
        ]
        for fields, prefix in cases:
            with self.subTest(**fields):
                answer = upload(payload(**fields))
                if prefix is None:
                    self.assertIn("ok", answer, answer)
                else:
                    self.assertTrue(answer.get("err", "").startswith(prefix), answer)

    def test_user_name(self):
        answer = upload(payload(username="  ", endpoint="sftp://root@127.0.0.1:%d%s/up" % (PEER.port, PEER.t)))
        self.assertIn("ok", answer, answer)
        answer = upload(payload(username=""))
        self.assertEqual(answer.get("err"), "请填写 SFTP 用户名")

    def test_relative_paths_start_in_the_sftp_start_folder(self):
        answer = upload(payload(endpoint="sftp://127.0.0.1:%d" % PEER.port, fileName="a.png"))
        self.assertEqual(answer.get("ok"), {"url": "sftp://127.0.0.1:%d/quorvex/a.png" % PEER.port,
                                            "remotePath": "quorvex/a.png"})
        self.assertTrue(os.path.isfile(os.path.join(PEER.t, "start/quorvex/a.png")))
        # The port field wins over the address's.
        answer = upload(payload(endpoint="sftp://127.0.0.1:1/", port=PEER.port, fileName="b.png",
                                publicBaseUrl=" https://cdn.test// "))
        self.assertEqual(answer.get("ok"), {"url": "https://cdn.test/quorvex/b.png", "remotePath": "quorvex/b.png"})
        self.assertTrue(os.path.isfile(os.path.join(PEER.t, "start/quorvex/b.png")))

    def test_directories_on_the_way(self):
        kept = os.path.join(PEER.t, "up/kept")
        os.makedirs(kept, exist_ok=True)
        os.chmod(kept, 0o700)
        self.assertIn("ok", upload(payload(remotePath="kept/new")))
        self.assertEqual(oct(os.stat(kept).st_mode & 0o777), "0o700")
        self.assertTrue(os.path.isfile(os.path.join(kept, "new/a b.png")))

        with open(os.path.join(PEER.t, "up/plain"), "w") as f:
            f.write("x")
        answer = upload(payload(remotePath="plain/sub"))
        self.assertTrue(answer.get("err", "").startswith(
            "SFTP 建目录失败 %s/up/plain/sub：[SFTP(" % PEER.t), answer)

    def test_password_login_with_a_throwaway_account(self):
        name = "qvsftp%d" % os.getpid()
        target = os.path.join(PEER.t, "pw")
        run("/usr/sbin/useradd", "-M", "-d", target, "-s", "/bin/sh", name)
        try:
            run("/usr/sbin/chpasswd", input=("%s:Secret-%d\n" % (name, os.getpid())).encode())
            os.makedirs(target)
            shutil.chown(target, name, name)
            answer = upload(payload(endpoint="sftp://127.0.0.1:%d%s" % (PEER.port, target), username=name,
                                    keyPath="", secret="Secret-%d" % os.getpid(), remotePath=""))
            self.assertIn("ok", answer, answer)
            path = os.path.join(target, "a b.png")
            self.assertEqual(os.stat(path).st_uid, shutil.os.stat(target).st_uid)
        finally:
            subprocess.run(["/usr/sbin/userdel", name], capture_output=True)


if __name__ == "__main__":
    unittest.main(verbosity=2)
