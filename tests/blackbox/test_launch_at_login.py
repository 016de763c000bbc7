# Launch at login: the XDG autostart entry autostart/Quorvex.desktop.
import os
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Harness  # noqa: E402

NO_XDG = {"XDG_DATA_HOME": None, "XDG_CONFIG_HOME": None}


def entry_text(exec_value):
    return ("[Desktop Entry]\nType=Application\nName=Quorvex\nExec=%s\nX-GNOME-Autostart-enabled=true\n"
            % exec_value)


class LaunchAtLogin(unittest.TestCase):
    def setUp(self):
        self.t = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.t)
        self.entry = os.path.join(self.t, ".config/autostart/Quorvex.desktop")

    def copy_program(self, path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        shutil.copy("/bin/true", path)
        return path

    def call(self, exe, name, args=None, env=NO_XDG):
        with Harness(env=env, home=self.t, exe_path=exe) as h:
            return h.answer(h.call(name, args))

    def read_entry(self):
        with open(self.entry, encoding="utf-8") as f:
            return f.read()

    def test_switch_on_status_and_off(self):
        q = self.copy_program(os.path.join(self.t, "q"))
        self.assertEqual(self.call(q, "set_launch_at_login", {"enabled": True}), {"id": 1, "ok": True})
        self.assertEqual(self.read_entry(), entry_text(q + " --minimized"))
        self.assertEqual(os.stat(os.path.dirname(self.entry)).st_mode & 0o777, 0o700)
        self.assertEqual(self.call(q, "get_launch_at_login"), {"id": 1, "ok": True})

        good = self.read_entry()
        with open(self.entry, "a") as f:
            f.write("Hidden=true\n")
        self.assertEqual(self.call(q, "get_launch_at_login"), {"id": 1, "ok": False})
        with open(self.entry, "w") as f:
            f.write(good)
        os.remove(q)
        self.assertEqual(self.call(q, "get_launch_at_login"), {"id": 1, "ok": False})

        self.assertEqual(self.call(q, "set_launch_at_login", {"enabled": False}), {"id": 1, "ok": False})
        self.assertFalse(os.path.exists(self.entry))

    def test_translocated_copies_are_refused(self):
        q = self.copy_program(os.path.join(self.t, "AppTranslocation/q"))
        self.assertEqual(self.call(q, "set_launch_at_login", {"enabled": True}),
                         {"id": 1, "err": "请先将 Quorvex 拖入应用程序文件夹，再开启登录时启动"})
        self.assertFalse(os.path.exists(self.entry))

    def test_a_path_with_a_space_is_quoted(self):
        q = self.copy_program(os.path.join(self.t, "my apps/q"))
        self.assertEqual(self.call(q, "set_launch_at_login", {"enabled": True}), {"id": 1, "ok": True})
        self.assertIn('\nExec="%s" --minimized\n' % q, self.read_entry())
        self.assertEqual(self.call(q, "get_launch_at_login"), {"id": 1, "ok": True})

    def test_glib_loads_the_entry_and_starts_the_path_exactly(self):
        # GLib refuses an entry whose first Exec word names no program before it undoes the
        # "%%" escapes; launched, each entry starts the program with exactly its path and
        # --minimized. The stand-in program records its arguments.
        import gi
        gi.require_version("Gio", "2.0")
        from gi.repository import Gio
        record = os.path.join(self.t, "argv")
        folders = ["pct%u%%f", "100%", "%", "my apps", 'say "hi"', "$HOME", "`x`", "back\\slash",
                   "it's", "a=b", "#hash", "tab\there", "semi;colon", "图片"]
        for folder in folders:
            with self.subTest(folder=folder):
                q = os.path.join(self.t, folder, "q")
                os.makedirs(os.path.dirname(q))
                with open(q, "w") as f:
                    f.write('#!/bin/sh\nfor a in "$0" "$@"; do printf "%s\\0" "$a"; done > "$RECORD.tmp"\n'
                            'mv "$RECORD.tmp" "$RECORD"\n')
                os.chmod(q, 0o755)
                self.assertEqual(self.call(q, "set_launch_at_login", {"enabled": True}), {"id": 1, "ok": True})
                self.assertEqual(self.call(q, "get_launch_at_login"), {"id": 1, "ok": True})
                info = Gio.DesktopAppInfo.new_from_filename(self.entry)
                self.assertIsNotNone(info, self.read_entry())
                if os.path.exists(record):
                    os.remove(record)
                context = Gio.AppLaunchContext()
                context.setenv("RECORD", record)
                self.assertTrue(info.launch([], context))
                deadline = time.monotonic() + 30
                while not os.path.exists(record) and time.monotonic() < deadline:
                    time.sleep(0.05)
                with open(record, "rb") as f:
                    started = f.read().decode().split("\0")[:-1]
                self.assertEqual(started, [q, "--minimized"], self.read_entry())

    def test_a_missing_program_is_not_saved(self):
        missing = os.path.join(self.t, "missing")
        self.assertEqual(self.call(missing, "set_launch_at_login", {"enabled": True}),
                         {"id": 1, "err": "系统未保存登录时启动设置，请重试"})
        self.assertEqual(self.read_entry(), entry_text(missing + " --minimized"))

    def test_an_unreadable_entry(self):
        os.makedirs(os.path.dirname(self.entry))
        with open(self.entry, "w") as f:
            f.write("garbage\n")
        self.assertEqual(self.call("/bin/true", "get_launch_at_login"),
                         {"id": 1, "err": "无法读取系统登录项状态"})

    def test_xdg_config_home(self):
        q = self.copy_program(os.path.join(self.t, "q"))
        cfg = os.path.join(self.t, "cfg")
        self.assertEqual(self.call(q, "set_launch_at_login", {"enabled": True},
                                   env={"XDG_CONFIG_HOME": cfg, "XDG_DATA_HOME": None}), {"id": 1, "ok": True})
        self.assertTrue(os.path.isfile(os.path.join(cfg, "autostart/Quorvex.desktop")))
        self.assertFalse(os.path.exists(self.entry))

    def test_a_missing_argument(self):
        self.assertEqual(self.call("/bin/true", "set_launch_at_login", {}),
                         {"id": 1, "err": "command set_launch_at_login missing required key enabled"})


if __name__ == "__main__":
    unittest.main()
