#!/usr/bin/python3
"""X11 helpers for the end-to-end tests (python3-xlib).

  xwin.py close TITLE   send WM_DELETE_WINDOW, as a window manager's close button does
  xwin.py mapped        print the sorted JSON list of titles of viewable top-level windows
  xwin.py input TITLE   print the window's input shape as a JSON list of [x, y, w, h]
  xwin.py dialogs       print the JSON list of [id, title] of viewable windows kept above
                        another (WM_TRANSIENT_FOR set): the dialogs the app opened
"""
import json
import sys

from Xlib import X, display, protocol


def toplevels(d):
    """(window, title) of every named, viewable child of the root, and of their children
    (GTK may reparent nothing without a window manager, but a WM would add a frame)."""
    out = []
    root = d.screen().root
    net_name = d.intern_atom("_NET_WM_NAME")
    utf8 = d.intern_atom("UTF8_STRING")
    for w in root.query_tree().children:
        try:
            if w.get_attributes().map_state != X.IsViewable:
                continue
            prop = w.get_full_property(net_name, utf8)
            title = prop.value.decode("utf-8", "replace") if prop else w.get_wm_name()
            if isinstance(title, bytes):
                title = title.decode("utf-8", "replace")
            if title:
                out.append((w, title))
        except Exception:
            continue
    return out


def mapped(d):
    return sorted(t for _, t in toplevels(d))


def close(d, title):
    wm_protocols = d.intern_atom("WM_PROTOCOLS")
    wm_delete = d.intern_atom("WM_DELETE_WINDOW")
    found = [w for w, t in toplevels(d) if t == title]
    if not found:
        root = d.screen().root
        net_name = d.intern_atom("_NET_WM_NAME")
        for w in root.query_tree().children:
            prop = w.get_full_property(net_name, d.intern_atom("UTF8_STRING"))
            if prop and prop.value.decode("utf-8", "replace") == title:
                found.append(w)
    if not found:
        print(f"xwin.py: no window titled {title!r}", file=sys.stderr)
        return 1
    for w in found:
        ev = protocol.event.ClientMessage(window=w, client_type=wm_protocols,
                                          data=(32, [wm_delete, X.CurrentTime, 0, 0, 0]))
        w.send_event(ev, event_mask=X.NoEventMask)
    d.flush()
    d.sync()
    return 0


def input_shape(d, title):
    from Xlib.ext import shape
    found = [w for w, t in toplevels(d) if t == title]
    if not found:
        print(f"xwin.py: no window titled {title!r}", file=sys.stderr)
        return 1
    rects = found[0].shape_get_rectangles(shape.SK.Input).rectangles
    print(json.dumps([[r.x, r.y, r.width, r.height] for r in rects]))
    return 0


def dialogs(d):
    transient = d.intern_atom("WM_TRANSIENT_FOR")
    out = []
    for w, title in toplevels(d):
        try:
            if w.get_full_property(transient, X.AnyPropertyType):
                out.append([w.id, title])
        except Exception:
            continue
    return out


def main(argv):
    d = display.Display()
    if len(argv) == 2 and argv[1] == "mapped":
        print(json.dumps(mapped(d), ensure_ascii=False))
        return 0
    if len(argv) == 2 and argv[1] == "dialogs":
        print(json.dumps(dialogs(d), ensure_ascii=False))
        return 0
    if len(argv) == 3 and argv[1] == "close":
        return close(d, argv[2])
    if len(argv) == 3 and argv[1] == "input":
        return input_shape(d, argv[2])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
