#!/usr/bin/python3
"""Drags files into a window, as a file manager would (XDND under Xvfb, no window manager).

  drag_source.py URI... --to TITLE

Opens a small GTK window offering the URIs as text/uri-list, away from the window titled
TITLE, and drags from it into the middle of that window with xdotool (mousedown, a few
mousemoves, mouseup). Exits 0 when the drop was taken, 1 otherwise.
"""
import subprocess
import sys
import threading
import time

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402
from Xlib import display  # noqa: E402

sys.path.insert(0, __file__.rsplit("/", 1)[0])
import xwin  # noqa: E402

SOURCE_SIZE = (200, 200)
LIMIT = 20  # seconds for the whole drag


def target_box(title):
    """(x, y, width, height) of the window titled `title`, in root coordinates."""
    d = display.Display()
    root = d.screen().root
    for w, t in xwin.toplevels(d):
        if t == title:
            g = w.get_geometry()
            at = w.translate_coords(root, 0, 0)
            return -at.x, -at.y, g.width, g.height
    return None


def source_place(target, screen):
    """A corner of the screen the source window can sit in without covering the target."""
    tx, ty, tw, th = target
    sw, sh = SOURCE_SIZE
    for x, y in ((screen[0] - sw, screen[1] - sh), (0, screen[1] - sh), (screen[0] - sw, 0), (0, 0)):
        if x + sw <= tx or x >= tx + tw or y + sh <= ty or y >= ty + th:
            return x, y
    return screen[0] - sw, screen[1] - sh


def xdotool(*args):
    subprocess.run(["xdotool", *map(str, args)], check=True, timeout=5)


def main(argv):
    if "--to" not in argv or argv.index("--to") == len(argv) - 1:
        print(__doc__, file=sys.stderr)
        return 2
    at = argv.index("--to")
    uris, title = argv[1:at], argv[at + 1]
    target = target_box(title)
    if target is None:
        print(f"drag_source.py: no window titled {title!r}", file=sys.stderr)
        return 1

    screen = Gdk.Screen.get_default()
    sx, sy = source_place(target, (screen.get_width(), screen.get_height()))
    win = Gtk.Window(title="quorvex drag source")
    win.set_default_size(*SOURCE_SIZE)
    win.move(sx, sy)
    box = Gtk.EventBox()
    box.add(Gtk.Label(label="drag me"))
    win.add(box)
    box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [Gtk.TargetEntry.new("text/uri-list", 0, 0)],
                        Gdk.DragAction.COPY)
    outcome = {"taken": None}

    def data_get(_w, _ctx, data, _info, _time):
        data.set_uris(uris)

    def drag_end(_w, _ctx):
        if outcome["taken"] is None:
            outcome["taken"] = True
        GLib.timeout_add(200, Gtk.main_quit)

    def drag_failed(_w, _ctx, _result):
        outcome["taken"] = False
        return False

    box.connect("drag-data-get", data_get)
    box.connect("drag-end", drag_end)
    box.connect("drag-failed", drag_failed)

    def drive():
        time.sleep(1.5)  # mapped and idle
        fx, fy = sx + SOURCE_SIZE[0] // 2, sy + SOURCE_SIZE[1] // 2
        tx, ty = target[0] + target[2] // 2, target[1] + target[3] // 2
        xdotool("mousemove", fx, fy)
        time.sleep(0.2)
        xdotool("mousedown", 1)
        steps = 12
        for i in range(1, steps + 1):
            xdotool("mousemove", fx + (tx - fx) * i // steps, fy + (ty - fy) * i // steps)
            time.sleep(0.08)
        for dx in (3, -3, 0):  # a few motions over the target before the drop
            xdotool("mousemove", tx + dx, ty)
            time.sleep(0.1)
        xdotool("mouseup", 1)

    def mapped(*_):
        if not outcome.get("started"):
            outcome["started"] = True
            threading.Thread(target=drive, daemon=True).start()
        return False

    win.connect("map-event", mapped)
    GLib.timeout_add_seconds(LIMIT, Gtk.main_quit)
    win.show_all()
    Gtk.main()
    return 0 if outcome["taken"] else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
