# scripts/import-circles: the interface's modules stand in a line, and the check finds a pair
# or a ring of files that import each other however the import is written.
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import source_dir  # noqa: E402

SCRIPT = os.path.join(source_dir(), "scripts", "import-circles")


def check(folder=None):
    p = subprocess.run([SCRIPT] + ([folder] if folder else []), capture_output=True, text=True,
                       timeout=120)
    return p.returncode, p.stdout + p.stderr


class InterfaceImports(unittest.TestCase):
    def test_the_interface_has_no_import_circle(self):
        rc, out = check()
        self.assertEqual((rc, out.strip()), (0, "no import circles"), out)


class CircleCheck(unittest.TestCase):
    def setUp(self):
        self.t = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.t)

    def tree(self, files):
        for name, text in files.items():
            path = os.path.join(self.t, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)

    def test_a_line_of_imports_passes(self):
        self.tree({
            "app/types.ts": "export type Row = { id: string }\n",
            "app/store.ts": 'import type { Row } from "./types"\nimport { useState } from "react"\n',
            "app/view.tsx": 'import { type Row } from "./types"\nimport "./view.css"\n'
                            'import {\n  store,\n} from "./store"\n',
            "app/view.css": "a {}\n",
            # Commented-out imports and words in strings are no imports.
            "app/notes.ts": '// import { x } from "./view"\n/* import "./view" */\n'
                            'export const s = "see https://example.org/import"\n',
            "node_modules/pkg/index.js": 'import "../../app/view"\n',
        })
        rc, out = check(self.t)
        self.assertEqual((rc, out.strip()), (0, "no import circles"), out)

    def test_each_way_of_importing_closes_a_pair(self):
        # (how b.ts imports a.ts back); a.ts always imports b.ts plainly.
        cases = [
            'import { a } from "./a"\n',
            'import type { A } from "./a"\n',
            'import {\n  type A,\n  a,\n} from "./a.ts"\n',
            'export { a } from "./a"\n',
            'export * from "./a"\n',
            'import "./a"\n',
            'export const load = () => import("./a")\n',
            'import { a } from "../m/a"\n',
        ]
        for back in cases:
            with self.subTest(back=back):
                shutil.rmtree(self.t)
                self.tree({"m/a.ts": 'import { b } from "./b"\nexport const a = b\n', "m/b.ts": back})
                rc, out = check(self.t)
                self.assertEqual(rc, 1, out)
                self.assertIn("import circle (pair): m/a.ts -> m/b.ts -> m/a.ts", out)

    def test_a_ring_is_reported_with_its_imports(self):
        # A section imports a shared block that comes from a file importing the section back,
        # beside a pair elsewhere and a file that only leans on the ring.
        self.tree({
            "p/sections.tsx": 'import { Extras } from "./extras"\n',
            "p/extras.tsx": 'import { About } from "./about"\n',
            "p/about.tsx": 'import { Block } from "./sections"\n',
            "p/window.tsx": 'import { Sections } from "./sections"\n',
            "q/x.ts": 'import "./y"\n',
            "q/y.ts": 'import "./x"\n',
            "q/index.ts": 'export * from "./x"\n',
        })
        rc, out = check(self.t)
        self.assertEqual(rc, 1, out)
        lines = out.splitlines()
        self.assertIn("import circle (ring of 3 files): p/about.tsx -> p/sections.tsx -> p/extras.tsx"
                      " -> p/about.tsx", lines)
        for edge in ("p/about.tsx imports p/sections.tsx", "p/extras.tsx imports p/about.tsx",
                     "p/sections.tsx imports p/extras.tsx"):
            self.assertIn("  " + edge, lines)
        self.assertIn("import circle (pair): q/x.ts -> q/y.ts -> q/x.ts", lines)
        self.assertNotIn("window", out)
        self.assertNotIn("q/index.ts", out)
        self.assertEqual(lines[-1], "2 import circle(s)")

    def test_a_folder_import_resolves_to_its_index(self):
        self.tree({
            "lib/index.ts": 'import { use } from "../user"\n',
            "user.ts": 'import { lib } from "./lib"\n',
        })
        rc, out = check(self.t)
        self.assertEqual(rc, 1, out)
        self.assertIn("import circle (pair): lib/index.ts -> user.ts -> lib/index.ts", out)


if __name__ == "__main__":
    unittest.main()
