"""preview_batch_rename through the dispatch harness: plans, counts, errors, nothing written."""
import os
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import Harness  # noqa: E402

PATTERN = "[【\\[]\\s*(\\d+)\\s*-\\s*(\\d+)\\s*[】\\]]"
KEYS = ["source", "target", "sourceName", "targetName", "matchedFolder", "code", "ready", "unchanged", "error"]
DUPLICATE = "新文件名重复，请在模板中加入 {name} 或 {index}"
NO_MATCH = "父目录中没有匹配项"


def jpeg(path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    subprocess.run(["/usr/bin/convert", "-size", "64x48", "xc:red", path], check=True)


def snapshot(root):
    out = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            p = os.path.join(folder, name)
            st = os.lstat(p)
            out[p] = (st.st_ino, st.st_size, st.st_mtime_ns)
    return out


class BatchRenamePreview(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.t = os.path.realpath(self.tmp.name)
        self.r = os.path.join(self.t, "root")
        for f in ("【1-2】/a.jpg", "【1-2】/b.jpg", "【３-１２】/c.jpg", "plain/d.jpg"):
            jpeg(os.path.join(self.r, f))

    def tearDown(self):
        self.tmp.cleanup()

    def request(self, **changes):
        req = {"rootFolder": self.r, "folderPattern": PATTERN, "firstPadding": 2, "secondPadding": 2,
               "renameTemplate": ""}
        req.update(changes)
        return req

    def preview(self, *requests, raw=None):
        with Harness() as h:
            ids = [h.call("preview_batch_rename", {"request": r}) for r in requests]
            if raw is not None:
                ids.append(h.call("preview_batch_rename", raw_args=raw))
            return [h.answer(i, timeout=30) for i in ids]

    def by_name(self, plan):
        return {e["sourceName"]: e for e in plan["entries"]}

    def counts(self, plan):
        return [plan[k] for k in ("matched", "renamed", "skipped", "failed")]

    def test_default_template_plan(self):
        before = snapshot(self.r)
        [ans] = self.preview(self.request(rootFolder=" %s " % self.r))
        plan = ans["ok"]
        self.assertEqual(list(plan.keys()), ["entries", "matched", "renamed", "skipped", "failed"])
        self.assertEqual([e["sourceName"] for e in plan["entries"]], ["d.jpg", "a.jpg", "b.jpg", "c.jpg"])
        self.assertEqual(list(plan["entries"][0].keys()), KEYS)
        e = self.by_name(plan)
        self.assertEqual(e["d.jpg"], {"source": os.path.join(self.r, "plain", "d.jpg"), "target": "",
                                      "sourceName": "d.jpg", "targetName": "", "matchedFolder": None,
                                      "code": None, "ready": False, "unchanged": False, "error": NO_MATCH})
        self.assertEqual(e["a.jpg"], {"source": os.path.join(self.r, "【1-2】", "a.jpg"),
                                      "target": os.path.join(self.r, "【1-2】", "0102_a.jpg"),
                                      "sourceName": "a.jpg", "targetName": "0102_a.jpg", "matchedFolder": "【1-2】",
                                      "code": "0102", "ready": True, "unchanged": False, "error": None})
        self.assertEqual((e["c.jpg"]["code"], e["c.jpg"]["targetName"]), ("３１２", "３１２_c.jpg"))
        self.assertEqual(self.counts(plan), [3, 0, 1, 0])
        self.assertEqual(snapshot(self.r), before)

    def test_duplicates_index_and_existing_target(self):
        dup, indexed = self.preview(self.request(renameTemplate="{code}"),
                                    self.request(renameTemplate="{code}_{index:02}"))
        e = self.by_name(dup["ok"])
        for n in ("a.jpg", "b.jpg"):
            self.assertEqual((e[n]["ready"], e[n]["error"], e[n]["targetName"]), (False, DUPLICATE, "0102.jpg"))
        self.assertEqual((e["c.jpg"]["ready"], e["c.jpg"]["targetName"]), (True, "３１２.jpg"))
        self.assertEqual(self.counts(dup["ok"]), [3, 0, 3, 2])
        names = {n: x["targetName"] for n, x in self.by_name(indexed["ok"]).items()}
        self.assertEqual(names, {"d.jpg": "", "a.jpg": "0102_02.jpg", "b.jpg": "0102_03.jpg", "c.jpg": "３１２_04.jpg"})

        open(os.path.join(self.r, "【1-2】", "0102_a.jpg"), "w").close()
        [ans] = self.preview(self.request())
        e = self.by_name(ans["ok"])
        self.assertEqual((e["a.jpg"]["ready"], e["a.jpg"]["error"]), (False, "目标文件已存在"))
        self.assertEqual((e["0102_a.jpg"]["targetName"], e["0102_a.jpg"]["ready"]), ("0102_0102_a.jpg", True))
        # A dangling link at a target counts as free here (the test follows links).
        os.symlink(os.path.join(self.t, "nowhere"), os.path.join(self.r, "【1-2】", "0102_b.jpg"))
        [ans] = self.preview(self.request())
        self.assertEqual(self.by_name(ans["ok"])["b.jpg"]["ready"], True)

    def test_word_forms_and_case_only_names(self):
        w = os.path.join(self.t, "w")
        for f in ("x/hello big_world.jpg", "x/ßig.jpg", "img/IMG.JPG", "img/other.jpg"):
            jpeg(os.path.join(w, f))
        base = {"rootFolder": w, "firstPadding": 2, "secondPadding": 2}
        initials, dashed, named, img = self.preview(
            dict(base, folderPattern="(x)", renameTemplate="{name:initials}"),
            dict(base, folderPattern="(x)", renameTemplate="{name:initials}", wordSeparator="-"),
            dict(base, folderPattern="(x)", renameTemplate="{name}", wordSeparator="-"),
            dict(base, folderPattern="(img)", renameTemplate="{1}"))
        names = lambda a: {n: e["targetName"] for n, e in self.by_name(a["ok"]).items() if e["targetName"]}
        self.assertEqual(names(initials), {"hello big_world.jpg": "HBW.jpg", "ßig.jpg": "SS.jpg"})
        self.assertEqual(names(dashed)["hello big_world.jpg"], "H-B-W.jpg")
        self.assertEqual(names(named)["hello big_world.jpg"], "hello-big-world.jpg")
        e = self.by_name(img["ok"])
        self.assertEqual((e["IMG.JPG"]["unchanged"], e["IMG.JPG"]["ready"], e["IMG.JPG"]["error"]), (True, False, None))
        self.assertEqual(e["other.jpg"]["error"], DUPLICATE)
        self.assertEqual(self.counts(img["ok"]), [2, 0, 4, 1])

    def test_command_errors_trims_and_links(self):
        afile = os.path.join(self.r, "plain", "d.jpg")
        os.symlink(self.r, os.path.join(self.t, "link"))
        answers = self.preview(
            self.request(rootFolder="   "),
            self.request(rootFolder=os.path.join(self.t, "missing")),
            self.request(rootFolder=afile),
            self.request(rootFolder="   ", folderPattern="("),
            self.request(folderPattern="  "),
            self.request(folderPattern="("),
            self.request(rootFolder="\u3000%s\u3000" % self.r),
            self.request(rootFolder=os.path.join(self.t, "link")),
            self.request(firstPadding=18446744073709551615, secondPadding=18446744073709551615),
            self.request(renameTemplate="x", folderPattern="(", rootFolder=self.r, unknown=[1]),
        )
        errs = [a.get("err") for a in answers]
        self.assertEqual(errs[:5], ["重命名目录不存在或无法访问", "重命名目录不存在或无法访问", "重命名目标不是文件夹",
                                    "重命名目录不存在或无法访问", "请填写文件夹匹配规则"])
        self.assertTrue(errs[5].startswith("文件夹匹配规则无效："), errs[5])
        self.assertGreater(len(errs[5]), len("文件夹匹配规则无效："))
        self.assertTrue(errs[9].startswith("文件夹匹配规则无效："), errs[9])
        plain = self.preview(self.request())[0]["ok"]
        self.assertEqual(answers[6]["ok"], plain)
        self.assertEqual(answers[7]["ok"], plain)
        self.assertTrue(all(e["source"].startswith(self.r + "/") for e in answers[7]["ok"]["entries"]))
        self.assertEqual(self.by_name(answers[8]["ok"])["a.jpg"]["code"], "000000000001000000000002")

    def test_argument_errors_name_the_key(self):
        r = self.request()
        del r["renameTemplate"]
        answers = self.preview(r, self.request(wordSeparator=None), self.request(firstPadding=-1),
                               self.request(quality=256), self.request(preserveOriginal="yes"))
        for a, key in zip(answers, ("renameTemplate", "wordSeparator", "firstPadding", "quality", "preserveOriginal")):
            self.assertIn("err", a)
            self.assertIn("`request`", a["err"])
            self.assertIn(key, a["err"])
        [missing] = self.preview(raw="{}")
        self.assertIn("request", missing["err"])
        # A key written twice counts once, with its last value.
        raw = ('{"request":{"rootFolder":"%s","folderPattern":"(",' % self.r +
               '"folderPattern":"(x)","renameTemplate":"","firstPadding":-1,"firstPadding":2,"secondPadding":2}}')
        [twice] = self.preview(raw=raw)
        self.assertEqual(twice["ok"]["matched"], 0)

    def test_pathological_pattern_is_unmatched_quickly(self):
        jpeg(os.path.join(self.r, "a" * 40 + "b", "x.jpg"))
        start = time.monotonic()
        [ans] = self.preview(self.request(folderPattern="(a+)+$"))
        self.assertLess(time.monotonic() - start, 10)
        e = self.by_name(ans["ok"])
        self.assertEqual(e["x.jpg"]["error"], NO_MATCH)

    def test_empty_root_and_non_utf8_names(self):
        empty = os.path.join(self.t, "empty")
        os.makedirs(empty)
        [ans] = self.preview(self.request(rootFolder=empty))
        self.assertEqual(ans["ok"], {"entries": [], "matched": 0, "renamed": 0, "skipped": 0, "failed": 0})
        # A folder whose name is not UTF-8 is searched as "" and shown with U+FFFD; the
        # search goes on to the folder above it.
        bad = os.fsencode(os.path.join(self.r, "【1-2】")) + b"/\xff"
        os.mkdir(bad)
        subprocess.run(["/usr/bin/convert", "-size", "8x8", "xc:red", os.fsdecode(bad + b"/e.PNG")], check=True)
        [ans] = self.preview(self.request(outputFormat="image/webp"), )
        e = self.by_name(ans["ok"])["e.PNG"]
        self.assertEqual(e["source"], os.path.join(self.r, "【1-2】", "\ufffd", "e.PNG"))
        self.assertEqual((e["matchedFolder"], e["targetName"], e["ready"]), ("【1-2】", "0102_e.webp", True))
        self.assertEqual(e["target"], os.path.join(self.r, "【1-2】", "\ufffd", "0102_e.webp"))
        self.assertEqual(self.by_name(ans["ok"])["a.jpg"]["targetName"], "0102_a.webp")
        [ans] = self.preview(self.request(outputFormat="keep"))
        self.assertEqual(self.by_name(ans["ok"])["e.PNG"]["targetName"], "0102_e.png")


if __name__ == "__main__":
    unittest.main()
