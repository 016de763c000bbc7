"""A handler that falls behind: the queue overflows, and the stream still shuts down."""
import os
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from fsnotify_probe import Probe, run_all, temp_root  # noqa: E402


def threads_of(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("Threads:"):
                return int(line.split()[1])
    return None


def slow_probe():
    T = temp_root()
    w = f"{T}/w"
    os.makedirs(w)
    p = Probe("--handler-delay-ms", "3000", w)
    p.wait_ready()
    return T, w, p


def test_overflow_is_reported():
    T, w, p = slow_probe()
    for i in range(20000):
        open(f"{w}/f{i}", "w").close()
    err = p.wait(lambda l: "error" in l, timeout=30, what="overflow error")
    assert "inotify queue overflow" in err["error"], err
    # The stream goes on after an overflow.
    open(f"{w}/after", "w").close()
    p.wait(lambda l: l.get("kind") == "create" and l["paths"] == [f"{w}/after"], timeout=10,
           what="create after the overflow")
    rc, took = p.close()
    assert rc == 0 and took < 4, (rc, took)
    shutil.rmtree(T)


def test_shutdown_while_the_handler_sleeps():
    T, w, p = slow_probe()
    assert threads_of(p.proc.pid) == 2  # the main thread and the stream's reader
    open(f"{w}/a", "w").close()
    time.sleep(0.3)  # the handler is now asleep
    rc, took = p.close()
    assert rc == 0 and took < 4, (rc, took)
    shutil.rmtree(T)


if __name__ == "__main__":
    run_all([test_overflow_is_reported, test_shutdown_while_the_handler_sleeps])
