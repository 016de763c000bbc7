# scripts/include-directions: the core's includes all point down its layers, and an include
# planted to point up, from any of the lower floors, fails the check with its file and line.
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import source_dir  # noqa: E402

SCRIPT = os.path.join(source_dir(), "scripts", "include-directions")
SRC = os.path.join(source_dir(), "src")


def check(folder=None):
    p = subprocess.run([SCRIPT] + ([folder] if folder else []), capture_output=True, text=True,
                       timeout=120)
    return p.returncode, p.stdout + p.stderr


class CoreIncludes(unittest.TestCase):
    def test_the_core_has_no_include_pointing_up(self):
        rc, out = check()
        self.assertEqual((rc, out.strip()), (0, "include directions hold"), out)


class PlantedInclude(unittest.TestCase):
    """A copy of the real tree, with one include added to one of its files."""

    def setUp(self):
        self.t = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.t)
        self.src = os.path.join(self.t, "src")
        shutil.copytree(SRC, self.src)

    def plant(self, rel, include):
        path = os.path.join(self.src, rel)
        self.assertTrue(os.path.isfile(path), rel)
        with open(path) as f:
            lines = f.read().split("\n")
        lines.insert(1, f'#include "{include}"')
        with open(path, "w") as f:
            f.write("\n".join(lines))
        return f"{rel}:2: "

    def test_an_upward_include_fails_with_its_place(self):
        cases = [
            ("common/rt.cpp", "platform/main_loop.h", "common includes platform/main_loop.h (platform)"),
            ("common/rt.cpp", "engine/pixels/pixel.h", "common includes engine/pixels/pixel.h (engine)"),
            ("platform/webview_rules.cpp", "jobs/naming.h", "platform includes jobs/naming.h (application)"),
            ("platform/sni/tray_icon.cpp", "engine/codec/decode.h", "platform includes engine/codec/decode.h (engine)"),
            ("platform/gtk/gtk_web_view.cpp", "lib/profile.h", "platform includes lib/profile.h (application)"),
            ("engine/svg/svg.cpp", "jobs/rename_rules.h", "engine includes jobs/rename_rules.h (application)"),
            ("engine/compress/route.cpp", "lib/commands.h", "compress includes lib/commands.h (application)"),
            ("engine/pixels/pixel.cpp", "apng/apng.h", "engine includes apng/apng.h (satellites)"),
            ("engine/watermark/watermark_image.cpp", "svg_input/svg_text.h", "engine includes svg_input/svg_text.h (satellites)"),
            ("apng/chunks.cpp", "lib/commands.h", "satellites includes lib/commands.h (application)"),
            ("assets/embedded.cpp", "platform/assets.h", "assets includes platform/assets.h (platform)"),
        ]
        for rel, include, words in cases:
            with self.subTest(file=rel, include=include):
                shutil.rmtree(self.src)
                shutil.copytree(SRC, self.src)
                place = self.plant(rel, include)
                rc, out = check(self.src)
                self.assertEqual(rc, 1, out)
                self.assertEqual(out.splitlines(), [place + words, "1 include(s) pointing up"], out)

    def test_downward_and_sideways_includes_pass(self):
        # The compression calls the satellites, the fakes reach the shell, the shell and the
        # feature modules use each other, and a commented-out include is none.
        self.plant("engine/compress/route.cpp", "heic_input/heic_preview.h")
        self.plant("platform/fake/fake_control.h", "jobs/paths.h")
        self.plant("lib/app.h", "mcp/tools.h")
        self.plant("jobs/paths.cpp", "lib/app.h")
        self.plant("common/rt.cpp", "common/text.h")
        with open(os.path.join(self.src, "common", "text.cpp"), "a") as f:
            f.write('// #include "lib/app.h"\n/*\n#include "jobs/naming.h"\n*/\n')
        rc, out = check(self.src)
        self.assertEqual((rc, out.strip()), (0, "include directions hold"), out)


class Table(unittest.TestCase):
    def setUp(self):
        self.t = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.t)

    def tree(self, files):
        for name, text in files.items():
            path = os.path.join(self.t, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)

    def test_every_upward_include_is_listed(self):
        self.tree({
            "common/a.h": '#pragma once\n#include <vector>\n#include "common/b.h"\n',
            "common/b.h": '#pragma once\n#  include "platform/x.h"\n',
            "platform/x.h": '#pragma once\n#include "common/a.h"\n#include "assets/y.h"\n',
            "platform/x.cpp": '#include "platform/x.h"\n\n#include "lib/app.h"\n',
            "assets/y.h": "#pragma once\n",
            "engine/e.cpp": '#include "platform/x.h"\n#include "png_candidate/p.h"\n',
            "engine/compress/c.cpp": '#include "png_candidate/p.h"\n#include "lib/app.h"\n',
            "png_candidate/p.h": '#pragma once\n#include "engine/compress/c.h"\n',
            "lib/app.h": '#pragma once\n#include "engine/e.h"\n#include "platform/x.h"\n',
            # Not folders of the tree: another library's header, a file beside the includer.
            "lib/app.cpp": '#include "gtest/gtest.h"\n#include "local.h"\n',
        })
        rc, out = check(self.t)
        self.assertEqual(rc, 1, out)
        self.assertEqual(out.splitlines(), [
            "common/b.h:2: common includes platform/x.h (platform)",
            "engine/e.cpp:2: engine includes png_candidate/p.h (satellites)",
            "engine/compress/c.cpp:2: compress includes lib/app.h (application)",
            "platform/x.cpp:3: platform includes lib/app.h (application)",
            "4 include(s) pointing up",
        ])


if __name__ == "__main__":
    unittest.main()
