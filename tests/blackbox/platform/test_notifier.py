"""The libnotify notifier against a stand-in notification service on a private session bus."""
import json
import os
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import build_dir  # noqa: E402

PROBE = os.path.join(build_dir(), "notify-probe")
TITLE = "Quorvex · 图片处理完成"
BODY = "a.png → a-quorvex.webp · 0 KB → 0 KB"


def serve(out_path):
    """Runs inside dbus-run-session: owns org.freedesktop.Notifications, runs the probe."""
    import dbus
    import dbus.mainloop.glib
    import dbus.service
    from gi.repository import GLib

    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    iface = "org.freedesktop.Notifications"
    received = []

    class Notifications(dbus.service.Object):
        @dbus.service.method(iface, in_signature="susssasa{sv}i", out_signature="u")
        def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
            received.append({"app": str(app), "summary": str(summary), "body": str(body)})
            return len(received)

        @dbus.service.method(iface, out_signature="as")
        def GetCapabilities(self):
            return ["body"]

        @dbus.service.method(iface, out_signature="ssss")
        def GetServerInformation(self):
            return ("stand-in", "quorvex-tests", "1", "1.2")

        @dbus.service.method(iface, in_signature="u")
        def CloseNotification(self, nid):
            pass

    name = dbus.service.BusName(iface, bus)  # noqa: F841 (kept while serving)
    Notifications(bus, "/org/freedesktop/Notifications")
    loop = GLib.MainLoop()
    result = {}

    def run_probe():
        p = subprocess.run([PROBE, TITLE, BODY], capture_output=True, text=True, timeout=60)
        result.update(rc=p.returncode, out=p.stdout.strip())
        GLib.idle_add(loop.quit)

    threading.Thread(target=run_probe, daemon=True).start()
    loop.run()
    with open(out_path, "w", encoding="utf-8") as f:
        json.dump({"received": received, **result}, f)


class Notifier(unittest.TestCase):
    def test_summary_and_body_reach_the_service(self):
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "out.json")
            subprocess.run(["dbus-run-session", "--", "/usr/bin/python3", os.path.abspath(__file__),
                            "--serve", out], check=True, timeout=120)
            with open(out, encoding="utf-8") as f:
                result = json.load(f)
        self.assertEqual(result["rc"], 0, result)
        self.assertEqual(result["out"], "shown")
        self.assertEqual(result["received"], [{"app": "Quorvex", "summary": TITLE, "body": BODY}])

    def test_without_a_bus_it_fails_at_once(self):
        env = {k: v for k, v in os.environ.items()
               if k not in ("DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY")}
        env["XDG_RUNTIME_DIR"] = tempfile.mkdtemp()
        p = subprocess.run([PROBE, TITLE, BODY], capture_output=True, text=True, env=env, timeout=30)
        os.rmdir(env["XDG_RUNTIME_DIR"])
        self.assertEqual(p.returncode, 1)
        self.assertNotEqual(p.stdout.strip(), "shown")
        self.assertTrue(p.stdout.strip())


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--serve":
        serve(sys.argv[2])
    else:
        unittest.main()
