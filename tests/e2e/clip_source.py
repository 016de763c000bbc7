#!/usr/bin/python3
"""Another application's copy (python3-xlib): owns the CLIPBOARD selection and serves it.

  clip_source.py TARGET=FILE ...           serves each target with the file's bytes, and
                                           TARGETS and TIMESTAMP
  clip_source.py --stall TARGET=FILE ...   owns the selection but never answers a request
  clip_source.py --junk-target TARGET=FILE ...
                                           also lists an atom the server does not know
                                           among its targets
  clip_source.py --incr BYTES [--delay S] [--stall-after N] TARGET=FILE ...
                                           sends every target incrementally (INCR), BYTES a
                                           piece, waiting S seconds before each piece and,
                                           with --stall-after, sending no more after N pieces
  clip_source.py --log FILE ...            also appends the name of every target asked for
                                           to FILE, one a line, as each request comes
Prints "READY" once it owns the selection; runs until killed or until another client
takes the selection. Without --incr, targets stay below 200 KB (one property each).
"""
import sys
import time

from Xlib import X, Xatom, display
from Xlib.protocol import event


def main():
    args = sys.argv[1:]
    stall = "--stall" in args
    junk = "--junk-target" in args
    log = None
    if "--log" in args:
        i = args.index("--log")
        log = args[i + 1]
        del args[i:i + 2]
    options = {}
    for name in ("--incr", "--delay", "--stall-after"):
        if name in args:
            i = args.index(name)
            options[name] = float(args[i + 1])
            del args[i:i + 2]
    piece = int(options.get("--incr", 0))
    delay = options.get("--delay", 0.0)
    stall_after = options.get("--stall-after")
    pairs = [a.split("=", 1) for a in args if a not in ("--stall", "--junk-target")]
    if not pairs or any(len(p) != 2 for p in pairs):
        print(__doc__, file=sys.stderr)
        return 2
    d = display.Display()
    served = {}
    for target, path in pairs:
        with open(path, "rb") as f:
            data = f.read()
        if len(data) >= 200_000 and not piece:
            print(f"{path}: too large for one transfer", file=sys.stderr)
            return 2
        served[d.intern_atom(target)] = data
    clipboard = d.intern_atom("CLIPBOARD")
    incr_atom = d.intern_atom("INCR")
    # Transfers under way: (requestor window id, property) -> [window, type, data, offset of the
    # next piece, pieces sent]; pieces are cut at an offset, not by copying what is left.
    transfers = {}
    targets_atom = d.intern_atom("TARGETS")
    timestamp_atom = d.intern_atom("TIMESTAMP")
    w = d.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent,
                                      event_mask=X.PropertyChangeMask)
    # A timestamp for the ownership: the server time of a property change.
    w.change_property(Xatom.WM_NAME, Xatom.STRING, 8, b"clip_source")
    while True:
        e = d.next_event()
        if e.type == X.PropertyNotify:
            when = e.time
            break
    w.set_selection_owner(clipboard, when)
    d.flush()
    if d.get_selection_owner(clipboard) != w:
        print("could not own the clipboard", file=sys.stderr)
        return 1
    print("READY", flush=True)
    while True:
        e = d.next_event()
        if e.type == X.SelectionClear:
            return 0
        if e.type == X.PropertyNotify and e.state == X.PropertyDelete and (e.window.id, e.atom) in transfers:
            key = (e.window.id, e.atom)
            req, kind, data, at, sent = transfers[key]
            if stall_after is not None and sent >= stall_after:
                continue
            time.sleep(delay)
            req.change_property(e.atom, kind, 8, data[at:at + piece])
            d.flush()
            if at < len(data):
                transfers[key] = [req, kind, data, at + piece, sent + 1]
            else:
                del transfers[key]  # the empty piece just sent ends it
            continue
        if e.type != X.SelectionRequest:
            continue
        if log is not None:
            with open(log, "a") as f:
                f.write(d.get_atom_name(e.target) + "\n")
        if stall:
            continue
        prop = e.property if e.property != X.NONE else e.target
        if e.target == targets_atom:
            atoms = [targets_atom, timestamp_atom, *([0x1FFFFFF0] if junk else []), *served]
            e.requestor.change_property(prop, Xatom.ATOM, 32, atoms)
        elif e.target == timestamp_atom:
            e.requestor.change_property(prop, Xatom.INTEGER, 32, [when])
        elif e.target in served and piece:
            req = d.create_resource_object("window", e.requestor.id)
            req.change_attributes(event_mask=X.PropertyChangeMask)
            req.change_property(prop, incr_atom, 32, [len(served[e.target])])
            transfers[(req.id, prop)] = [req, e.target, served[e.target], 0, 0]
        elif e.target in served:
            e.requestor.change_property(prop, e.target, 8, served[e.target])
        else:
            prop = X.NONE
        reply = event.SelectionNotify(time=e.time, requestor=e.requestor, selection=e.selection,
                                      target=e.target, property=prop)
        e.requestor.send_event(reply)
        d.flush()


if __name__ == "__main__":
    sys.exit(main())
