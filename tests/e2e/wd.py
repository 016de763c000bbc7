#!/usr/bin/python3
"""A small W3C WebDriver client for the end-to-end tests.

  wd.py [--binary B] STEP...
    --js LABEL:BODY  run BODY as the body of an async function in the window whose
                     __QUORVEX_SHELL__.windowLabel is LABEL, with `s` bound to the shell
                     interface; its return value is collected
    --run CMD        run a shell command and collect its trimmed standard output

Prints one JSON line {"values": [...], "windows": [{"label", "url"}...], "mapped": [...]}.
"""
import json
import os
import socket
import subprocess
import sys
import time
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xwin  # noqa: E402

STEP_LIMIT = 30


class Driver:
    def __init__(self, binary):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            self.port = s.getsockname()[1]
        env = dict(os.environ, QUORVEX_AUTOMATION="1")
        self.proc = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"], env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.base = f"http://127.0.0.1:{self.port}"
        deadline = time.monotonic() + 10
        while True:
            try:
                self.request("GET", "/status")
                break
            except (urllib.error.URLError, ConnectionError):
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.1)
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": os.path.abspath(binary), "args": []}}}}
        try:
            self.session = self.request("POST", "/session", caps)["sessionId"]
        except Exception:
            self.stop_driver()
            raise
        self.call("POST", "/timeouts", {"script": STEP_LIMIT * 1000})

    def request(self, method, path, body=None, timeout=STEP_LIMIT + 5):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return json.loads(r.read() or b"{}").get("value")
        except urllib.error.HTTPError as e:
            text = e.read().decode("utf-8", "replace")
            raise RuntimeError(f"{method} {path}: {e.code} {text}") from None

    def call(self, method, path, body=None):
        return self.request(method, f"/session/{self.session}{path}", body)

    def labels(self):
        """(handle, label, url) of every window."""
        out = []
        for h in self.call("GET", "/window/handles"):
            self.call("POST", "/window", {"handle": h})
            label = self.call("POST", "/execute/sync", {
                "script": "return window.__QUORVEX_SHELL__ ? window.__QUORVEX_SHELL__.windowLabel : null",
                "args": []})
            out.append((h, label, self.call("GET", "/url")))
        return out

    def switch_to(self, label):
        deadline = time.monotonic() + STEP_LIMIT
        while True:
            for h, lab, _ in self.labels():
                if lab == label:
                    self.call("POST", "/window", {"handle": h})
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
        r = self.call("POST", "/execute/async", {"script": script, "args": []})
        if isinstance(r, dict) and "jsError" in r:
            return {"jsError": r["jsError"]}
        return r.get("ok") if isinstance(r, dict) else r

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
    steps = []
    i = 1
    while i < len(argv):
        a = argv[i]
        if a == "--binary" and i + 1 < len(argv):
            binary = argv[i + 1]
            i += 2
        elif a in ("--js", "--run") and i + 1 < len(argv):
            steps.append((a, argv[i + 1]))
            i += 2
        else:
            print(__doc__, file=sys.stderr)
            return 2
    d = Driver(binary)
    try:
        values = []
        for kind, arg in steps:
            if kind == "--run":
                p = subprocess.run(arg, shell=True, capture_output=True, timeout=STEP_LIMIT)
                values.append(p.stdout.decode("utf-8", "replace").strip())
            else:
                label, _, body = arg.partition(":")
                values.append(d.run_js(label, body))
        windows = sorted(({"label": lab, "url": url} for _, lab, url in d.labels()),
                         key=lambda w: w["label"] or "")
        mapped = xwin.mapped(xwin.display.Display())
    finally:
        d.close()
    print(json.dumps({"values": values, "windows": windows, "mapped": mapped}, ensure_ascii=False))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
