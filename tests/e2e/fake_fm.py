#!/usr/bin/python3
"""A stand-in file manager on the session bus (python3-dbus).

  fake_fm.py LOG          owns org.freedesktop.FileManager1 and appends one line per call
                          to LOG: "ShowItems ['uri', ...] 'startup id'"
  fake_fm.py --fail LOG   answers every call with a D-Bus error
Prints "READY" once it owns the name; ends with the bus or on SIGTERM.
"""
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

IFACE = "org.freedesktop.FileManager1"


class Refused(dbus.DBusException):
    _dbus_error_name = "org.freedesktop.DBus.Error.Failed"


class FileManager(dbus.service.Object):
    def __init__(self, bus, log, fail):
        super().__init__(bus, "/org/freedesktop/FileManager1")
        self.log = log
        self.fail = fail

    def record(self, method, uris, startup):
        with open(self.log, "a") as f:
            f.write(f"{method} {[str(u) for u in uris]!r} {str(startup)!r}\n")
        if self.fail:
            raise Refused("the file manager refused")

    @dbus.service.method(IFACE, in_signature="ass", out_signature="")
    def ShowItems(self, uris, startup):
        self.record("ShowItems", uris, startup)

    @dbus.service.method(IFACE, in_signature="ass", out_signature="")
    def ShowFolders(self, uris, startup):
        self.record("ShowFolders", uris, startup)


def main():
    args = sys.argv[1:]
    fail = "--fail" in args
    args = [a for a in args if a != "--fail"]
    if len(args) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(IFACE, bus, do_not_queue=True)
    fm = FileManager(bus, args[0], fail)
    print("READY", flush=True)
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, loop.quit)
    bus.call_on_disconnection(lambda *_: loop.quit())
    loop.run()
    del fm, name
    return 0


if __name__ == "__main__":
    sys.exit(main())
