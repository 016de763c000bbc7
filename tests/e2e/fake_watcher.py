#!/usr/bin/python3
"""A stand-in StatusNotifierWatcher on the session bus (python3-dbus).

  fake_watcher.py    owns org.kde.StatusNotifierWatcher and prints "REGISTERED <service>"
                     for each RegisterStatusNotifierItem; ends with the bus or on SIGTERM.
"""
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

IFACE = "org.kde.StatusNotifierWatcher"


class Watcher(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/StatusNotifierWatcher")

    @dbus.service.method(IFACE, in_signature="s", out_signature="")
    def RegisterStatusNotifierItem(self, service):
        print("REGISTERED " + str(service), flush=True)

    @dbus.service.method(IFACE, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        pass


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(IFACE, bus, do_not_queue=True)
    watcher = Watcher(bus)
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, loop.quit)
    bus.call_on_disconnection(lambda *_: loop.quit())
    loop.run()
    del watcher, name
    return 0


if __name__ == "__main__":
    sys.exit(main())
