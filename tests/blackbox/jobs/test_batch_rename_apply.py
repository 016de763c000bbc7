"""apply_batch_rename through the dispatch harness: staged moves, copies, conversions, rollback."""
import json
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import Harness, dispatch_binary  # noqa: E402

PATTERN = "[【\\[]\\s*(\\d+)\\s*-\\s*(\\d+)\\s*[】\\]]"
MTIME = 1577934245  # 2020-01-02 03:04:05 UTC
A, B, C, D = "【1-2】/a.jpg", "【1-2】/b.jpg", "【３-１２】/c.jpg", "plain/d.jpg"
TA, TB, TC = "【1-2】/0102_02", "【1-2】/0102_03", "【３-１２】/３１２_04"


def read(path):
    with open(path, "rb") as f:
        return f.read()


def temporaries(top):
    return [os.path.join(d, n) for d, _, fs in os.walk(top) for n in fs if n.startswith(".quorvex-rename-")]


class BatchRenameApply(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.t = os.path.realpath(self.tmp.name)
        self.r = os.path.join(self.t, "root")
        for f in (A, B, C, D):
            self.image(f, "64x48", "xc:red")

    def tearDown(self):
        self.tmp.cleanup()

    def p(self, rel):
        return os.path.join(self.r, rel)

    def image(self, rel, size, *what):
        os.makedirs(os.path.dirname(self.p(rel)), exist_ok=True)
        subprocess.run(["/usr/bin/convert", "-size", size, *what, self.p(rel)], check=True)
        os.utime(self.p(rel), (MTIME, MTIME))

    def request(self, **changes):
        req = {"rootFolder": self.r, "folderPattern": PATTERN, "firstPadding": 2, "secondPadding": 2,
               "renameTemplate": "{code}_{index:02}"}
        req.update(changes)
        return req

    def apply(self, **changes):
        with Harness() as h:
            return h.answer(h.call("apply_batch_rename", {"request": self.request(**changes)}), timeout=60)

    def inode(self, rel):
        return os.lstat(self.p(rel)).st_ino

    def counts(self, plan):
        return [plan[k] for k in ("matched", "renamed", "skipped", "failed")]

    def test_staged_moves_keep_inodes_and_times(self):
        before = {f: self.inode(f) for f in (A, B, C, D)}
        ans = self.apply()
        plan = ans["ok"]
        self.assertEqual(self.counts(plan), [3, 3, 1, 0])
        a = [e for e in plan["entries"] if e["sourceName"] == "a.jpg"][0]
        self.assertEqual((a["ready"], a["error"]), (True, None))
        for old, new in ((A, TA), (B, TB), (C, TC)):
            st = os.lstat(self.p(new + ".jpg"))
            self.assertEqual((st.st_ino, int(st.st_mtime)), (before[old], MTIME))
            self.assertFalse(os.path.lexists(self.p(old)))
        self.assertEqual(self.inode(D), before[D])
        self.assertEqual(temporaries(self.t), [])
        # Planned again: nothing is ready, nothing is touched.
        again = self.apply()["ok"]
        self.assertEqual(again["renamed"], 0)
        self.assertEqual(again["skipped"], len(again["entries"]))

    def test_phase_two_failure_puts_everything_back(self):
        before = {f: self.inode(f) for f in (A, B, C)}
        os.symlink(os.path.join(self.t, "nowhere"), self.p(TB + ".jpg"))
        ans = self.apply()
        self.assertEqual(ans.get("err"), "无法写入 %s：File exists (os error 17)" % self.p(TB + ".jpg"))
        self.assertEqual({f: self.inode(f) for f in (A, B, C)}, before)
        self.assertFalse(os.path.lexists(self.p(TA + ".jpg")))
        self.assertFalse(os.path.lexists(self.p(TC + ".jpg")))
        self.assertTrue(os.path.islink(self.p(TB + ".jpg")))
        self.assertFalse(os.path.lexists(os.path.join(self.t, "nowhere")))
        self.assertEqual(temporaries(self.t), [])

    def test_copy_mode_and_its_rollback(self):
        before = {f: (self.inode(f), read(self.p(f))) for f in (A, B, C)}
        ans = self.apply(preserveOriginal=True)
        self.assertEqual(ans["ok"]["renamed"], 3)
        for old, new in ((A, TA), (B, TB), (C, TC)):
            self.assertEqual((self.inode(old), read(self.p(old))), before[old])
            st = os.lstat(self.p(new + ".jpg"))
            self.assertNotEqual(st.st_ino, before[old][0])
            self.assertEqual(int(st.st_mtime), MTIME)
            self.assertEqual(read(self.p(new + ".jpg")), before[old][1])
        for new in (TA, TB, TC):
            os.unlink(self.p(new + ".jpg"))
        os.symlink(os.path.join(self.t, "nowhere"), self.p(TB + ".jpg"))
        ans = self.apply(preserveOriginal=True)
        self.assertEqual(ans.get("err"), "无法复制到 %s：File exists (os error 17)" % self.p(TB + ".jpg"))
        self.assertFalse(os.path.lexists(self.p(TA + ".jpg")))
        self.assertFalse(os.path.lexists(self.p(TC + ".jpg")))
        self.assertFalse(os.path.lexists(os.path.join(self.t, "nowhere")))
        self.assertEqual(sorted(os.listdir(self.p("【1-2】"))), ["0102_03.jpg", "a.jpg", "b.jpg"])
        for f in (A, B, C):
            self.assertEqual((self.inode(f), read(self.p(f))), before[f])

    def test_conversion_staged_and_direct(self):
        ans = self.apply(outputFormat="image/webp")
        self.assertEqual(ans["ok"]["renamed"], 3, ans)
        for new in (TA, TB, TC):
            with open(self.p(new + ".webp"), "rb") as f:
                head = f.read(12)
            self.assertEqual((head[:4], head[8:12]), (b"RIFF", b"WEBP"))
            self.assertEqual(int(os.lstat(self.p(new + ".webp")).st_mtime), MTIME)
        for old in (A, B, C):
            self.assertFalse(os.path.lexists(self.p(old)))
        self.assertEqual(temporaries(self.t), [])

    def test_direct_conversion_keeps_sources(self):
        ans = self.apply(outputFormat="image/webp", preserveOriginal=True, quality=0)
        self.assertEqual(ans["ok"]["renamed"], 3, ans)
        for old, new in ((A, TA), (B, TB), (C, TC)):
            self.assertTrue(os.path.isfile(self.p(old)))
            self.assertTrue(os.path.isfile(self.p(new + ".webp")))

    def test_failed_conversion_rolls_back(self):
        with open(self.p("【1-2】/bad.jpg"), "wb") as f:
            f.write(os.urandom(2048))
        names = (A, B, "【1-2】/bad.jpg", C)
        before = {f: self.inode(f) for f in names}
        for preserve in (False, True):
            ans = self.apply(outputFormat="image/webp", preserveOriginal=preserve)
            self.assertTrue(ans.get("err", "").startswith("无法转换到 %s：" % self.p("【1-2】/0102_04.webp")), ans)
            self.assertEqual([x for d, _, fs in os.walk(self.t) for x in fs if x.endswith(".webp")], [])
            self.assertEqual({f: self.inode(f) for f in names}, before)
            self.assertEqual(temporaries(self.t), [])

    def test_move_under_a_folder_that_is_not_utf8(self):
        bad = os.fsencode(self.p("【1-2】")) + b"/\xff"
        os.mkdir(bad)
        shutil.copy(self.p(A), bad + b"/e.jpg")
        ans = self.apply(renameTemplate="{code}_{name}")
        self.assertEqual(ans["ok"]["renamed"], 4, ans)
        self.assertEqual(os.listdir(bad), [b"0102_e.jpg"])

    def test_write_failure_in_copy_mode_leaves_no_file(self):
        for f in (A, B, C):
            os.unlink(self.p(f))
            self.image(f, "96x96", "xc:", "+noise", "Random")
        self.assertGreater(os.path.getsize(self.p(C)), 4096)
        line = json.dumps({"id": 1, "call": "apply_batch_rename",
                           "args": {"request": self.request(preserveOriginal=True)}}, ensure_ascii=False)

        def limit():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (1024, 1024))

        out = subprocess.run([dispatch_binary()], input=(line + "\n").encode(), capture_output=True,
                             preexec_fn=limit, timeout=60, env=dict(os.environ, HOME=self.t))
        answer = json.loads(out.stdout.decode().splitlines()[0])
        self.assertEqual(answer.get("err"), "无法复制到 %s：File too large (os error 27)" % self.p(TA + ".jpg"))
        self.assertEqual(sorted(os.listdir(self.p("【1-2】"))), ["a.jpg", "b.jpg"])
        self.assertEqual(sorted(os.listdir(self.p("【３-１２】"))), ["c.jpg"])

    @unittest.skipUnless(os.geteuid() == 0, "needs root to make files another user may not link")
    def test_protected_hard_links_take_the_copy_path(self):
        os.chmod(self.t, 0o755)
        saved = {}
        for d, dirs, fs in os.walk(self.r):
            os.chmod(d, 0o777)
            for n in fs:
                p = os.path.join(d, n)
                os.chmod(p, 0o604)
                saved[os.path.relpath(p, self.r)] = (os.lstat(p).st_ino, read(p))
        with Harness(as_nobody=True) as h:
            ans = h.answer(h.call("apply_batch_rename", {"request": self.request()}), timeout=60)
        self.assertEqual(ans["ok"]["renamed"], 3, ans)
        for old, new in ((A, TA), (B, TB), (C, TC)):
            st = os.lstat(self.p(new + ".jpg"))
            self.assertNotEqual(st.st_ino, saved[old][0])
            self.assertEqual(read(self.p(new + ".jpg")), saved[old][1])
            self.assertEqual((int(st.st_mtime), st.st_mode & 0o7777), (MTIME, 0o604))
            self.assertFalse(os.path.lexists(self.p(old)))
        self.assertEqual(temporaries(self.t), [])


if __name__ == "__main__":
    unittest.main()
