"""Drives build/quorvex-dispatch: the real core on the headless fake platform.

    from harness import Harness, build_dir

    with Harness() as h:                        # temp HOME and XDG_* folders
        h.call("get_system_memory")             # returns the id (1, 2, ...)
        h.send({"fake": "tray", "ready": True}) # any control line (dict or raw text)
        answer = h.answer(1)                    # {"id":1,"ok":...} | {"id":1,"err":"..."}
        state = h.dump()                        # sends {"dump":"state"}, returns .state
    h.events    # [{"event": name, "payload": value}, ...] in output order
    h.channels  # [{"channel": c, "index": i, "message": value}, ...]
    h.lines     # every output line, parsed, in order
    h.arrivals  # time.monotonic() at which each of h.lines was read, same order
    t = h.send(line)                            # answers time.monotonic() of the send
    h.wait_for(lambda: len(h.events) > 2, timeout=10, what="events")  # reads output meanwhile
    h.pump(2.0)                                 # reads output for two seconds
    h.returncode, h.stderr (after the with block or h.finish())

Options: Harness(settings={...}, exe_path=path, as_nobody=True, env={...}, home=path,
timeout=60, extra_args=[...], cwd=path) (extra_args: more command-line options, such as
["--startup", "--", "quorvex", "--minimized"]). run(lines) sends everything, closes input and returns the parsed lines.
Standard library only; run with /usr/bin/python3.
"""

import json
import os
import queue
import re
import shutil
import subprocess
import tempfile
import threading
import time

NOBODY = 65534


def build_dir():
    return os.environ.get("QUORVEX_BUILD_DIR") or os.path.join(source_dir(), "build")


