# ctest-labels: e2e
# The shell's guard against the windows' pages in the real windows. A plugin page that
# spins for ever holds the main window's web process: the guard ends it within 20 s and
# reloads the window on the workspace, with no plugin view open, saying why; the workspace
# answers scripts again. The main window's own page busy for longer than that, with no
# plugin view open, is left alone. A preferences page that spins for longer than the long
# limit of a window with no plugin view is reloaded the same way, in words that name no
# plugin. A plugin page that holds ever more memory takes its web process past
# the limit (lowered for the test): WebKit ends it and the window comes back the same way.
# A confirmation the interface asks for holds the page's thread as long as the user takes
# to answer: the guard leaves that page alone.
# WebKit ends a driver's session with any web process of its windows,
# so the executable runs on its own and each phase drives it in a session of its own.
import json
import os
import shlex
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
from e2e_env import BUILD, QUORVEX, W, Env, until, wait_output  # noqa: E402
from plugin_seed import LISTEN, click_step, seed_steps  # noqa: E402
from wd import START_LOCK  # noqa: E402

SHOTS = os.path.join(BUILD, "test-out")
# Spins for ever once the main window asks it to (so that the check knows when it began).
SPINNER = {"id": "custom-spin", "kind": "html", "enabled": True, "nameZh": "空转插件", "nameEn": "Spinning plugin",
           "source": '<p>spinning</p><script>QuorvexPlugin.post("ready", {}); addEventListener("message", '
                     'function (e) { if (e.data === "spin") setTimeout(function () { for (;;) {} }, 300); });</script>'}
# Waits for the plugin's first message, asks its frame to spin and answers when it asked.
SPIN = ('main:' + until("window.pluginMessages && pluginMessages.length > 0") +
        'const asked = Date.now(); document.querySelector("iframe").contentWindow.postMessage("spin", "*"); '
        'return asked')
NOTICE = ".page-recovery-notice"
FREE_PORT = "/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind((\"127.0.0.1\", 0)); print(s.getsockname()[1])'"
ENDED = "Quorvex: the page of window %s stopped responding; its web process is ended and the page reloaded"


