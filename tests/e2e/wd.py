#!/usr/bin/python3
"""A small W3C WebDriver client for the end-to-end tests.

  wd.py [--binary B | --target ADDR] STEP...
    --target ADDR    drive the windows of a running executable, started with
                     QUORVEX_AUTOMATION=1 and WEBKIT_INSPECTOR_SERVER=ADDR (127.0.0.1:PORT),
                     instead of starting one. The session ends with a web process the
                     executable ends; a later run starts a new one on the same windows.
    --js LABEL:BODY  run BODY as the body of an async function in the window whose
                     __QUORVEX_SHELL__.windowLabel is LABEL, with `s` bound to the shell
                     interface; its return value is collected
    --run CMD        run a shell command and collect its trimmed standard output
    --shot LABEL:FILE
                     take a screenshot of that window's page into FILE (PNG); collects
                     [width, height] read from the PNG header
    --click LABEL:SELECTOR
                     a trusted click on the element; SELECTOR is CSS, or XPath when it
                     begins with "/" or "("; "A >>> B" finds B inside the frame found by A.
                     The element is waited for; collects null, or {"error": text}
    --drag LABEL:SELECTOR DX
                     a trusted mouse drag: press on the element's centre, move DX pixels
                     to the side in eight steps, release; collects null, or {"error": text}
    --file LABEL:SELECTOR PATH
                     sends PATH to a file input (hidden ones too), which raises its input
                     and change events; collects null, or {"error": text}
    --alert LABEL:accept|dismiss
                     waits for the page's dialog (confirm, alert, prompt) and answers it
                     that way, with the key a user would press in the shell's own dialog
                     (Return or Escape); collects the dialog's text, or null when none opened within
                     the step limit. Start what opens the dialog from a timer in a --js
                     step: a dialog that opens while a step runs fails that step and is
                     dismissed.

A LABEL ending in "*" names the first window whose label begins with the text before the
"*" (crop windows carry a time-based id: "crop-*"), in every step that takes a label.

Steps run in the order given. A --js step whose page unloads before it answers (a reload
the step before asked for) runs again on the page that replaces it.

Prints one JSON line {"values": [...], "windows": [{"label", "url"}...], "mapped": [...]}.
"""
import base64
import contextlib
import fcntl
import json
import os
import shlex
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xwin  # noqa: E402

# Seconds a click or a file step waits for its element; a benchmark that waits on long work
# raises it.
STEP_LIMIT = int(os.environ.get("QUORVEX_WD_STEP_LIMIT", "30"))
# Seconds a script or a command step may take, the driver may take to start,
# and a step may wait for its window: their own waits end as soon as what they wait for is
# there, so a loaded machine gets a long limit at no cost to an idle one.
WAIT_LIMIT = max(STEP_LIMIT, 120)
# Seconds the window may take to start and connect to the driver: a 2-core machine running
# the checks side by side has taken over a minute.
START_LIMIT = WAIT_LIMIT
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"
XWIN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "xwin.py")


class WebDriverError(RuntimeError):
    """A failed WebDriver call; `message` is the driver's own text."""

    def __init__(self, text, message):
        super().__init__(text)
        self.message = message


def locator(selector):
    selector = selector.strip()
    if selector.startswith(("/", "(")):
        return {"using": "xpath", "value": selector}
    return {"using": "css selector", "value": selector}


def answer_dialog(key):
    """Presses `key` in the one dialog the app shows, then waits until it has closed."""
    deadline = time.monotonic() + STEP_LIMIT
    while True:
        shown = json.loads(subprocess.run([sys.executable, XWIN, "dialogs"], capture_output=True,
                                          text=True, check=True).stdout)
        if shown:
            break
        if time.monotonic() > deadline:
            raise RuntimeError("the page's dialog never showed")
        time.sleep(0.1)
    window = str(shown[0][0])
    subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True, timeout=STEP_LIMIT)
    subprocess.run(["xdotool", "key", key], check=True, timeout=STEP_LIMIT)
    while json.loads(subprocess.run([sys.executable, XWIN, "dialogs"], capture_output=True,
                                    text=True, check=True).stdout):
        if time.monotonic() > deadline:
            raise RuntimeError("the page's dialog did not close")
        time.sleep(0.1)


