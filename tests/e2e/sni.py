#!/usr/bin/python3
"""Talks to the application's StatusNotifierItem as a panel would (python3-dbus).

  sni.py dump          the menu from GetLayout as JSON: [["label"], ["-"], ["sub", [...]], ...]
  sni.py click LABEL   sends the "clicked" event to the item with that label
  sni.py activate      a left click on the icon
  sni.py icon          the SHA-256 of IconPixmap's first image, converted back to RGBA

It finds the only org.kde.StatusNotifierItem-* name on the session bus itself.
"""
import hashlib
import json
import sys
import time

import dbus

MENU = "com.canonical.dbusmenu"
ITEM = "org.kde.StatusNotifierItem"


def item_name(bus):
    deadline = time.monotonic() + 10
    while True:
        names = [str(n) for n in bus.list_names() if str(n).startswith(ITEM + "-")]
        if len(names) == 1:
            return names[0]
        if len(names) > 1 or time.monotonic() > deadline:
            raise SystemExit("sni.py: expected one item, found %r" % names)
        time.sleep(0.1)


def layout(bus, name):
    menu = bus.get_object(name, "/MenuBar")
    _, root = menu.GetLayout(0, -1, ["label", "type", "children-display"], dbus_interface=MENU)
    return root


def tree(node):
    out = []
    for child in node[2]:
        _, props, _ = child
        if props.get("type") == "separator":
            out.append(["-"])
        elif props.get("children-display") == "submenu":
            out.append([str(props.get("label", "")), tree(child)])
        else:
            out.append([str(props.get("label", ""))])
    return out


def find(node, label):
    for child in node[2]:
        if str(child[1].get("label", "")) == label and child[1].get("children-display") != "submenu":
            return int(child[0])
        found = find(child, label)
        if found is not None:
            return found
    return None


def main(argv):
    bus = dbus.SessionBus()
    name = item_name(bus)
    if argv[1:] == ["dump"]:
        print(json.dumps(tree(layout(bus, name)), ensure_ascii=False))
        return 0
    if len(argv) == 3 and argv[1] == "click":
        id = find(layout(bus, name), argv[2])
        if id is None:
            print("sni.py: no item labelled %r" % argv[2], file=sys.stderr)
            return 1
        bus.get_object(name, "/MenuBar").Event(dbus.Int32(id), "clicked", dbus.Int32(0, variant_level=1),
                                               dbus.UInt32(0), dbus_interface=MENU)
        return 0
    if argv[1:] == ["activate"]:
        bus.get_object(name, "/StatusNotifierItem").Activate(dbus.Int32(0), dbus.Int32(0), dbus_interface=ITEM)
        return 0
    if argv[1:] == ["icon"]:
        pixmaps = bus.get_object(name, "/StatusNotifierItem").Get(
            ITEM, "IconPixmap", dbus_interface="org.freedesktop.DBus.Properties")
        w, h, argb = pixmaps[0]
        argb = bytes(argb)
        rgba = bytearray(len(argb))
        rgba[0::4], rgba[1::4], rgba[2::4], rgba[3::4] = argb[1::4], argb[2::4], argb[3::4], argb[0::4]
        assert len(rgba) == int(w) * int(h) * 4
        print(hashlib.sha256(bytes(rgba)).hexdigest())
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