class TheGuard(unittest.TestCase):
    def setUp(self):
        self.e = Env()
        self.addCleanup(self.e.cleanup)
        os.makedirs(SHOTS, exist_ok=True)
        self.log = os.path.join(self.e.t, "app.log")

    def phases(self, *phases, env=""):
        """Starts the executable with an inspector server for the driver, runs wd.py on it
        once per phase (a list of steps), and answers each run's JSON result."""
        runs = "; ".join(f"{W} --target 127.0.0.1:$port " + " ".join(shlex.quote(s) for s in steps)
                         for steps in phases)
        listening = "/usr/bin/python3 -c 'import socket, sys; socket.create_connection((\"127.0.0.1\", int(sys.argv[1])), 1)'"
        # The port is picked and bound under the drivers' start lock (fd 9, which the
        # executable does not keep).
        script = (f"exec 9>>{shlex.quote(START_LOCK)}; flock 9; port=$({FREE_PORT}); "
                  f"{env} QUORVEX_AUTOMATION=1 WEBKIT_INSPECTOR_SERVER=127.0.0.1:$port {shlex.quote(QUORVEX)} "
                  f"2> {shlex.quote(self.log)} 9>&- & app=$!; "
                  f"for i in $(seq 1200); do {listening} $port 2>/dev/null && break; sleep 0.1; done; exec 9>&-; "
                  f"{runs}; kill $app; wait $app")
        rc, out = self.e.x(script, timeout=420)
        results = [json.loads(l) for l in out.splitlines() if l.startswith("{")]
        with open(self.log, encoding="utf-8", errors="replace") as f:
            self.app_log = f.read()
        self.assertEqual(len(results), len(phases), f"{out}\n{self.e.last_stderr[-3000:]}\n{self.app_log[-3000:]}")
        return results

    def logged(self, line, seconds=60):
        """A step that waits until the executable has logged that line."""
        return wait_output(f"grep -cF {shlex.quote(line)} {shlex.quote(self.log)}", '[ "$o" -ge 1 ]', seconds)

    def plugin_steps(self, plugin, then):
        """Seeds the plugin, clicks its tab as a user would (the time noted), then `then`."""
        return seed_steps(plugin, LISTEN) + ["--run", "date +%s%3N"] + click_step(plugin) + then

    # Once the reloaded main page shows its notice: [its navigation start (ms since the
    # epoch), the address, the notice, the view shown, frames, the current tabs].
    AFTER = ('main:' + until(f'document.querySelector("{NOTICE}") && document.querySelector(".workspace")') +
             f'return [Math.round(performance.timeOrigin), location.href, '
             f'document.querySelector("{NOTICE}")?.textContent, document.querySelector("[data-view]")?.dataset.view, '
             'document.querySelectorAll("iframe").length, '
             '[...document.querySelectorAll("[data-tab-id].active, [data-tab-id][aria-selected=true]")]'
             '.map(t => t.dataset.tabId)]')

    def test_a_spinning_plugin_page_is_closed_and_the_workspace_comes_back(self):
        shot = os.path.join(SHOTS, "web-guard-main.png")
        first, second = self.phases(
            self.plugin_steps(SPINNER, ["--js", SPIN, "--run", self.logged(ENDED % "main"), "--run", "date +%s%3N"]),
            ["--js", self.AFTER, "--shot", f"main:{shot}", "--js", "main:return [1 + 1, document.title]"])
        spun, ended = first["values"][4], int(first["values"][6])
        started, href, notice, view, frames, current = second["values"][0]
        self.assertLess(ended - spun, 20000, first)
        self.assertGreater(started, spun, second)
        self.assertEqual(href, "quorvex://localhost/index.html", second)  # the mark is gone from the address
        self.assertEqual(notice, "插件页面无响应，已关闭", second)
        self.assertEqual([view, frames], ["workspace", 0], second)
        self.assertNotIn("custom-spin", current, second)
        self.assertEqual(second["values"][2], [2, "Quorvex Lumaro"], second)
        self.assertEqual(self.app_log.count(ENDED % "main"), 1, self.app_log)
        self.assertTrue(os.path.getsize(shot) > 0)

    def test_the_main_windows_own_page_busy_with_no_plugin_view_open_is_left_alone(self):
        # Longer than a plugin page may be silent, as a huge image's decoding can take.
        busy = ('main:' + until('document.querySelector(".workspace")') +
                'const t = Date.now(); while (Date.now() - t < 15000) {} return Math.round(performance.timeOrigin)')
        first, = self.phases(["--js", busy, "--js", "main:return [Math.round(performance.timeOrigin), 1 + 1]"])
        origin, (after, answer) = first["values"]
        self.assertEqual([after, answer], [origin, 2], first)  # the same page, still answering
        self.assertNotIn("stopped responding", self.app_log)

    def test_a_spinning_preferences_page_is_reloaded_without_naming_a_plugin(self):
        spin = ('preferences:' + until('document.querySelector(".preferences-content")') +
                'setTimeout(() => { for (;;) {} }, 200); return Math.round(performance.timeOrigin)')
        after = ('preferences:' + until(f'document.querySelector("{NOTICE}")') +
                 f'return [Math.round(performance.timeOrigin), document.querySelector("{NOTICE}").textContent, '
                 'location.search, quorVex.windowLabel]')
        shot = os.path.join(SHOTS, "web-guard-preferences.png")
        first, second = self.phases(
            ["--js", 'main:localStorage.setItem("quorvex.desktopPreferences.v1", JSON.stringify({language: "en"})); '
                     'await quorVex.showPreferencesWindow("general"); return 1',
             "--js", spin, "--run", self.logged(ENDED % "preferences", 150)],
            ["--js", after, "--shot", f"preferences:{shot}", "--js", "main:return location.href"])
        before = first["values"][1]
        started, notice, search, label = second["values"][0]
        self.assertGreater(started, before, second)
        self.assertEqual([notice, search, label], ["The page stopped responding and was reloaded",
                                                    "?window=preferences", "preferences"], second)
        # The main window's page was not touched.
        self.assertEqual(second["values"][2], "quorvex://localhost/index.html", second)
        self.assertNotIn(ENDED % "main", self.app_log)

    def test_a_plugin_page_past_the_memory_limit_is_closed(self):
        # 20 MB more every 100 ms, 1 GB at most.
        hog = dict(SPINNER, id="custom-hog", nameZh="占内存插件", nameEn="Memory plugin", source=(
            "<script>var held = []; setInterval(function () { if (held.length < 50) "
            "held.push(new Uint8Array(20 << 20).fill(7)); }, 100);</script>"))
        grew = "Quorvex: the page of window main grew past 400 MB; its web process was ended"
        first, second = self.phases(
            self.plugin_steps(hog, ["--run", self.logged(grew)]),
            ["--js", self.AFTER], env="QUORVEX_WEB_MEMORY_LIMIT_MB=400")
        started, href, notice, view, frames, current = second["values"][0]
        self.assertGreater(started, int(first["values"][2]), second)
        self.assertEqual([href, notice, view, frames], ["quorvex://localhost/index.html", "插件页面无响应，已关闭",
                                                        "workspace", 0], second)
        self.assertNotIn("custom-hog", current, second)
        self.assertNotIn("stopped responding", self.app_log)

    def test_a_page_waiting_for_the_users_answer_to_a_dialog_is_left_alone(self):
        ask = 'main:window.asked = Math.round(performance.timeOrigin); setTimeout(() => { window.answer = confirm("Replace?") }, 100); return 1'
        # With a plugin view open, so the short limit applies. Longer than the guard takes to
        # end a page that does not answer (a tick before the ping, the limit, a tick): a pause
        # for what must not happen.
        first, = self.phases(self.plugin_steps(SPINNER, [
            "--js", ask, "--run", "sleep 22", "--alert", "main:accept",
            "--js", "main:return [window.asked === Math.round(performance.timeOrigin), window.answer]"]))
        self.assertEqual(first["values"][-2:], ["Replace?", [True, True]], first)
        self.assertNotIn("stopped responding", self.app_log)


if __name__ == "__main__":
    unittest.main()
