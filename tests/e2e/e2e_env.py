"""Common set-up of the end-to-end tests: a private HOME and XDG folders, no session bus,
and commands run under a fresh Xvfb each (xvfb.py)."""
import json
import os
import shlex
import shutil
import signal
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("QUORVEX_SOURCE_DIR", os.path.dirname(os.path.dirname(HERE)))
BUILD = os.environ.get("QUORVEX_BUILD_DIR", os.path.join(SOURCE, "build"))
PY = "/usr/bin/python3"
W = f"{PY} {shlex.quote(os.path.join(HERE, 'wd.py'))}"
XW = f"{PY} {shlex.quote(os.path.join(HERE, 'xwin.py'))}"
DRAG = f"{PY} {shlex.quote(os.path.join(HERE, 'drag_source.py'))}"
XVFB = [PY, os.path.join(HERE, "xvfb.py")]
# WebDriver drives the test executable (the product refuses automation); PRODUCT is the
# shipped executable, for runs that need no driver.
QUORVEX = os.path.join(BUILD, "quorvex-automation")
PRODUCT = os.path.join(BUILD, "quorvex")
FIXTURE = os.path.join(BUILD, "quorvex-fixture")


def wait_output(command, test, seconds=60):
    """Shell that runs `command` into "$o" until the shell test `test` passes (or `seconds` of
    the clock pass), then prints its last output: a check reads what the loaded machine did
    when it got to it, not after a fixed pause."""
    return (f"end=$(($(date +%s) + {seconds})); while :; do o=$({command}); {test} && break; "
            '[ "$(date +%s)" -ge "$end" ] && break; sleep 0.2; done; echo "$o"')


def wait_mapped(test, seconds=60):
    """Shell that waits until the titles of the mapped windows, the JSON list in "$m", pass the
    shell test `test` (or `seconds` pass), then prints that list."""
    return wait_output(f"{XW} mapped", f'm="$o"; {test}', seconds)


def shown(title, seconds=60):
    """Shell that waits until a window titled `title` is mapped, then prints the list."""
    return wait_mapped(f"echo \"$m\" | grep -qF {shlex.quote(title)}", seconds)


def gone(title, seconds=60):
    """Shell that waits until no window titled `title` is mapped, then prints the list."""
    return wait_mapped(f"! echo \"$m\" | grep -qF {shlex.quote(title)}", seconds)


def product_pids(home):
    """Shell that prints the pids of the quorvex processes started with HOME=`home` (other
    tests may run their own)."""
    home = shlex.quote("HOME=" + home)
    return (f'for p in $(pgrep -x quorvex); do tr "\\0" "\\n" </proc/$p/environ 2>/dev/null'
            f' | grep -qx {home} && echo $p; done')


def products_of(home):
    """Pids of the executables of this build (their names begin "quorvex") running with
    HOME=`home`."""
    want = b"HOME=" + os.fsencode(home)
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/comm", "rb") as f:
                if not f.read().startswith(b"quorvex"):
                    continue
            with open(f"/proc/{entry}/environ", "rb") as f:
                if want in f.read().split(b"\0"):
                    pids.append(int(entry))
        except OSError:
            continue  # gone, or not ours to read
    return pids


def until(cond, seconds=60):
    """Page script that waits until the JavaScript expression holds (or `seconds` pass): what a
    check reads next has arrived, however slowly the loaded machine got there."""
    # Bounded by the clock, not by a count of pauses: a loaded page's timers fire late, and
    # a count would outlast the driver's own limit and lose what the check would show.
    return (f"for (const end=Date.now()+{seconds * 1000};!({cond})&&Date.now()<end;) "
            "await new Promise(r=>setTimeout(r,100)); ")


# Page script that records every text the status line shows into window.notices: a notice
# that shows only briefly (an earlier notice's timer may clear it) is still seen by a later
# step. `noticed(text)` is the expression for "it was shown".
RECORD_NOTICES = ('window.notices=window.notices||[]; '
                  'const note=()=>{const t=document.querySelector("[role=status]")?.textContent??""; '
                  'if (t&&window.notices[window.notices.length-1]!==t) window.notices.push(t)}; '
                  'note(); new MutationObserver(note).observe(document.body,'
                  '{subtree:true,childList:true,characterData:true}); ')


def noticed(text):
    return f"window.notices.some(t=>t.includes({json.dumps(text)}))"


# Xvfb arguments every run gets: no key repeat. A loaded machine may hold a key xdotool
# presses long enough to repeat, and a repeated shortcut acts twice.
SERVER_ARGS = ("-r",)


class Env:
    def __init__(self):
        self.t = tempfile.mkdtemp()
        os.mkdir(os.path.join(self.t, "run"), 0o700)
        env = dict(os.environ)
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        env.pop("GTK_THEME", None)
        env.update(HOME=self.t, XDG_RUNTIME_DIR=self.t + "/run", XDG_DATA_HOME=self.t + "/data",
                   XDG_CACHE_HOME=self.t + "/cache", XDG_CONFIG_HOME=self.t + "/cfg")
        self.env = env

    def settle(self):
        """Waits until the executable of the last run has ended: it ends once its display has
        gone, on a loaded machine seconds later, and until then it would take the next run's
        start as a second launch and hand it over. One that stays 30 s is killed."""
        deadline = time.monotonic() + 30
        while pids := products_of(self.t):
            if time.monotonic() > deadline:
                for pid in pids:
                    try:
                        os.kill(pid, signal.SIGKILL)
                    except OSError:
                        pass
                return
            time.sleep(0.1)

    def x(self, script, timeout=180, screen="1920x1080x24", server_args=()):
        """Runs the shell script under a fresh Xvfb with that screen and further server
        arguments ("-wr" for a white root); answers (status, stdout)."""
        self.settle()
        server = " ".join(["-screen 0 " + screen, *SERVER_ARGS, *server_args])
        p = subprocess.run([*XVFB, server, "sh", "-c", script],
                           env=self.env, cwd=BUILD, capture_output=True, timeout=timeout)
        # Kept so that a failing driver run can say why.
        self.last_stderr = p.stderr.decode("utf-8", "replace")
        return p.returncode, p.stdout.decode("utf-8", "replace")

    def wd(self, *steps, binary=QUORVEX, timeout=240, screen="1920x1080x24", server_args=()):
        """Runs wd.py with the steps; answers its JSON result."""
        args = " ".join(shlex.quote(s) for s in steps)
        rc, out = self.x(f"{W} --binary {shlex.quote(binary)} {args}", timeout=timeout, screen=screen,
                         server_args=server_args)
        lines = [l for l in out.splitlines() if l.startswith("{")]
        if rc != 0 or not lines:
            why = getattr(self, "last_stderr", "")[-3000:]
            raise AssertionError(f"wd.py failed ({rc}): {out}\n{why}")
        return json.loads(lines[-1])

    def cleanup(self):
        self.settle()
        # The web process may still be writing its caches for a moment after the app ended.
        for _ in range(10):
            try:
                shutil.rmtree(self.t)
                return
            except FileNotFoundError:
                return
            except OSError:
                time.sleep(0.3)
        shutil.rmtree(self.t, ignore_errors=True)


def queue_images(folder):
    """Makes the workspace checks' two images in the folder: photo.jpg 64×48 and tiny.png 8×8."""
    photo, tiny = os.path.join(folder, "photo.jpg"), os.path.join(folder, "tiny.png")
    subprocess.run(["/usr/bin/convert", "-size", "64x48", "gradient:red-blue", photo], check=True)
    subprocess.run(["/usr/bin/convert", "-size", "8x8", "xc:#33aa77", tiny], check=True)
    return photo, tiny
