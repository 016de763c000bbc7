"""The end-to-end set-up of the menu-bar item: every script runs on a private session bus
(dbus-run-session) under a fresh Xvfb, with the stand-in watcher logging to $T/w.log."""
import os
import shlex
import subprocess

from e2e_env import BUILD, HERE, PY, SERVER_ARGS, XVFB, Env

SNI = f"{PY} {shlex.quote(os.path.join(HERE, 'sni.py'))}"
GRAB = f"{PY} {shlex.quote(os.path.join(HERE, 'grab_key.py'))}"
WATCHER = f"{PY} {shlex.quote(os.path.join(HERE, 'fake_watcher.py'))}"
# Waits up to 60 s for the item to register with the watcher: a loaded machine starts slowly.
WAIT_REGISTERED = "for i in $(seq 600); do grep -q REGISTERED $T/w.log 2>/dev/null && break; sleep 0.1; done"


class TrayEnv(Env):
    def __init__(self, watcher_delay=None):
        super().__init__()
        self.env["T"] = self.t
        # No accessibility bus: its daemon would talk on standard output.
        self.env["NO_AT_BRIDGE"] = "1"
        self.watcher_delay = watcher_delay

    def x(self, script, timeout=180, screen="1920x1080x24", server_args=()):
        self.settle()
        delay = f"sleep {self.watcher_delay}; " if self.watcher_delay else ""
        inner = f"({delay}{WATCHER} > $T/w.log 2>&1) & sleep 0.5; {script}"
        server = " ".join(["-screen 0 " + screen, *SERVER_ARGS, *server_args])
        p = subprocess.run(["dbus-run-session", "--", *XVFB, server, "sh", "-c", inner],
                           env=self.env, cwd=BUILD, capture_output=True, timeout=timeout)
        # Kept so that a failing driver run can say why.
        self.last_stderr = p.stderr.decode("utf-8", "replace")
        return p.returncode, p.stdout.decode("utf-8", "replace")

    def read(self, name):
        path = os.path.join(self.t, name)
        if not os.path.exists(path):
            return ""
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
