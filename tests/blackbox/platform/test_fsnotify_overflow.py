"""A reader that falls behind: the queue overflows, and the stream still shuts down."""
import os
import shutil
import signal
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


def test_overflow_is_reported():
    T = temp_root()
    w = f"{T}/w"
    os.makedirs(w)
    p = Probe(w)
    p.wait_ready()
    # A reader that cannot keep up, however fast this machine creates files: stopped.
    os.kill(p.proc.pid, signal.SIGSTOP)
    try:
        for i in range(20000):
            open(f"{w}/f{i}", "w").close()
    finally:
        os.kill(p.proc.pid, signal.SIGCONT)
    err = p.wait(lambda l: "error" in l, timeout=30, what="overflow error")
    assert err["error"] == "文件监测事件队列溢出，部分变化未能处理 (inotify queue overflow)", err
    # The stream goes on after an overflow.
    open(f"{w}/after", "w").close()
    p.wait(lambda l: l.get("kind") == "create" and l["paths"] == [f"{w}/after"], timeout=10,
           what="create after the overflow")
    rc, took = p.close()
    assert rc == 0 and took < 4, (rc, took)
    shutil.rmtree(T)


def test_shutdown_while_the_handler_sleeps():
    T = temp_root()
    w = f"{T}/w"
    os.makedirs(w)
    p = Probe("--handler-delay-ms", "3000", w)
    p.wait_ready()
    assert threads_of(p.proc.pid) == 2  # the main thread and the stream's reader
    open(f"{w}/a", "w").close()
    time.sleep(0.3)  # the handler is now asleep
    rc, took = p.close()
    assert rc == 0 and took < 4, (rc, took)
    shutil.rmtree(T)


if __name__ == "__main__":
    run_all([test_overflow_is_reported, test_shutdown_while_the_handler_sleeps])
