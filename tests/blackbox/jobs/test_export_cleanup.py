"""export_images and cleanup_optimised_files through the dispatch harness."""
import hashlib
import json
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import NOBODY, Harness, build_dir  # noqa: E402

LIST = ".quorvex-generated.txt"
SHORT = "为避免误删，定期清理要求文件名后缀至少包含 3 个字符"


def refused(text):
    return {"ok": False, "paths": None, "error": text}


def done(paths):
    return {"ok": True, "paths": paths, "error": None}


def read(path):
    with open(path, "rb") as f:
        return f.read()


def aged(path, seconds):
    t = time.time() - seconds
    os.utime(path, (t, t), follow_symlinks=False)


class Export(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.t = os.path.realpath(self.tmp.name)
        self.ex = os.path.join(self.t, "ex")
        os.makedirs(self.ex)
        self.a = os.path.join(self.ex, "a.png")
        subprocess.run(["/usr/bin/convert", "-size", "64x48", "xc:red", self.a], check=True)
        os.chmod(self.a, 0o640)

    def tearDown(self):
        self.tmp.cleanup()

    def export(self, h, payload, raw=None):
        text = raw if raw is not None else json.dumps(payload, ensure_ascii=False)
        return h.answer(h.call("export_images", raw_args='{"payload":' + text + '}'))

    def overwrite(self, source, data=(1, 2, 3)):
        return {"mode": "overwrite", "suffix": "",
                "items": [{"sourcePath": source, "outputName": "a.png", "data": list(data)}]}

    def test_overwrite_needs_a_grant_and_replaces_by_rename(self):
        before = hashlib.sha256(read(self.a)).hexdigest()
        inode = os.stat(self.a).st_ino
        with Harness() as h:
            self.assertEqual(self.export(h, self.overwrite(self.a))["ok"], refused("源文件没有经过文件选择器授权"))
            self.assertEqual(hashlib.sha256(read(self.a)).hexdigest(), before)
            h.send({"fake": "grant", "paths": [self.ex + "/./a.png"]})
            self.assertEqual(self.export(h, self.overwrite(self.a))["ok"], done([self.a]))
        self.assertEqual(read(self.a), bytes([1, 2, 3]))
        self.assertEqual(os.stat(self.a).st_mode & 0o777, 0o640)
        self.assertNotEqual(os.stat(self.a).st_ino, inode)
        self.assertEqual(os.listdir(self.ex), ["a.png"])

    def test_overwrite_through_a_link_keeps_the_link(self):
        link = os.path.join(self.t, "link.png")
        os.symlink(self.a, link)
        with Harness() as h:
            h.send({"fake": "grant", "paths": [self.a]})
            self.assertEqual(self.export(h, self.overwrite(link, (9,)))["ok"], done([link]))
        self.assertTrue(os.path.islink(link))
        self.assertEqual(read(self.a), b"\x09")

    def overwrite_past_a_size_limit(self, on_limit):
        """Overwrites a.png with 4,096 bytes in a process whose writes stop at 1,024 bytes:
        with SIG_IGN they fail with EFBIG, with SIG_DFL the kernel kills the writer half way."""
        lines = [json.dumps({"fake": "grant", "paths": [self.a]}),
                 json.dumps({"id": 1, "call": "export_images",
                             "args": {"payload": self.overwrite(self.a, [7] * 4096)}})]

        def limit_file_size():
            signal.signal(signal.SIGXFSZ, on_limit)
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
            resource.setrlimit(resource.RLIMIT_FSIZE, (1024, 1024))

        return subprocess.run([os.path.join(build_dir(), "quorvex-dispatch")], input="\n".join(lines) + "\n",
                              capture_output=True, text=True, timeout=120, preexec_fn=limit_file_size,
                              env=dict(os.environ, HOME=self.t))

    def test_a_failed_overwrite_leaves_the_source_whole(self):
        before = read(self.a)
        out = self.overwrite_past_a_size_limit(signal.SIG_IGN)
        self.assertEqual(json.loads(out.stdout.strip().splitlines()[-1]),
                         {"id": 1, "ok": refused("File too large (os error 27)")})
        self.assertEqual(read(self.a), before)
        self.assertEqual(os.listdir(self.ex), ["a.png"])

    def test_check_order_and_argument_errors(self):
        item = {"sourcePath": self.a, "outputName": "x.png", "data": [1]}
        with Harness() as h:
            self.assertEqual(self.export(h, {"mode": "download", "suffix": "", "items": []})["ok"],
                             refused("没有可导出的图片"))
            self.assertEqual(self.export(h, {"mode": "Overwrite", "suffix": "", "items": [item]})["ok"],
                             refused("不支持的导出方式"))
            self.assertEqual(self.export(h, {"mode": "fixed-folder", "suffix": "", "items": [item]})["ok"],
                             refused("请先选择固定输出文件夹"))
            bad = self.export(h, None, raw='{"mode":"fixed-folder","suffix":"","fixedFolder":"%s",'
                                           '"items":[{"outputName":"x.png","data":[256]}]}' % self.t)
            self.assertIn("invalid args `payload` for command `export_images`", bad["err"])
            self.assertIn("256", bad["err"])
            self.assertFalse(os.path.exists(os.path.join(self.t, "x.png")))
            missing = self.export(h, {"mode": "fixed-folder", "items": [item]})
            self.assertIn("suffix", missing["err"])
            h.send({"poison": "grantedFiles"})
            fixed = {"mode": "fixed-folder", "suffix": "", "fixedFolder": self.t, "items": [item]}
            self.assertEqual(self.export(h, fixed)["ok"], refused("文件授权状态不可用"))

    def test_naming_and_a_failing_item(self):
        t = self.t
        with Harness() as h:
            h.send({"fake": "grant", "paths": [self.a]})
            one = lambda **i: dict({"outputName": "a.png", "data": [5]}, **i)
            ans = self.export(h, {"mode": "fixed-folder", "suffix": "", "fixedFolder": t + "/out/new",
                                  "items": [one(outputName="a/b.png")]})
            self.assertEqual(ans["ok"], done([t + "/out/new/a-b.png"]))
            h.send({"fake": "export_folder", "path": t + "/exp"})
            ans = self.export(h, {"mode": "fixed-folder", "suffix": "", "fixedFolder": "",
                                  "items": [one(outputName="x.png")]})
            self.assertEqual(ans["ok"], done([t + "/exp/x.png"]))
            ans = self.export(h, {"mode": "same-folder", "suffix": "", "items": [one(sourcePath=self.a)]})
            self.assertEqual(ans["ok"], done([t + "/ex/a-2.png"]))
            os.symlink(os.path.join(t, "nowhere"), os.path.join(self.ex, "d.png"))
            ans = self.export(h, {"mode": "same-folder", "suffix": "",
                                  "items": [one(sourcePath=self.a, outputName="d.png")]})
            self.assertEqual(ans["ok"], done([t + "/ex/d-2.png"]))
            ans = self.export(h, {"mode": "same-folder", "suffix": "", "items": [
                one(sourcePath=self.a, outputName="p1.png"), one(outputName="p2.png"),
                one(sourcePath=self.a, outputName="p3.png")]})
            self.assertEqual(ans["ok"], refused("这张图片没有源文件路径"))
        self.assertTrue(os.path.isfile(os.path.join(self.ex, "p1.png")))
        self.assertFalse(os.path.exists(os.path.join(self.ex, "p3.png")))
        self.assertFalse(os.path.exists(os.path.join(self.ex, LIST)))

    def test_overwrite_of_a_source_gone_since_its_grant(self):
        gone = os.path.join(self.ex, "gone.png")
        for mask, mode in ((0o022, 0o644), (0o077, 0o600), (0o002, 0o664)):
            with self.subTest(umask=oct(mask)):
                shutil.copy(self.a, gone)
                old = os.umask(mask)
                try:
                    with Harness() as h:
                        h.send({"fake": "grant", "paths": [gone]})
                        os.remove(gone)
                        self.assertEqual(self.export(h, self.overwrite(gone))["ok"], done([gone]))
                finally:
                    os.umask(old)
                self.assertEqual(read(gone), bytes([1, 2, 3]))
                self.assertEqual(os.stat(gone).st_mode & 0o777, mode)

        # Replaced by a link to nothing since the grant: the link stays, the item fails.
        nowhere = os.path.join(self.t, "nowhere.png")
        with Harness() as h:
            h.send({"fake": "grant", "paths": [gone]})
            os.remove(gone)
            os.symlink(nowhere, gone)
            self.assertEqual(self.export(h, self.overwrite(gone))["ok"],
                             refused("No such file or directory (os error 2)"))
        self.assertEqual(os.readlink(gone), nowhere)
        self.assertFalse(os.path.lexists(nowhere))
        self.assertEqual(sorted(os.listdir(self.ex)), ["a.png", "gone.png"])

    def test_a_killed_overwrite_leaves_a_temp_file_that_cleanup_removes_once_old(self):
        before = read(self.a)
        for _ in range(2):
            out = self.overwrite_past_a_size_limit(signal.SIG_DFL)
            self.assertEqual(out.returncode, -signal.SIGXFSZ, out.stderr)
        self.assertEqual(read(self.a), before)
        temps = sorted(n for n in os.listdir(self.ex) if n != "a.png")
        self.assertEqual(len(temps), 2, temps)
        for name in temps:
            self.assertRegex(name, r"^\.a\.png\.quorvex-tmp-[0-9]+-[0-9]+$")
            self.assertEqual(os.path.getsize(os.path.join(self.ex, name)), 1024)
        aged(os.path.join(self.ex, temps[0]), 120)
        with Harness() as h:
            ans = h.answer(h.call("cleanup_optimised_files", {"request": {
                "folder": self.ex, "suffix": "-quorvex", "olderThanSeconds": 60}}))
        self.assertEqual(ans["ok"], {"deleted": 1, "skipped": []})
        self.assertEqual(sorted(os.listdir(self.ex)), sorted(["a.png", temps[1]]))
        self.assertEqual(read(self.a), before)


class Cleanup(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.t = os.path.realpath(self.tmp.name)
        self.px = os.path.join(self.t, "px.png")
        subprocess.run(["/usr/bin/convert", "-size", "4x4", "xc:red", self.px], check=True)

    def tearDown(self):
        self.tmp.cleanup()

    def clean(self, h, request, raw=None):
        text = raw if raw is not None else json.dumps(request, ensure_ascii=False)
        return h.answer(h.call("cleanup_optimised_files", raw_args='{"request":' + text + '}'))

    def test_qualification_and_the_list(self):
        d = os.path.join(self.t, "cl")
        os.makedirs(os.path.join(d, "sub"))
        names = ["photo-quorvex.jpg", "photo-quorvex-2.jpg", "a-quorvex-b.png", "photo-quorvex.txt",
                 "photo-Quorvex.jpg", "sub/x-quorvex.webp", "listed.png", ".hidden-quorvex.png"]
        for n in names:
            shutil.copy(self.px, os.path.join(d, n))
            aged(os.path.join(d, n), 120)
        shutil.copy(self.px, os.path.join(d, "fresh-quorvex.png"))
        with open(os.path.join(d, LIST), "w") as f:
            f.write("%s\n\n%s\r\n%s\n" % (os.path.join(d, "listed.png"), os.path.join(d, "gone.png"),
                                          os.path.join(d, "listed.png")))
        with Harness() as h:
            ans = self.clean(h, {"folder": " %s " % d, "suffix": " -quorvex ", "olderThanSeconds": 0})
        self.assertEqual(ans["ok"], {"deleted": 6, "skipped": []})
        self.assertEqual(sorted(os.listdir(d)),
                         [LIST, "fresh-quorvex.png", "photo-Quorvex.jpg", "photo-quorvex.txt", "sub"])
        self.assertEqual(os.path.getsize(os.path.join(d, LIST)), 0)
        self.assertEqual(os.listdir(os.path.join(d, "sub")), [])

    def test_the_rewrite_drops_stale_lines(self):
        d = os.path.join(self.t, "rw")
        os.makedirs(d)
        kept = os.path.join(d, "kept.png")
        shutil.copy(self.px, kept)
        with open(os.path.join(d, LIST), "w") as f:
            f.write("%s\r\n\n%s\n%s\n" % (kept, os.path.join(d, "moved.png"), kept))
        with Harness() as h:
            self.assertEqual(self.clean(h, {"folder": d, "suffix": "-quorvex", "olderThanSeconds": 0})["ok"],
                             {"deleted": 0, "skipped": []})
        with open(os.path.join(d, LIST)) as f:
            self.assertEqual(f.read(), kept + "\n")

    def test_errors_ages_and_saturation(self):
        age = os.path.join(self.t, "age")
        os.makedirs(age)
        for name, secs in (("y-quorvex.png", 30), ("z-quorvex.png", 61)):
            shutil.copy(self.px, os.path.join(age, name))
            aged(os.path.join(age, name), secs)
        old = os.path.join(self.t, "old")
        os.makedirs(old)
        shutil.copy(self.px, os.path.join(old, "o-quorvex.png"))
        aged(os.path.join(old, "o-quorvex.png"), 120)
        with Harness() as h:
            for s in ("ab", " ab ", "压"):
                self.assertEqual(self.clean(h, {"folder": age, "suffix": s, "olderThanSeconds": 0})["err"], SHORT)
            self.assertEqual(self.clean(h, {"folder": age, "suffix": "压缩图", "olderThanSeconds": 0})["ok"],
                             {"deleted": 0, "skipped": []})
            for folder in (os.path.join(self.t, "missing"), "   "):
                self.assertEqual(self.clean(h, {"folder": folder, "suffix": "-quorvex",
                                                "olderThanSeconds": 0})["err"], "清理目录不存在或无法访问")
            self.assertEqual(self.clean(h, {"folder": self.px, "suffix": "-quorvex",
                                            "olderThanSeconds": 0})["err"], "清理目标不是文件夹")
            self.assertEqual(self.clean(h, {"folder": age, "suffix": "-quorvex", "olderThanSeconds": 0})["ok"],
                             {"deleted": 1, "skipped": []})
            self.assertEqual(self.clean(h, None, raw='{"folder":"%s","suffix":"-quorvex",'
                                                      '"olderThanSeconds":18446744073709551615}' % old)["ok"],
                             {"deleted": 0, "skipped": []})
            neg = self.clean(h, None, raw='{"folder":"%s","suffix":"-quorvex","olderThanSeconds":-1}' % old)
            self.assertIn("olderThanSeconds", neg["err"])
            self.assertIn("struct CleanupRequest", self.clean(h, [])["err"])
        self.assertEqual(os.listdir(age), ["y-quorvex.png"])
        self.assertEqual(os.listdir(old), ["o-quorvex.png"])

    def test_an_unlistable_subfolder_fails_after_earlier_deletions(self):
        d = os.path.join(self.t, "walk")
        os.makedirs(os.path.join(d, "locked"))
        shutil.copy(self.px, os.path.join(d, "locked", "in-quorvex.png"))
        os.chmod(os.path.join(d, "locked"), 0)
        os.chmod(self.t, 0o755)
        os.chmod(d, 0o777)
        try:
            with Harness(as_nobody=True) as h:
                ans = self.clean(h, {"folder": d, "suffix": "-quorvex", "olderThanSeconds": 0})
        finally:
            os.chmod(os.path.join(d, "locked"), 0o755)
        self.assertEqual(ans["err"], "Permission denied (os error 13)")


    def test_a_folder_named_in_bytes_that_are_not_utf8_keeps_its_list(self):
        top = os.path.join(self.t, "in")
        odd = os.path.join(top, os.fsdecode(b"n\xff"))
        os.makedirs(odd)
        out = os.path.join(odd, "a_small.webp")
        shutil.copy(self.px, out)
        line = (top + "/n\ufffd/a_small.webp").encode() + b"\n"
        with open(os.path.join(odd, LIST), "wb") as f:
            f.write(line)
        request = {"folder": top, "suffix": "-quorvex", "olderThanSeconds": 60}
        with Harness() as h:
            self.assertEqual(self.clean(h, request)["ok"], {"deleted": 0, "skipped": []})
            self.assertEqual(read(os.path.join(odd, LIST)), line)
            aged(out, 120)
            self.assertEqual(self.clean(h, request)["ok"], {"deleted": 1, "skipped": []})
        self.assertEqual(os.listdir(odd), [LIST])
        self.assertEqual(read(os.path.join(odd, LIST)), b"")

    def test_a_folder_that_cannot_be_written_does_not_stop_the_walk(self):
        os.chmod(self.t, 0o755)
        # (case, list lines beyond the output that cannot go, list mode, answer, list afterwards);
        # each list is the cleaning user's own, as only such a list is relied on.
        cases = (("unchanged", [], 0o644, {"ok": {"deleted": 1, "skipped": []}}, None),
                 ("stale line", ["gone.png"], 0o644, {"ok": {"deleted": 1, "skipped": []}}, []),
                 ("stale line, list read-only", ["gone.png"], 0o444,
                  {"err": "无法更新 Quorvex 清理记录：Permission denied (os error 13)"}, None))
        for n, (case, extra, list_mode, answer, after) in enumerate(cases):
            with self.subTest(case):
                c4 = os.path.join(self.t, "c4-%d" % n)
                ro, later = os.path.join(c4, "ro"), os.path.join(c4, "later")
                os.makedirs(ro)
                os.makedirs(later)
                stuck, gone = os.path.join(ro, "o-quorvex.png"), os.path.join(later, "l-quorvex.png")
                for f in (stuck, gone):
                    shutil.copy(self.px, f)
                    aged(f, 120)
                lst = os.path.join(ro, LIST)
                lines = [stuck] + [os.path.join(ro, e) for e in extra]
                with open(lst, "w") as f:
                    f.write("".join(l + "\n" for l in lines))
                os.chown(lst, NOBODY, NOBODY)
                os.chmod(lst, list_mode)
                os.chmod(ro, 0o755)
                os.chmod(later, 0o777)
                before = (os.stat(lst).st_ino, read(lst))
                with Harness(as_nobody=True) as h:
                    got = self.clean(h, {"folder": c4, "suffix": "-quorvex", "olderThanSeconds": 60})
                self.assertEqual({k: got[k] for k in ("ok", "err") if k in got}, answer)
                self.assertTrue(os.path.exists(stuck))
                if "ok" in answer:
                    self.assertFalse(os.path.exists(gone))
                self.assertEqual(os.stat(lst).st_ino, before[0])
                want = before[1] if after is None else "".join(l + "\n" for l in [stuck] + after).encode()
                self.assertEqual(read(lst), want)

if __name__ == "__main__":
    unittest.main()
