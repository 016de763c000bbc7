#!/usr/bin/python3
"""Runs a command under a fresh Xvfb that picks its own display number.

  xvfb.py "SERVER ARGS" COMMAND...

The server takes the first free number itself (-displayfd), so runs started side by side never
land on one display, as they can when each guesses a free number first. The server ends with
the command, or with this process if it is killed. It never resets: a server resets when its
last client leaves, and a client that connects meanwhile (the application starting while a
check polls the windows) is refused. Exits with the command's status."""
import ctypes
import os
import shlex
import signal
import subprocess
import sys
import tempfile

PR_SET_PDEATHSIG = 1


def die_with_parent():
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def start_server(args):
    """Answers (process, display) once the server accepts clients, or (None, its stderr)."""
    r, w = os.pipe()
    log = tempfile.TemporaryFile()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-nolisten", "tcp", "-noreset", *args], pass_fds=(w,),
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=log,
                              preexec_fn=die_with_parent)
    os.close(w)
    number = b""
    with os.fdopen(r, "rb") as pipe:
        while not number.endswith(b"\n"):
            chunk = pipe.read(1)
            if not chunk:
                break
            number += chunk
    if not number.strip().isdigit():
        server.wait()
        log.seek(0)
        return None, log.read().decode("utf-8", "replace")
    return server, ":" + number.decode().strip()


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    server, display = start_server(shlex.split(sys.argv[1]))
    if server is None:
        sys.stderr.write(f"xvfb.py: Xvfb did not start\n{display}")
        sys.exit(1)
    env = dict(os.environ, DISPLAY=display)
    # Xvfb has no GPU: WebKit's GPU painting threads would run on Mesa's software GL, which
    # now and then crashes in them and takes the page (and its driver session) down.
    env.setdefault("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1")
    env.pop("XAUTHORITY", None)
    child = subprocess.Popen(sys.argv[2:], env=env, preexec_fn=die_with_parent)

    def stop(sig, _frame):
        child.send_signal(sig)
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    status = child.wait()
    server.terminate()
    try:
        server.wait(timeout=10)
    except subprocess.TimeoutExpired:
        server.kill()
        server.wait()
    sys.exit(status if status >= 0 else 128 - status)


if __name__ == "__main__":
    main()