def source_dir():
    return os.environ.get("QUORVEX_SOURCE_DIR") or os.path.dirname(
        os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def sanitized():
    """True in a build tree configured with the address and undefined-behaviour sanitizers."""
    try:
        with open(os.path.join(build_dir(), "CMakeCache.txt"), encoding="utf-8") as f:
            return any(line.strip() == "QUORVEX_SANITIZE:BOOL=ON" for line in f)
    except OSError:
        return False


def dispatch_binary():
    return os.path.join(build_dir(), "quorvex-dispatch")


def peak_rss_kb(pid):
    """The process's peak resident memory so far (VmHWM), in kB."""
    with open("/proc/%d/status" % pid) as f:
        return int(re.search(r"VmHWM:\s+(\d+) kB", f.read()).group(1))


def poll_until(get, ready, what, timeout, poll=0.05, describe=None):
    """Calls get() until ready(value) holds and returns that value; fails after `timeout` s."""
    deadline = time.monotonic() + timeout
    while True:
        value = get()
        if ready(value):
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for %s%s" % (what, ": %s" % describe(value) if describe else ""))
        time.sleep(poll)


class HarnessError(AssertionError):
    pass


class Harness:
    def __init__(self, settings=None, exe_path=None, as_nobody=False, env=None, home=None,
                 timeout=60, extra_args=None, cwd=None):
        self.timeout = timeout
        self.tmp = tempfile.mkdtemp(prefix="quorvex-bb-")
        os.chmod(self.tmp, 0o755)
        self.home = home or os.path.join(self.tmp, "home")
        os.makedirs(self.home, exist_ok=True)
        environment = {k: v for k, v in os.environ.items()
                       if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        environment["HOME"] = self.home
        for var, sub in (("XDG_CONFIG_HOME", ".config"), ("XDG_DATA_HOME", ".local/share"),
                         ("XDG_CACHE_HOME", ".cache"), ("XDG_STATE_HOME", ".local/state")):
            path = os.path.join(self.home, sub)
            os.makedirs(path, exist_ok=True)
            environment[var] = path
        environment["XDG_RUNTIME_DIR"] = os.path.join(self.tmp, "runtime")
        os.makedirs(environment["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
        if env:
            for k, v in env.items():
                if v is None:
                    environment.pop(k, None)
                else:
                    environment[k] = v

        binary = dispatch_binary()
        argv = []
        if as_nobody:
            bindir = os.path.join(self.tmp, "bin")
            os.makedirs(bindir)
            os.chmod(bindir, 0o755)
            binary = shutil.copy(binary, bindir)
            os.chmod(binary, 0o755)
            for root, dirs, files in os.walk(self.home):
                os.chown(root, NOBODY, NOBODY)
            os.chown(environment["XDG_RUNTIME_DIR"], NOBODY, NOBODY)
            argv = ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups"]
        argv.append(binary)
        if settings is not None:
            path = os.path.join(self.tmp, "settings.json")
            with open(path, "w", encoding="utf-8") as f:
                json.dump(settings, f)
            os.chmod(path, 0o644)
            argv += ["--settings", path]
        if exe_path is not None:
            argv += ["--exe-path", str(exe_path)]
        argv += list(extra_args or [])

        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=environment, cwd=cwd)
        self.lines = []
        self.arrivals = []
        self.events = []
        self.channels = []
        self.dumps = []
        self.answers = {}
        self.returncode = None
        self.stderr = ""
        self._next_id = 1
        self._queue = queue.Queue()
        self._stderr_chunks = []
        threading.Thread(target=self._read_stdout, daemon=True).start()
        threading.Thread(target=self._read_stderr, daemon=True).start()

    # ---- input ------------------------------------------------------------------------------

    def send(self, line):
        text = line if isinstance(line, str) else json.dumps(line, ensure_ascii=False)
        self.proc.stdin.write(text.encode("utf-8") + b"\n")
        self.proc.stdin.flush()
        return time.monotonic()

    def arrival(self, line):
        """time.monotonic() at which the first output line equal to `line` was read."""
        return self.arrivals[self.lines.index(line)]

    def call(self, name, args=None, window=None, id=None, raw_args=None):
        """Sends a call; raw_args (text) is spliced in unchanged. Returns the id."""
        if id is None:
            id = self._next_id
            self._next_id += 1
        parts = ['"id":' + json.dumps(id), '"call":' + json.dumps(name, ensure_ascii=False)]
        if raw_args is not None:
            parts.append('"args":' + raw_args)
        elif args is not None:
            parts.append('"args":' + json.dumps(args, ensure_ascii=False))
        if window is not None:
            parts.append('"window":' + json.dumps(window))
        self.send("{" + ",".join(parts) + "}")
        return id

    # ---- output -----------------------------------------------------------------------------

    def answer(self, id, timeout=None):
        """The answer line of call `id`, waiting for it."""
        self._wait(lambda: id in self.answers, timeout, "no answer for id %r" % (id,))
        return self.answers[id]

    def ok(self, id, timeout=None):
        a = self.answer(id, timeout)
        if "ok" not in a:
            raise HarnessError("call %r failed: %r" % (id, a))
        return a["ok"]

    def err(self, id, timeout=None):
        a = self.answer(id, timeout)
        if "err" not in a:
            raise HarnessError("call %r did not fail: %r" % (id, a))
        return a["err"]

    def wait_for(self, ready, timeout=None, what="condition"):
        """Reads output until ready() holds (it looks at .lines, .events ...)."""
        self._wait(ready, timeout, "timed out waiting for " + what)

    def pump(self, seconds):
        """Reads output for `seconds`, for checks that something does not happen."""
        self._drain(seconds)

    def dump(self, timeout=None):
        """Sends {"dump":"state"} and returns the dumped state object."""
        count = len(self.dumps)
        self.send({"dump": "state"})
        self._wait(lambda: len(self.dumps) > count, timeout, "no state dump")
        return self.dumps[count]

    def finish(self, timeout=None):
        """Closes the input and waits for the harness to exit; returns its status."""
        if self.returncode is None:
            try:
                self.proc.stdin.close()
            except BrokenPipeError:
                pass
            try:
                self.returncode = self.proc.wait(timeout or self.timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
                raise HarnessError("harness did not exit in time")
            self._drain(1.0)
            deadline = time.time() + 5
            while self._stderr_open and time.time() < deadline:
                time.sleep(0.01)
            self.stderr = b"".join(self._stderr_chunks).decode("utf-8", "replace")
        return self.returncode

    def run(self, lines):
        for line in lines:
            self.send(line)
        self.finish()
        return self.lines

    def close(self):
        try:
            self.finish()
        finally:
            for stream in (self.proc.stdout, self.proc.stderr):
                try:
                    stream.close()
                except OSError:
                    pass
            shutil.rmtree(self.tmp, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if exc[0] is not None and self.returncode is None:
            self.proc.kill()
        self.close()
        return False

    # ---- internals --------------------------------------------------------------------------

    _stderr_open = True

    def _read_stdout(self):
        for raw in self.proc.stdout:
            self._queue.put((time.monotonic(), raw))
        self._queue.put(None)

    def _read_stderr(self):
        for chunk in iter(lambda: self.proc.stderr.read(4096), b""):
            self._stderr_chunks.append(chunk)
        self._stderr_open = False

    def _take(self, item):
        at, raw = item
        line = json.loads(raw.decode("utf-8"))
        self.lines.append(line)
        self.arrivals.append(at)
        if "id" in line:
            key = line["id"]
            if key in self.answers:
                raise HarnessError("second answer for id %r: %r" % (key, line))
            self.answers[key] = line
        elif "event" in line:
            self.events.append(line)
        elif "channel" in line:
            self.channels.append(line)
        elif "state" in line:
            self.dumps.append(line["state"])

    def _drain(self, wait):
        deadline = time.time() + wait
        while True:
            try:
                raw = self._queue.get(timeout=max(0.0, deadline - time.time()))
            except queue.Empty:
                return
            if raw is None:
                return
            self._take(raw)

    def _wait(self, ready, timeout, what):
        deadline = time.time() + (timeout or self.timeout)
        while not ready():
            left = deadline - time.time()
            if left <= 0:
                raise HarnessError(what)
            try:
                raw = self._queue.get(timeout=left)
            except queue.Empty:
                raise HarnessError(what)
            if raw is None:
                self._queue.put(None)
                raise HarnessError(what + " (harness ended)")
            self._take(raw)
