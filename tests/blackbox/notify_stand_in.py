#!/usr/bin/python3
"""A stand-in for the session's notification service, for tests.

  notify_stand_in.py OUT -- CMD...   (run inside dbus-run-session)

Owns org.freedesktop.Notifications on the session bus, runs CMD while serving, then writes
{"received": [{"app", "summary", "body"}...], "rc": CMD's status, "out": its trimmed output}
to OUT. Needs python3-dbus and python3-gi; run with /usr/bin/python3.
"""
import json
import subprocess
import sys
import threading


def serve(out_path, command, timeout=240):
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

    def run():
        try:
            p = subprocess.run(command, capture_output=True, text=True, timeout=timeout)
            result.update(rc=p.returncode, out=p.stdout.strip(), err=p.stderr[-4000:])
        except subprocess.TimeoutExpired:
            result.update(rc=None, out="", err="timed out")
        GLib.idle_add(loop.quit)

    threading.Thread(target=run, daemon=True).start()
    loop.run()
    with open(out_path, "w", encoding="utf-8") as f:
        json.dump({"received": received, **result}, f)


if __name__ == "__main__":
    if len(sys.argv) < 4 or sys.argv[2] != "--":
        sys.exit("usage: notify_stand_in.py OUT -- CMD...")
    serve(sys.argv[1], sys.argv[3:])
