# reveal_path and open_image on the fake platform with a real session bus, a stand-in file
# manager and a stub xdg-open; set_window_material against the fake windows.
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Harness, source_dir  # noqa: E402

FAKE_FM = os.path.join(source_dir(), "tests", "e2e", "fake_fm.py")
STUB = '#!/bin/sh\nfor a in "$@"; do printf \'%s\\n\' "$a" >> "$OPEN_LOG"; done\n'
MONITOR = {"fake": "monitor", "x": 0, "y": 0, "width": 2880, "height": 1800, "scale": 2}
NOT_IMAGE = "目标不是支持的图片文件"


class Files(unittest.TestCase):
    """$T/t with images, a folder, links and a file named like an option; a stub xdg-open."""

    def setUp(self):
        self.T = tempfile.mkdtemp(prefix="quorvex-reveal-")
        self.addCleanup(shutil.rmtree, self.T, True)
        self.t = os.path.join(self.T, "t")
        os.mkdir(self.t)
        for name in ("a.png", "a b.png"):
            subprocess.run(["/usr/bin/convert", "-size", "4x4", "xc:red", os.path.join(self.t, name)], check=True)
        with open(os.path.join(self.t, "notes.txt"), "w") as f:
            f.write("notes\n")
        os.mkdir(os.path.join(self.t, "dir.png"))
        os.symlink("a.png", os.path.join(self.t, "link.PNG"))
        os.symlink("notes.txt", os.path.join(self.t, "fake.png"))
        open(os.path.join(self.t, "-x.png"), "w").close()
        stub = os.path.join(self.T, "stub")
        os.mkdir(stub)
        with open(os.path.join(stub, "xdg-open"), "w") as f:
            f.write(STUB)
        os.chmod(os.path.join(stub, "xdg-open"), 0o755)
        self.empty_bin = os.path.join(self.T, "empty-bin")
        os.mkdir(self.empty_bin)
        self.open_log = os.path.join(self.T, "open.log")
        self.fm_log = os.path.join(self.T, "fm.log")
        self.env = {"PATH": stub + ":" + os.environ["PATH"], "OPEN_LOG": self.open_log,
                    "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(self.T, "none")}

    def p(self, name):
        return os.path.join(self.t, name)

    def lines(self, path):
        if not os.path.exists(path):
            return []
        with open(path, encoding="utf-8", errors="surrogateescape") as f:
            return f.read().splitlines()

    def opened_after(self, count, want):
        """Waits for the stub to log `want` more lines after the first `count`."""
        deadline = time.time() + 10
        while time.time() < deadline and len(self.lines(self.open_log)) < count + want:
            time.sleep(0.05)
        return self.lines(self.open_log)[count:]

    def harness(self, **kw):
        h = Harness(env=self.env, **kw)
        self.addCleanup(h.close)
        return h

    def start_bus(self, *fm_args):
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1",
                                "--address=unix:path=" + os.path.join(self.T, "bus")],
                               stdout=subprocess.PIPE, text=True)
        self.addCleanup(bus.stdout.close)
        self.addCleanup(bus.wait)
        self.addCleanup(bus.terminate)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
        fm = subprocess.Popen(["/usr/bin/python3", FAKE_FM, *fm_args, self.fm_log], stdout=subprocess.PIPE, text=True,
                              env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.env["DBUS_SESSION_BUS_ADDRESS"]))
        self.addCleanup(fm.stdout.close)
        self.addCleanup(fm.wait)
        self.addCleanup(fm.terminate)
        self.assertEqual(fm.stdout.readline().strip(), "READY")


class Reveal(Files):
    def test_file_manager_is_shown_the_item_unresolved(self):
        self.start_bus()
        h = self.harness(cwd=self.t)
        gone = self.p("gone.png")
        open(gone, "w").close()
        cases = [
            (self.p("a b.png"), None, "ShowItems ['file://%s/t/a%%20b.png'] ''" % self.T),
            (self.t, None, "ShowItems ['file://%s/t'] ''" % self.T),
            (self.p("link.PNG"), None, "ShowItems ['file://%s/t/link.PNG'] ''" % self.T),
            ("-x.png", None, "ShowItems ['file://%s/t/-x.png'] ''" % self.T),
            ("./dir.png/", None, "ShowItems ['file://%s/t/dir.png'] ''" % self.T),
            (gone, "文件已经不存在", None),
            ("", "文件已经不存在", None),
        ]
        for path, error, line in cases:
            with self.subTest(path=path):
                if path == gone:
                    os.unlink(gone)
                before = self.lines(self.fm_log)
                answer = h.answer(h.call("reveal_path", {"path": path}))
                if error:
                    self.assertEqual(answer, {"id": answer["id"], "err": error})
                    self.assertEqual(self.lines(self.fm_log), before)
                else:
                    self.assertIn("ok", answer)
                    self.assertIsNone(answer["ok"])
                    self.assertEqual(self.lines(self.fm_log), before + [line])
        self.assertEqual(self.lines(self.open_log), [])

    def test_without_a_file_manager_the_folder_is_opened(self):
        h = self.harness(cwd=self.t)
        for path, folder in ((self.p("a b.png"), self.t), ("-x.png", self.t), (self.t, self.T)):
            with self.subTest(path=path):
                count = len(self.lines(self.open_log))
                self.assertIsNone(h.ok(h.call("reveal_path", {"path": path})))
                self.assertEqual(self.opened_after(count, 1), [folder])

    def test_a_refusing_file_manager_falls_back_to_the_folder(self):
        self.start_bus("--fail")
        h = self.harness()
        self.assertIsNone(h.ok(h.call("reveal_path", {"path": self.p("a b.png")})))
        self.assertEqual(self.opened_after(0, 1), [self.t])
        self.assertEqual(self.lines(self.fm_log), ["ShowItems ['file://%s/t/a%%20b.png'] ''" % self.T])


