# `make install` into a staging folder (DESTDIR): the executable, the desktop entry, the
# hicolor icons and the AppStream metadata, each accepted by its desktop tool; `make
# uninstall` removes exactly what was installed and leaves the neighbours' files.
import configparser
import fcntl
import filecmp
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import build_dir, source_dir  # noqa: E402

ID = "com.quorvex.desktop"
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)


def make(target, destdir, prefix):
    """`make TARGET` for this build folder; answers the finished process. One at a time: an
    install writes its manifest and desktop entry into the build folder."""
    env = {k: v for k, v in os.environ.items() if k not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL", "QUORVEX_PHASES")}
    with open(os.path.join(build_dir(), ".install-test-lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        return subprocess.run(["make", "-C", source_dir(), "BUILD=" + build_dir(), "DESTDIR=" + destdir,
                               "PREFIX=" + prefix, target], capture_output=True, text=True, env=env, timeout=900)


def install(test, prefix):
    """Installs into a new staging folder, removed after the test; answers that folder."""
    dest = tempfile.mkdtemp(prefix="quorvex-install-")
    test.addCleanup(shutil.rmtree, dest)
    p = make("install", dest, prefix)
    test.assertEqual(p.returncode, 0, p.stdout + p.stderr)
    return dest


def desktop_entry(path):
    parser = configparser.RawConfigParser(interpolation=None, delimiters=("=",))
    parser.optionxform = str
    parser.read(path, encoding="utf-8")
    return dict(parser["Desktop Entry"])


def exec_argv(path):
    """The Exec line as GLib reads it to start the program: the value unescaped, then split."""
    import gi
    gi.require_version("GLib", "2.0")
    from gi.repository import GLib
    keys = GLib.KeyFile()
    keys.load_from_file(path, GLib.KeyFileFlags.NONE)
    ok, argv = GLib.shell_parse_argv(keys.get_string("Desktop Entry", "Exec"))
    return argv


def png_header(path):
    """(width, height, colour type) of a PNG file."""
    with open(path, "rb") as f:
        head = f.read(26)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        raise AssertionError("%s is not a PNG" % path)
    width, height = struct.unpack(">II", head[16:24])
    return width, height, head[25]


def files_under(root):
    out = set()
    for folder, _, names in os.walk(root):
        out.update(os.path.relpath(os.path.join(folder, n), root) for n in names)
    return out


def folders_under(root):
    return {os.path.relpath(folder, root) for folder, _, _ in os.walk(root)} - {"."}


class Install(unittest.TestCase):
    def test_install_then_uninstall(self):
        for prefix in ("/usr/local", "/opt/image tools"):
            with self.subTest(prefix=prefix):
                dest = tempfile.mkdtemp(prefix="quorvex-install-")
                self.addCleanup(shutil.rmtree, dest)
                root = dest + prefix
                # Another application's files in the same folders.
                neighbours = ["bin/other", "share/applications/other.desktop",
                              "share/icons/hicolor/48x48/apps/other.png", "share/metainfo/other.metainfo.xml"]
                for rel in neighbours:
                    os.makedirs(os.path.dirname(os.path.join(root, rel)), exist_ok=True)
                    with open(os.path.join(root, rel), "w") as f:
                        f.write("not ours\n")
                before = files_under(dest)

                p = make("install", dest, prefix)
                self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
                icons = {"share/icons/hicolor/%dx%d/apps/%s.png" % (n, n, ID) for n in ICON_SIZES}
                ours = {"bin/quorvex", "share/applications/%s.desktop" % ID, "share/metainfo/%s.metainfo.xml" % ID,
                        "share/quorvex/installed-files"} | icons
                self.assertEqual(files_under(dest) - before, {os.path.join(prefix, f)[1:] for f in ours})

                exe = os.path.join(root, "bin/quorvex")
                self.assertTrue(filecmp.cmp(exe, os.path.join(build_dir(), "quorvex"), shallow=False))
                self.assertTrue(os.access(exe, os.X_OK))
                for n in ICON_SIZES:
                    self.assertEqual(png_header(os.path.join(root, "share/icons/hicolor/%dx%d/apps/%s.png" % (n, n, ID))),
                                     (n, n, 6))  # RGBA

                entry_path = os.path.join(root, "share/applications/%s.desktop" % ID)
                p = subprocess.run(["desktop-file-validate", entry_path], capture_output=True, text=True)
                self.assertEqual((p.returncode, p.stdout + p.stderr), (0, ""))
                entry = desktop_entry(entry_path)
                self.assertEqual((entry["Type"], entry["Icon"], entry["Categories"], entry["StartupWMClass"]),
                                 ("Application", ID, "Graphics;", "Quorvex"))
                self.assertEqual(entry["Name"], "Quorvex Lumaro")
                self.assertTrue(entry["Comment"])
                # The installed path (DESTDIR is only where the files are staged).
                self.assertEqual(exec_argv(entry_path), [prefix + "/bin/quorvex"])

                meta_path = os.path.join(root, "share/metainfo/%s.metainfo.xml" % ID)
                p = subprocess.run(["appstreamcli", "validate", "--no-net", meta_path], capture_output=True, text=True)
                self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
                meta = ET.parse(meta_path).getroot()
                self.assertEqual(meta.findtext("id"), ID)
                self.assertEqual(meta.findtext("launchable[@type='desktop-id']"), ID + ".desktop")
                self.assertEqual(meta.findtext("provides/binary"), "quorvex")

                p = make("uninstall", dest, prefix)
                self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
                self.assertEqual(files_under(dest), before)
                # Only the folders that held our files may stay, and not the list's own.
                allowed = set()
                for f in ours:
                    folder = os.path.dirname(os.path.join(prefix, f)[1:])
                    while folder:
                        allowed.add(folder)
                        folder = os.path.dirname(folder)
                allowed.discard(os.path.join(prefix, "share/quorvex")[1:])
                self.assertEqual(folders_under(dest) - allowed, set())
                p = make("uninstall", dest, prefix)
                self.assertNotEqual(p.returncode, 0)
                self.assertIn("Nothing to uninstall", p.stdout + p.stderr)

    def test_a_prefix_a_desktop_entry_cannot_name_is_refused(self):
        dest = tempfile.mkdtemp(prefix="quorvex-install-")
        self.addCleanup(shutil.rmtree, dest)
        p = make("install", dest, "/opt/100%")
        self.assertNotEqual(p.returncode, 0)
        # CMake wraps its message's lines.
        self.assertIn("'/opt/100%' holds a line break or a %, which a desktop entry cannot name",
                      " ".join((p.stdout + p.stderr).split()))
        self.assertEqual(files_under(dest), set())


if __name__ == "__main__":
    unittest.main()
