"""quorvex_compress, quorvex_convert and quorvex_inspect through build/quorvex --mcp."""
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../fixtures/mcp"))
import make_fixtures  # noqa: E402

BUILD = os.environ.get("QUORVEX_BUILD_DIR", os.path.join(HERE, "../../build"))
EXE = os.path.join(BUILD, "quorvex")
INIT = {"jsonrpc": "2.0", "id": 0, "method": "initialize", "params": {"protocolVersion": "2025-11-25"}}
OUTCOME_KEYS = ["error", "height", "keptOriginal", "originalBytes", "output", "outputBytes", "source", "width"]


def run_calls(calls, cwd=None):
    """calls: [(tool, arguments or None)]; returns ([result, ...], stderr text)."""
    lines = [json.dumps(INIT), json.dumps({"jsonrpc": "2.0", "method": "notifications/initialized"})]
    for i, (name, args) in enumerate(calls, 1):
        params = {"name": name}
        if args is not None:
            params["arguments"] = args
        lines.append(json.dumps({"jsonrpc": "2.0", "id": i, "method": "tools/call", "params": params}))
    p = subprocess.run([EXE, "--mcp"], input=("\n".join(lines) + "\n").encode(), capture_output=True,
                       timeout=300, cwd=cwd)
    answers = {}
    for line in p.stdout.decode().splitlines():
        m = json.loads(line)
        if m.get("id"):
            answers[m["id"]] = m["result"]
    return [answers.get(i) for i in range(1, len(calls) + 1)], p.stderr.decode()


def call(name, args):
    return run_calls([(name, args)])[0][0]


def text_of(result):
    return result["content"][0]["text"]