def png_size(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        raise RuntimeError("the screenshot is not a PNG")
    return [int.from_bytes(data[16:20], "big"), int.from_bytes(data[20:24], "big")]


# Ports are found free and bound a moment later, seconds later on a loaded machine: two
# tests starting at once could be handed one port and reach each other's driver or window.
# Whatever picks a port for a driver or a window holds this lock until the port is bound
# (a shell script: `flock` on the same file).
START_LOCK = os.path.join(tempfile.gettempdir(), "quorvex-webdriver-start.lock")


@contextlib.contextmanager
def start_lock():
    with open(START_LOCK, "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        yield


class Driver:
    def __init__(self, binary, target=None):
        with start_lock():
            self.start_driver(target)
            # The driver picks the port of the window it starts; a running one has its own.
            if target is None:
                self.start_session(binary)
        if target is not None:
            self.start_session(binary)

    def start_driver(self, target):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            self.port = s.getsockname()[1]
        env = dict(os.environ, QUORVEX_AUTOMATION="1")
        command = ["WebKitWebDriver", f"--port={self.port}"] + ([f"--target={target}"] if target else [])
        self.proc = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.base = f"http://127.0.0.1:{self.port}"
        deadline = time.monotonic() + WAIT_LIMIT
        while True:
            try:
                self.request("GET", "/status")
                break
            except (urllib.error.URLError, ConnectionError):
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.1)

    def start_session(self, binary):
        binary = os.path.abspath(binary)
        log = os.environ.get("QUORVEX_WD_LOG")
        if log:
            # The driver drops the window's output; a failing test shows it from this log
            # (a page that crashed, a read that timed out say so there).
            wrapper = log + ".window"
            with open(wrapper, "w") as f:
                f.write(f"#!/bin/sh\nexec {shlex.quote(binary)} \"$@\" 2>>{shlex.quote(log)}\n")
            os.chmod(wrapper, 0o755)
            binary = wrapper
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": []}}}}
        try:
            # A window that never connects (the product refuses automation) costs this much.
            self.session = self.request("POST", "/session", caps, timeout=START_LIMIT)["sessionId"]
        except Exception:
            self.stop_driver()
            raise
        self.call("POST", "/timeouts", {"script": WAIT_LIMIT * 1000})
        # label -> window handle, as last seen; lets a step reach a window without running
        # a script in it (a script would dismiss an open dialog).
        self.known = {}
        self.current = None

    def request(self, method, path, body=None, timeout=WAIT_LIMIT + 5):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return json.loads(r.read() or b"{}").get("value")
        except urllib.error.HTTPError as e:
            text = e.read().decode("utf-8", "replace")
            try:
                value = json.loads(text).get("value") or {}
                message = f"{value.get('error', '')}: {value.get('message', '')}".strip(": ")
            except (ValueError, AttributeError):
                message = text
            raise WebDriverError(f"{method} {path}: {e.code} {text}", message or text) from None

    def call(self, method, path, body=None):
        return self.request(method, f"/session/{self.session}{path}", body)

    def labels(self):
        """(handle, label, url) of every window."""
        out = []
        for h in self.call("GET", "/window/handles"):
            try:
                self.select(h)
            except WebDriverError:
                continue  # closed since the list was taken
            try:
                label = self.call("POST", "/execute/sync", {
                    "script": "return window.__QUORVEX_SHELL__ ? window.__QUORVEX_SHELL__.windowLabel : null",
                    "args": []})
                url = self.call("GET", "/url")
            except WebDriverError:
                # A page in the middle of a reload has no label yet; the caller asks again.
                label, url = None, ""
            out.append((h, label, url))
        return out

    def select(self, handle):
        self.call("POST", "/window", {"handle": handle})
        self.current = handle

    def switch_to(self, label):
        deadline = time.monotonic() + WAIT_LIMIT
        prefix = label[:-1] if label.endswith("*") else None
        while True:
            for h, lab, _ in self.labels():
                if lab == label or (prefix is not None and lab is not None and lab.startswith(prefix)):
                    self.select(h)
                    self.known[label] = h
                    return
            if time.monotonic() > deadline:
                raise RuntimeError(f"no window labelled {label}")
            time.sleep(0.2)

    def run_js(self, label, body):
        self.switch_to(label)
        script = ("const done = arguments[arguments.length - 1];"
                  "const s = window.__QUORVEX_SHELL__;"
                  "(async () => {\n" + body + "\n})().then("
                  "v => done({ok: v === undefined ? null : v}),"
                  "e => done({jsError: String(e && e.stack || e)}));")
        for attempt in range(3):
            try:
                r = self.call("POST", "/execute/async", {"script": script, "args": []})
                break
            except WebDriverError as e:
                # The page went away under the step (a reload the previous step asked for):
                # the step runs again on the page that replaces it.
                if "unload" not in e.message or attempt == 2:
                    raise
                time.sleep(0.2)
                self.switch_to(label)
        if isinstance(r, dict) and "jsError" in r:
            return {"jsError": r["jsError"]}
        return r.get("ok") if isinstance(r, dict) else r

    def find(self, selector, deadline):
        """The element of `selector` in the current frame, waiting for it until `deadline`."""
        while True:
            try:
                return self.call("POST", "/element", locator(selector))[ELEMENT]
            except WebDriverError as e:
                if "no such element" not in e.message or time.monotonic() > deadline:
                    raise
            time.sleep(0.1)

    def element(self, label, selector):
        """Switches to the window and into every frame the selector names before its last
        part; answers the last part's element."""
        self.switch_to(label)
        deadline = time.monotonic() + STEP_LIMIT
        parts = selector.split(">>>")
        for frame in parts[:-1]:
            self.call("POST", "/frame", {"id": {ELEMENT: self.find(frame, deadline)}})
        return self.find(parts[-1], deadline)

    def on_element(self, label, selector, act):
        try:
            act(self.element(label, selector))
            return None
        except WebDriverError as e:
            return {"error": e.message}
        finally:
            try:
                self.call("POST", "/frame", {"id": None})
            except WebDriverError:
                pass

    def click(self, label, selector):
        return self.on_element(label, selector, lambda el: self.call("POST", f"/element/{el}/click", {}))

    def drag(self, label, selector, dx):
        steps = [{"type": "pointerMove", "duration": 0, "origin": {ELEMENT: None}, "x": 0, "y": 0},
                 {"type": "pointerDown", "button": 0}]
        steps += [{"type": "pointerMove", "duration": 40, "origin": "pointer", "x": round(dx / 8), "y": 0}] * 8
        steps.append({"type": "pointerUp", "button": 0})

        def act(el):
            steps[0]["origin"] = {ELEMENT: el}
            self.call("POST", "/actions", {"actions": [{
                "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": steps}]})
            self.call("DELETE", "/actions")
        return self.on_element(label, selector, act)

    def send_file(self, label, selector, path):
        path = os.path.abspath(path)
        return self.on_element(label, selector, lambda el: self.call(
            "POST", f"/element/{el}/value", {"text": path, "value": list(path)}))

    def alert(self, label, action):
        if action not in ("accept", "dismiss"):
            raise RuntimeError(f"--alert takes accept or dismiss, not {action!r}")
        handle = self.known.get(label)
        if handle is None:
            # A window no step has reached yet; finding it runs scripts, which only
            # disturbs a dialog that is already open.
            self.switch_to(label)
        elif handle != self.current:
            # Switching windows waits while the target shows a dialog: only when needed.
            self.select(handle)
        deadline = time.monotonic() + STEP_LIMIT
        while True:
            try:
                text = self.call("GET", "/alert/text")
                break
            except WebDriverError as e:
                if "no such alert" not in e.message:
                    raise
                if time.monotonic() > deadline:
                    return None
            time.sleep(0.1)
        # The shell answers the page with a dialog of its own, which the driver's own answer
        # does not reach: it is answered on the screen.
        answer_dialog("Return" if action == "accept" else "Escape")
        return text

    def shot(self, label, file):
        self.switch_to(label)
        # The snapshot shows the last painted frame: let the page paint its latest changes
        # (a hidden window paints no frames, so it is not waited for long).
        self.call("POST", "/execute/async", {"script": (
            "const done = arguments[0]; setTimeout(done, 500);"
            "requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 50)))"), "args": []})
        data = base64.b64decode(self.call("GET", "/screenshot"))
        with open(file, "wb") as f:
            f.write(data)
        return png_size(data)

    def close(self):
        try:
            self.request("DELETE", f"/session/{self.session}", timeout=15)
        except Exception:
            pass
        self.stop_driver()

    def stop_driver(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()


def main(argv):
    binary = "build/quorvex-automation"
    target = None
    steps = []
    i = 1
    while i < len(argv):
        a = argv[i]
        if a == "--binary" and i + 1 < len(argv):
            binary = argv[i + 1]
            i += 2
        elif a == "--target" and i + 1 < len(argv):
            target = argv[i + 1]
            i += 2
        elif a in ("--js", "--run", "--shot", "--click", "--alert") and i + 1 < len(argv):
            steps.append((a, argv[i + 1]))
            i += 2
        elif a in ("--file", "--drag") and i + 2 < len(argv):
            steps.append((a, (argv[i + 1], argv[i + 2])))
            i += 3
        else:
            print(__doc__, file=sys.stderr)
            return 2
    d = Driver(binary, target)
    failing = None
    try:
        values = []
        for n, (kind, arg) in enumerate(steps):
            # A failing step is named on stderr, which a failing test shows.
            failing = f"wd.py: step {n + 1} of {len(steps)} failed: {kind} {str(arg)[:100]}"
            if kind == "--run":
                p = subprocess.run(arg, shell=True, capture_output=True, timeout=WAIT_LIMIT)
                values.append(p.stdout.decode("utf-8", "replace").strip())
            elif kind == "--file":
                label, _, selector = arg[0].partition(":")
                values.append(d.send_file(label, selector, arg[1]))
            elif kind == "--drag":
                label, _, selector = arg[0].partition(":")
                values.append(d.drag(label, selector, float(arg[1])))
            else:
                label, _, rest = arg.partition(":")
                step = {"--js": d.run_js, "--shot": d.shot, "--click": d.click, "--alert": d.alert}[kind]
                values.append(step(label, rest))
            failing = None
        try:
            windows = sorted(({"label": lab, "url": url} for _, lab, url in d.labels()),
                             key=lambda w: w["label"] or "")
        except WebDriverError as e:
            # A running executable's session ends with the web process it ended.
            if target is None or "invalid session id" not in e.message:
                raise
            windows = None
        mapped = xwin.mapped(xwin.display.Display())
    finally:
        if failing:
            print(failing, file=sys.stderr)
        d.close()
    print(json.dumps({"values": values, "windows": windows, "mapped": mapped}, ensure_ascii=False))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
