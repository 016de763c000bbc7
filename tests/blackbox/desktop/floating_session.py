"""A dispatch harness set up for the floating window: a 2880 x 1800 monitor at scale 2,
calls from the floating window by default, and the fake's log read in pieces."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import Harness  # noqa: E402

RETINA = {"fake": "monitor", "x": 0, "y": 0, "width": 2880, "height": 1800, "scale": 2}
POISONED = "poisoned lock: another task failed inside"


class FloatingSession:
    def __init__(self, monitor=RETINA, tracker=False):
        extra = ["--startup", "--", "quorvex"] if tracker else []
        self.h = Harness(extra_args=extra)
        self.h.send(monitor)
        self._seen = len(self.dump()["log"])

    def close(self):
        self.h.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if exc[0] is not None and self.h.returncode is None:
            self.h.proc.kill()
        self.h.close()
        return False

    def send(self, line):
        self.h.send(line)

    def call(self, name, args=None, window="dropzone"):
        """The call's answer line without its id: {"ok": ...} or {"err": ...}."""
        a = dict(self.h.answer(self.h.call(name, args, window=window)))
        a.pop("id")
        return a

    def dump(self):
        return self.h.dump()

    def window(self):
        return self.dump()["windows"]["dropzone"]

    def new_log(self):
        """The log entries written since the last call of new_log (or the start)."""
        log = self.dump()["log"]
        fresh, self._seen = log[self._seen:], len(log)
        return fresh

    def place(self, x=1000, y=500, width=600, height=400):
        self.send({"fake": "window", "label": "dropzone", "x": x, "y": y, "outerWidth": width,
                   "outerHeight": height})
        self.new_log()