class OpenImage(Files):
    def test_canonical_images_are_opened(self):
        h = self.harness(cwd=self.t)
        cases = [
            (self.p("link.PNG"), self.p("a.png")),
            (self.p("dir.png/../a.png"), self.p("a.png")),
            ("a b.png", self.p("a b.png")),
            ("-x.png", self.p("-x.png")),
        ]
        for path, opened in cases:
            with self.subTest(path=path):
                count = len(self.lines(self.open_log))
                self.assertIsNone(h.ok(h.call("open_image", {"path": path})))
                self.assertEqual(self.opened_after(count, 1), [opened])
        for path, error in ((self.p("dir.png"), NOT_IMAGE), (self.p("fake.png"), NOT_IMAGE),
                            (self.p("notes.txt"), NOT_IMAGE), (self.p("missing.png"), "图片已经不存在"),
                            ("", "图片已经不存在")):
            with self.subTest(path=path):
                self.assertEqual(h.err(h.call("open_image", {"path": path})), error)
        h.pump(0.3)
        logged = self.lines(self.open_log)
        self.assertEqual(len(logged), len(cases))
        self.assertFalse([a for a in logged if a.startswith("-")])

    def test_children_are_reaped(self):
        h = self.harness()
        ids = [h.call("open_image", {"path": self.p("a.png")}) for _ in range(20)]
        for i in ids:
            self.assertIsNone(h.ok(i))
        self.assertEqual(len(self.opened_after(0, 20)), 20)
        deadline = time.time() + 5
        while True:
            states = subprocess.run(["ps", "--ppid", str(h.proc.pid), "-o", "stat="],
                                    capture_output=True, text=True).stdout.split()
            if not any("Z" in s for s in states) or time.time() > deadline:
                break
            time.sleep(0.1)
        self.assertFalse([s for s in states if "Z" in s], states)

    def test_a_missing_opener_is_reported(self):
        self.env["PATH"] = self.empty_bin
        h = self.harness()
        for command, prefix in (("reveal_path", "无法打开文件位置："), ("open_image", "无法用系统看图程序打开图片：")):
            with self.subTest(command=command):
                text = h.err(h.call(command, {"path": self.p("a.png")}))
                self.assertTrue(text.startswith(prefix), text)
                self.assertIn("xdg-open", text)


def record(radius):
    return {"backend": "opaque", "enabled": False, "reducedTransparency": False, "radius": radius}


class Material(unittest.TestCase):
    def test_material_table(self):
        with Harness() as h:
            h.send(MONITOR)
            h.send({"fake": "tray", "ready": True})
            h.send({"fake": "menu", "id": "dropzone"})
            for _ in range(50):
                if "show dropzone" in h.dump()["log"]:
                    break
                h.pump(0.1)
            self.assertIn("show dropzone", h.dump()["log"])
            cases = [
                ("main", '{"enabled":false}', record(18.0), "background main 0 0 0 255"),
                ("main", '{"enabled":true,"radius":-5}', record(0.0), "background main 0 0 0 255"),
                ("main", '{"enabled":false,"radius":100}', record(80.0), "background main 0 0 0 255"),
                ("main", '{"enabled":false,"radius":24}', record(24.0), "background main 0 0 0 255"),
                ("main", '{"enabled":false,"radius":12.5}', record(12.5), "background main 0 0 0 255"),
                ("main", '{"enabled":false,"radius":null}', record(18.0), "background main 0 0 0 255"),
                ("dropzone", '{"enabled":false,"radius":24}', record(24.0), "background dropzone 0 0 0 0"),
                ("main", '{"enabled":false,"radius":"a"}',
                 "invalid args `radius` for command `set_window_material`", None),
                ("main", '{"enabled":"yes"}', "invalid args `enabled` for command `set_window_material`", None),
                ("main", "{}", "command set_window_material missing required key enabled", None),
                ("gallery", '{"enabled":false}', "window not found", None),
            ]
            for window, args, want, line in cases:
                with self.subTest(window=window, args=args):
                    before = len(h.dump()["log"])
                    answer = h.answer(h.call("set_window_material", raw_args=args, window=window))
                    log = h.dump()["log"][before:]
                    if line is None:
                        self.assertTrue(answer.get("err", "").startswith(want), answer)
                        self.assertFalse([x for x in log if x.startswith("background") and "failed" not in x])
                    else:
                        self.assertEqual(answer["ok"], want)
                        self.assertIsInstance(answer["ok"]["radius"], float)
                        self.assertEqual(list(answer["ok"]), ["backend", "enabled", "reducedTransparency", "radius"])
                        self.assertEqual(log, [line])
            self.assertEqual(h.dump()["windows"]["dropzone"]["background"], [0, 0, 0, 0])
            h.send({"fake": "fail", "op": "background", "text": "no view"})
            self.assertEqual(h.err(h.call("set_window_material", {"enabled": False}, window="main")), "no view")


if __name__ == "__main__":
    unittest.main()