class McpTools(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.t = self.tmp.name
        self.f = os.path.join(self.t, "f")
        make_fixtures.make(self.f)

    def tearDown(self):
        self.tmp.cleanup()

    def fx(self, name):
        return os.path.join(self.f, name)

    def test_inspect_table(self):
        table = [
            ("a.png", "Png", 64, 48, 1),
            ("apng12.png", "Png", 64, 48, 12),
            ("apng0.png", "Png", 64, 48, 0),
            ("three.gif", "Gif", 40, 30, 3),
            ("one.gif", "Gif", 40, 30, 1),
            ("anim.webp", "WebP", 40, 30, 3),
            ("still.webp", "WebP", 40, 30, 1),
            ("v.svg", "Svg", 30, 20, 1),
            ("r.avif", "Avif", 40, 30, 1),
            ("t.tga", "Tga", 40, 30, 1),
        ]
        results, _ = run_calls([("quorvex_inspect", {"path": self.fx(n), "ignored": 1}) for n, *_ in table])
        for (name, fmt, w, h, frames), r in zip(table, results):
            with self.subTest(name):
                self.assertFalse(r["isError"], r)
                want = {"animated": frames >= 2, "bytes": os.path.getsize(self.fx(name)), "format": fmt,
                        "frames": frames, "height": h, "path": self.fx(name), "width": w}
                self.assertEqual(r["structuredContent"], want)
                self.assertEqual(json.loads(text_of(r)), want)

    def test_inspect_failures(self):
        broken = bytearray(open(self.fx("three.gif"), "rb").read())
        second = broken.index(b"\x2c", broken.index(b"\x2c") + 10)  # the second image descriptor
        with open(self.fx("broken.gif"), "wb") as f:
            f.write(broken[:second + 14])  # the second frame's data cut short
        # TGA has no signature: under another name its bytes are nothing known.
        shutil.copy(self.fx("t.tga"), self.fx("t.bin"))
        cases = [
            ({"path": self.fx("notes.txt")}, "The image format could not be determined"),
            ({"path": self.fx("t.bin")}, "The image format could not be determined"),
            ({"path": self.fx("missing.png")}, "No such file or directory (os error 2)"),
            ({"path": 5}, "path is required"),
            (None, "path is required"),
        ]
        results, _ = run_calls([("quorvex_inspect", a) for a, _ in cases] +
                               [("quorvex_inspect", {"path": self.fx("broken.gif")})])
        for (args, text), r in zip(cases, results):
            with self.subTest(args):
                self.assertTrue(r["isError"])
                self.assertEqual(text_of(r), text)
        self.assertTrue(results[-1]["isError"], results[-1])
        # A relative path is read from the working directory and echoed as given.
        r = run_calls([("quorvex_inspect", {"path": "a.png"})], cwd=self.f)[0][0]
        self.assertEqual((r["structuredContent"]["path"], r["structuredContent"]["width"]), ("a.png", 64))

    def test_inspect_size_bound(self):
        big = os.path.join(self.t, "big.png")
        shutil.copy(self.fx("a.png"), big)
        os.truncate(big, 268435456)
        r = call("quorvex_inspect", {"path": big})
        self.assertFalse(r["isError"], r)
        self.assertEqual(r["structuredContent"]["bytes"], 268435456)
        os.truncate(big, 268435457)
        huge = os.path.join(self.t, "huge.png")
        with open(huge, "wb") as f:
            f.truncate(20 << 30)
        for path in (big, huge):
            r = call("quorvex_inspect", {"path": path})
            self.assertEqual((r["isError"], text_of(r)), (True, "Image exceeds 256 MB"))

    def test_compress(self):
        before = hashlib.sha256(open(self.fx("a.png"), "rb").read()).hexdigest()
        out = os.path.join(self.t, "out")
        r = call("quorvex_compress", {"paths": [self.fx("a.png"), self.fx("missing.png")], "outputDirectory": out,
                                      "mode": "auto"})
        self.assertFalse(r["isError"], r)
        items = r["structuredContent"]["results"]
        self.assertEqual(json.loads(text_of(r)), items)
        self.assertEqual(len(items), 2)
        for item in items:
            self.assertEqual(list(item.keys()), OUTCOME_KEYS)
        first, missing = items
        self.assertTrue(first["output"].startswith(out + "/"), first)
        self.assertEqual(first["outputBytes"], os.path.getsize(first["output"]))
        self.assertEqual((first["width"], first["height"], first["source"]), (64, 48, self.fx("a.png")))
        self.assertEqual((missing["output"], missing["originalBytes"]), (None, None))
        self.assertTrue(missing["error"])
        self.assertEqual(hashlib.sha256(open(self.fx("a.png"), "rb").read()).hexdigest(), before)

    def test_convert_then_inspect(self):
        r = call("quorvex_convert", {"paths": [self.fx("a.png")], "format": "image/webp",
                                     "outputDirectory": os.path.join(self.t, "o2")})
        self.assertFalse(r["isError"], r)
        out = r["structuredContent"]["results"][0]["output"]
        with open(out, "rb") as f:
            head = f.read(12)
        self.assertEqual((head[:4], head[8:12]), (b"RIFF", b"WEBP"))
        self.assertEqual(call("quorvex_inspect", {"path": out})["structuredContent"]["format"], "WebP")

    def test_argument_checks(self):
        x = ["/x.png"]
        failures = [
            ("quorvex_compress", {"paths": x, "quality": 86.5}, "quality must be a non-negative integer"),
            ("quorvex_compress", {"paths": x, "quality": 1e-3}, "quality must be a non-negative integer"),
            ("quorvex_compress", {"paths": x, "quality": -86.0}, "quality must be a non-negative integer"),
            ("quorvex_compress", {"paths": x, "quality": True}, "quality must be a non-negative integer"),
            ("quorvex_compress", {"paths": x, "quality": 1.01e2}, "Invalid quality, scale or format"),
            ("quorvex_compress", {"paths": x, "quality": 1e300}, "Invalid quality, scale or format"),
            ("quorvex_compress", {"paths": x, "quality": "a", "scale": "b"}, "quality must be a non-negative integer"),
            ("quorvex_compress", {"paths": x, "quality": 0}, "Invalid quality, scale or format"),
            ("quorvex_compress", {"paths": x, "quality": 101}, "Invalid quality, scale or format"),
            ("quorvex_compress", {"paths": x, "scale": 100.5}, "Invalid quality, scale or format"),
            ("quorvex_compress", {"paths": x, "scale": 0.05}, "Invalid quality, scale or format"),
            ("quorvex_compress", {"paths": x, "scale": "50"}, "scale must be a number"),
            ("quorvex_compress", {"paths": x, "targetSizeKb": -1}, "targetSizeKb must be a non-negative integer"),
            ("quorvex_compress", {"paths": x, "targetSizeKb": 102401}, "targetSizeKb exceeds 102400"),
            ("quorvex_compress", {"paths": x, "targetSizeKb": 102401.0}, "targetSizeKb exceeds 102400"),
            ("quorvex_compress", {"paths": x, "targetSizeKb": 0.5}, "targetSizeKb must be a non-negative integer"),
            ("quorvex_convert", {"paths": x, "format": "image/png", "quality": 80.25},
             "quality must be a non-negative integer"),
            ("quorvex_compress", {"paths": x, "targetSizeKb": -1, "scale": "s"}, "targetSizeKb must be a non-negative integer"),
            ("quorvex_compress", {"paths": x, "format": "IMAGE/PNG"}, "Invalid quality, scale or format"),
            ("quorvex_compress", {"paths": x, "format": 5}, "format must be a string"),
            ("quorvex_compress", {"paths": x, "outputDirectory": 5}, "outputDirectory must be a string"),
            ("quorvex_compress", {"paths": ["x.png"]}, "Provide 1\u2013100 absolute image paths"),
            ("quorvex_compress", {"paths": []}, "Provide 1\u2013100 absolute image paths"),
            ("quorvex_compress", {"paths": ["/a.png"] * 101}, "Provide 1\u2013100 absolute image paths"),
            ("quorvex_compress", {"paths": ["/a.png", "b.png"]}, "Provide 1\u2013100 absolute image paths"),
            ("quorvex_compress", [], "arguments must be an object"),
            ("quorvex_convert", None, "quorvex_convert requires an explicit output format"),
            ("quorvex_convert", {"paths": x, "format": "keep"}, "quorvex_convert requires an explicit output format"),
            ("quorvex_convert", {"paths": x}, "quorvex_convert requires an explicit output format"),
        ]
        results, _ = run_calls([(n, a) for n, a, _ in failures] + [
            ("quorvex_compress", {"paths": "/x.png"}),
            ("quorvex_compress", {"format": 5}),
            ("quorvex_compress", {"paths": x, "targetSizeKb": 102400}),
            ("quorvex_compress", {"paths": x, "targetSizeKb": 1.024e5, "quality": 1e2}),
            ("quorvex_compress", {"paths": x, "quality": 1.0}),
            ("quorvex_convert", {"paths": x, "format": "image/jfif"}),
            ("quorvex_compress", {"paths": x, "scale": 0.1}),
        ])
        for (name, args, text), r in zip(failures, results):
            with self.subTest(name=name, args=args):
                self.assertEqual((r["isError"], text_of(r)), (True, text))
        not_list, format_first, *accepted = results[len(failures):]
        self.assertTrue(not_list["isError"])
        self.assertTrue(text_of(not_list))
        self.assertEqual(text_of(format_first), "format must be a string")
        for r in accepted:
            self.assertFalse(r["isError"], r)
            self.assertTrue(r["structuredContent"]["results"][0]["error"])

    def test_integral_floats_are_integers(self):
        # Clients that write every number as a float: 80.0 and 8e1 are the quality 80, not
        # refused and not the default 86.
        src = self.fx("a.png")
        forms = {"int": 80, "float": 80.0, "exponent": 8e1, "default": None}
        calls = []
        for name, q in forms.items():
            args = {"paths": [src], "format": "image/webp", "outputDirectory": os.path.join(self.t, name)}
            if q is not None:
                args["quality"] = q
            calls.append(("quorvex_convert", args))
        results, _ = run_calls(calls)
        out = {}
        for name, r in zip(forms, results):
            self.assertFalse(r["isError"], r)
            item = r["structuredContent"]["results"][0]
            self.assertIsNone(item["error"], item)
            with open(item["output"], "rb") as f:
                out[name] = f.read()
        self.assertEqual(out["float"], out["int"])
        self.assertEqual(out["exponent"], out["int"])
        self.assertNotEqual(out["default"], out["int"])

        # The raw line as a client writes it, not through Python's own number forms.
        line = ('{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"quorvex_convert","arguments":'
                '{"paths":["%s"],"format":"image/webp","quality":80.000,"outputDirectory":"%s"}}}'
                % (src, os.path.join(self.t, "raw")))
        p = subprocess.run([EXE, "--mcp"], input=(json.dumps(INIT) + "\n" + line + "\n").encode(),
                           capture_output=True, timeout=120)
        answer = json.loads(p.stdout.decode().splitlines()[1])["result"]
        self.assertFalse(answer["isError"], answer)
        with open(answer["structuredContent"]["results"][0]["output"], "rb") as f:
            self.assertEqual(f.read(), out["int"])

    def test_quiet_on_bad_input(self):
        with open(self.fx("a.png"), "rb") as f:
            head = f.read(100)
        cut = self.fx("cut.png")
        with open(cut, "wb") as f:
            f.write(head)
        results, stderr = run_calls([("quorvex_compress", {"paths": [cut], "outputDirectory": os.path.join(self.t, "q")}),
                                     ("quorvex_inspect", {"path": cut}),
                                     ("quorvex_inspect", {"path": self.fx("notes.txt")})])
        self.assertTrue(all(r is not None for r in results))
        self.assertTrue(results[0]["structuredContent"]["results"][0]["error"])
        self.assertTrue(results[2]["isError"])
        self.assertEqual(stderr, "")


if __name__ == "__main__":
    unittest.main(verbosity=2)
