"""validate_watcher and get_watcher_state through the dispatch harness."""
import json
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import Harness  # noqa: E402

OVERLAP = "监测目录重复或相互包含，请使用互不重叠的根目录"
LOOP = "输出目录与监测目录冲突，可能造成循环处理"
OK = {"ok": True, "paths": None, "error": None}


def refused(text):
    return {"ok": False, "paths": None, "error": text}


class WatchSettings(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.t = os.path.realpath(self.tmp.name)
        for d in ("a/sub", "ab", "b"):
            os.makedirs(os.path.join(self.t, d))
        open(os.path.join(self.t, "file"), "w").close()
        os.symlink(os.path.join(self.t, "a"), os.path.join(self.t, "link"))

    def tearDown(self):
        self.tmp.cleanup()

    def p(self, rel):
        return os.path.join(self.t, rel) if rel else rel

    def base(self, inp, **changes):
        s = {"inputFolder": inp, "outputFolder": "", "mode": "manual", "quality": 80, "scale": 100,
             "format": "image/webp", "resize": False, "maxWidth": 1, "maxHeight": 1,
             "stripMetadata": True}
        s.update(changes)
        return s

    def validate_all(self, settings_list):
        """One harness run; each item is a settings dict or raw settings text."""
        with Harness() as h:
            ids = []
            for s in settings_list:
                raw = s if isinstance(s, str) else json.dumps(s, ensure_ascii=False)
                ids.append(h.call("validate_watcher", raw_args='{"settings":' + raw + '}'))
            return [h.answer(i) for i in ids]

    def test_outcomes(self):
        T = self.t
        rule = lambda **r: dict({"rootFolder": "", "folderPattern": "(\\d+)",
                                 "renameTemplate": "{name}", "firstPadding": 2,
                                 "secondPadding": 2}, **r)
        cases = [
            (self.base(self.p("a"), outputFolder=self.p("o/new")), OK),
            (self.base(self.p("a"), profiles=[self.base(self.p("a"), outputFolder=self.p("o/kept")),
                                              self.base(self.p("a/sub"))]), refused(OVERLAP)),
            (self.base(self.p("a"), profiles=[self.base(self.p("a")), self.base(self.p("ab"))]), OK),
            (self.base(self.p("a"), profiles=[self.base(self.p("a")), self.base(self.p("link"))]),
             refused(OVERLAP)),
            (self.base(self.p("a"), maxWidth=0), refused("图片尺寸必须大于 0")),
            (self.base(self.p("a"), scale=0), refused("图片尺寸必须大于 0")),
            (self.base(self.p("a"), scale=0.5), OK),
            (self.base(self.p("missing")), refused("监测文件夹不存在：" + T + "/missing")),
            (self.base(self.p("file")), refused("监测目标必须是文件夹")),
            (self.base(""), refused("监测文件夹不存在：")),
            (self.base(self.p("missing"), inputFolders=[self.p("a"), self.p("b")]), OK),
            (self.base(self.p("a"), outputFolder=self.p("a")), refused(LOOP)),
            (self.base(self.p("a"), outputFolder=T), refused(LOOP)),
            (self.base(self.p("a"), outputFolder=self.p("a/out")), OK),
            (self.base(self.p("a"), outputFolder="@same-folder"), OK),
            (self.base(self.p("a"), profiles=[self.base(self.p("a")),
                                              self.base(self.p("b"), outputFolder=self.p("a/out"))]),
             refused(LOOP)),
            (self.base(self.p("a"), folderRename=None, id="x", name="n", enabled=True), OK),
            (self.base(self.p("a"), folderRename=rule()), OK),
            (self.base(self.p("a"), folderRename=rule(folderPattern="  ")), refused("请填写文件夹匹配规则")),
            (self.base(self.p("a"), folderRename=rule(folderPattern="\u3000")), refused("请填写文件夹匹配规则")),
            (self.base(self.p("a"), folderRename=rule(renameTemplate="{index}_{name}")),
             refused("监控命名请使用 {name} 区分图片；序号仅用于批量预览重命名")),
            (self.base(self.p("a"), maxWidth=0, folderRename=rule(folderPattern="  ")),
             refused("请填写文件夹匹配规则")),
        ]
        answers = self.validate_all([c[0] for c in cases])
        for (settings, want), got in zip(cases, answers):
            self.assertEqual(got.get("ok"), want, json.dumps(settings, ensure_ascii=False))
        bad = self.validate_all([self.base(self.p("a"), folderRename=rule(folderPattern="("))])[0]["ok"]
        self.assertFalse(bad["ok"])
        self.assertTrue(bad["error"].startswith("文件夹匹配规则无效："), bad["error"])
        self.assertGreater(len(bad["error"]), len("文件夹匹配规则无效："))
        self.assertTrue(os.path.isdir(self.p("o/new")))
        self.assertTrue(os.path.isdir(self.p("o/kept")))

    def test_reader_refusals_are_argument_errors(self):
        a = self.p("a")
        good = json.dumps(self.base(a))[1:-1]  # the members, to splice raw text around
        cases = [
            ('{%s,"profiles":[{%s},{"outputFolder":""}]}' % (good, good), "inputFolder"),
            ('{%s,"outputSuffix":null}' % good, "outputSuffix"),
            ('{%s,"quality":80.0}' % good.replace('"quality": 80, ', ""), "80.0"),
            ('{%s,"quality":256}' % good.replace('"quality": 80, ', ""), "256"),
            ('{%s,"maxWidth":4294967296}' % good.replace('"maxWidth": 1, ', ""), "4294967296"),
            ('[]', "struct WatcherSettings"),
        ]
        answers = self.validate_all([c[0] for c in cases])
        for (raw, named), got in zip(cases, answers):
            self.assertIn("err", got, raw)
            self.assertIn("invalid args `settings` for command `validate_watcher`", got["err"])
            self.assertIn(named, got["err"], raw)
            if not raw.startswith("["):
                key = raw[raw.rindex(',"') + 2:].split('"')[0]  # the last key written
                self.assertIn("`%s`" % key, got["err"], raw)
        with Harness() as h:
            missing = h.err(h.call("validate_watcher", {}))
        self.assertEqual(missing, "command validate_watcher missing required key settings")

    def test_a_key_given_twice_counts_with_its_last_value(self):
        a, missing = self.p("a"), self.p("missing")
        good = json.dumps(self.base(a))[1:-1]
        answers = self.validate_all([
            '{"inputFolder":"%s",%s}' % (missing, good),
            '{%s,"inputFolder":"%s"}' % (good, missing),
        ])
        self.assertEqual(answers[0].get("ok"), OK)
        self.assertEqual(answers[1].get("ok"), refused("监测文件夹不存在：" + missing))

    def test_state_fresh_and_poisoned(self):
        with Harness() as h:
            fresh = h.answer(h.call("get_watcher_state", {}))
            h.send({"poison": "watcherSettings"})
            settings_poisoned = h.answer(h.call("get_watcher_state", {}))
            h.send({"poison": "watcher"})
            watcher_poisoned = h.answer(h.call("get_watcher_state", {}))
        self.assertEqual(fresh, {"id": 1, "ok": {"active": False, "settings": None}})
        self.assertEqual(settings_poisoned, {"id": 2, "err": "监测设置不可用"})
        self.assertEqual(watcher_poisoned, {"id": 3, "err": "监测状态不可用"})


if __name__ == "__main__":
    unittest.main()
