# ctest-labels: e2e
# ctest-timeout: 900
# The shell's guard against the windows' pages in the real windows. A plugin page runs in a
# web view and process of its own: one that spins for ever, one that spins 8.5 s and yields
# 20 ms in a loop (it answers now and then, never promptly), and one that holds ever more
# memory (past the limit, lowered for the test) each end only their own process. All the
# while the workspace answers within 1 s, its queue keeps its rows, and the plugin's place
# says the page was closed. The main window's own page busy for longer than a plugin page
# may be, is left alone. A preferences page that spins for longer than the long limit is
# reloaded, saying why. A confirmation the interface asks for holds the page's thread as
# long as the user takes to answer: the guard leaves that page alone. A main page that
# spins for ever is reloaded with its queue's rows in order (a pasted one too), the selected
# one and its result, its settings and the view that was open; a file removed meanwhile is
# named.
# WebKit ends a driver's session with any web process of its windows,
# so the executable runs on its own and each phase drives it in a session of its own.
import json
import os
import shlex
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
from e2e_env import BUILD, DRAG, QUORVEX, W, Env, queue_images, until, wait_output  # noqa: E402
from plugin_seed import LISTEN, click_step, seed_steps  # noqa: E402
from wd import START_LOCK  # noqa: E402

SHOTS = os.path.join(BUILD, "test-out")
NOTICE = ".page-recovery-notice"
FREE_PORT = "/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind((\"127.0.0.1\", 0)); print(s.getsockname()[1])'"
ENDED = "Quorvex: the page of window %s stopped responding; its web process is ended and the page reloaded"
CLOSED = "Quorvex: the plugin page of window main %s; its web process was ended"


def hostile(id_, name, script):
    """A plugin page that says it is ready, then starts `script` half a second later."""
    return {"id": id_, "kind": "html", "enabled": True, "nameZh": name, "nameEn": name,
            "source": '<p>hostile</p><script>QuorvexPlugin.post("ready", {}); setTimeout(function () { '
                      + script + ' }, 500);</script>'}


SPINNER = hostile("custom-spin", "空转插件", "for (;;) {}")
YIELDER = hostile("custom-yield", "时停插件", "(function spin() { var t = Date.now(); while (Date.now() - t < 8500) {} "
                                           "setTimeout(spin, 20); })();")
# 20 MB more every 100 ms, 1 GB at most.
HOG = hostile("custom-hog", "占内存插件", "var held = []; setInterval(function () { if (held.length < 50) "
                                        "held.push(new Uint8Array(20 << 20).fill(7)); }, 100);")
SNAPSHOT = "quorvex.queueSnapshot.v1"
ROWS = 'document.querySelectorAll("[data-queue-row]").length'
# From the plugin's first message until its place shows the closing text (or 120 s pass):
# the worst delay of a 100 ms timer of the workspace's page, the time it took, that text and
# the plugin view's part of the page.
WATCH = ('main:' + until("window.pluginMessages && pluginMessages.length > 0") +
         'const start = performance.now(); let worst = 0; '
         'while (!document.querySelector(".plugin-closed") && performance.now() - start < 120000) { '
         'const t = performance.now(); await new Promise(r => setTimeout(r, 100)); '
         'worst = Math.max(worst, performance.now() - t - 100); } '
         'return [Math.round(worst), Math.round(performance.now() - start), '
         'document.querySelector(".plugin-closed")?.textContent, !!document.querySelector(".plugin-frame"), '
         'document.querySelectorAll("iframe").length]')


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

    def hostile_page_steps(self, plugin):
        """Seeds the plugin, queues two images, opens the plugin's tab as a user would, watches
        the workspace until the plugin's place says it was closed, and counts the queue's rows
        back on the workspace."""
        photo, tiny = queue_images(self.e.t)
        uris = " ".join(shlex.quote("file://" + p) for p in (photo, tiny))
        return seed_steps(plugin, LISTEN) + [
            "--run", f"{DRAG} {uris} --to 'Quorvex Lumaro'; echo drag $?",
            "--js", "main:" + until(f"{ROWS} === 2") + f"return {ROWS}",
            *click_step(plugin),
            "--js", WATCH,
            "--shot", f"main:{os.path.join(SHOTS, 'web-guard-' + plugin['id'] + '.png')}",
            "--js", "main:return [1 + 1, document.title]",
            "--click", 'main:[data-tab-id="workspace"]',
            "--js", "main:" + until(f"{ROWS} === 2", 10) + f"return [{ROWS}, location.href]"]

    def test_hostile_plugin_pages_end_only_their_own_process(self):
        cases = [(SPINNER, "stopped responding", ""), (YIELDER, "stopped responding", ""),
                 (HOG, "grew past its memory limit", "QUORVEX_WEB_MEMORY_LIMIT_MB=400")]
        for plugin, why, env in cases:
            with self.subTest(plugin["id"]):
                first, = self.phases(self.hostile_page_steps(plugin), env=env)
                worst, took, closed, shown, frames = first["values"][5]
                print(f"{plugin['id']}: closed after {took} ms, worst workspace delay {worst} ms", file=sys.stderr)
                self.assertEqual([closed, shown, frames], ["插件页面无响应，已关闭", False, 0], first)
                self.assertLess(worst, 1000, first)
                self.assertEqual(first["values"][7], [2, "Quorvex Lumaro"], first)
                # The workspace's page was never reloaded: the same queue, the same address.
                self.assertEqual(first["values"][-1], [2, "quorvex://localhost/index.html"], first)
                self.assertIn(CLOSED % why, self.app_log)
                self.assertNotIn(ENDED % "main", self.app_log)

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

    def test_a_reloaded_main_page_keeps_its_queue_settings_and_open_view(self):
        photo, tiny = queue_images(self.e.t)
        pasted, gone = os.path.join(self.e.t, "pasted.png"), os.path.join(self.e.t, "gone.png")
        for path in (pasted, gone):
            subprocess.run(["/usr/bin/convert", "-size", "20x10", "xc:#aa3377", path], check=True)
        pid, out = os.path.join(self.e.t, "xclip.pid"), os.path.join(self.e.t, "xclip.out")
        names = 'Array.from(document.querySelectorAll("[data-queue-row]"), r => r.dataset.name)'
        current = 'document.querySelector("[data-queue-row].is-current")?.dataset.name'
        kept = f'JSON.parse(sessionStorage.getItem("{SNAPSHOT}") ?? "{{}}").rows?.filter(r => r.path).length'
        status = 'document.querySelector("[role=status]")'
        thumbs = 'Array.from(document.querySelectorAll(".queue-row-thumb"), i => i.complete && i.naturalWidth > 0)'
        drag = lambda *paths: ["--run", f"{DRAG} {' '.join(shlex.quote('file://' + p) for p in paths)} "
                                        "--to 'Quorvex Lumaro'; echo drag $?"]
        rows = lambda n: ["--js", "main:" + until(f"{ROWS} === {n}") + f"return {names}"]
        # The pasted image comes from the X clipboard through the queue's paste button.
        paste = ["--run", f"xclip -quiet -selection clipboard -t image/png -i {shlex.quote(pasted)} >{out} 2>&1 & "
                          f"echo $! >{pid}; for i in $(seq 300); do [ -s {out} ] && break; sleep 0.1; done; echo clip",
                 "--click", "main:.queue-footer .queue-button", *rows(2), "--run", f"kill $(cat {pid}); echo killed"]
        before = ["--js", "main:" + until('document.querySelector(".workspace")') + "return 1",
                  *drag(photo), *rows(1), *paste, *drag(tiny, gone), *rows(4),
                  "--click", 'main:#settings-format option[value="image/png"]',
                  "--click", 'main:[data-queue-row][data-name="tiny.png"]',
                  # The snapshot has a file for every row (the pasted one's copy kept by the core).
                  "--js", "main:" + until(f"{kept} === 4") +
                          f'return [{names}, {current}, document.querySelector("#settings-format").value]',
                  "--click", 'main:[data-tab-id="banner"]',
                  "--js", "main:" + until('document.querySelector(".shell-view")') +
                          'return document.querySelector(".shell-view").dataset.view',
                  "--js", 'main:setTimeout(() => { for (;;) {} }, 200); return Math.round(performance.timeOrigin)',
                  # Removed while the page hangs: the one row that cannot come back.
                  "--run", f"rm {shlex.quote(gone)}; echo removed",
                  "--run", self.logged(ENDED % "main", 180)]
        after = ["--js", "main:" + until(f'{status}?.textContent.includes("恢复")', 100) +
                         f'return [Math.round(performance.timeOrigin), {status}.textContent, {status}.dataset.tone, '
                         'document.querySelector(".shell-view")?.dataset.view, location.search]',
                 "--shot", f"main:{os.path.join(SHOTS, 'web-guard-restored-view.png')}",
                 "--click", 'main:[data-tab-id="workspace"]',
                 "--js", "main:" + until(f'{ROWS} === 3 && document.querySelector("[data-queue-row][data-status=done]")') +
                         f'return [{names}, {current}, document.querySelector("#settings-format").value]',
                 "--js", "main:" + until(f"{thumbs}.every(Boolean)", 30) + f"return {thumbs}",
                 "--shot", f"main:{os.path.join(SHOTS, 'web-guard-restored-queue.png')}"]
        first, second = self.phases(before, after)
        queued, selected, fmt = first["values"][-6]
        self.assertEqual([queued[0], queued[2:], selected, fmt], ["photo.jpg", ["tiny.png", "gone.png"], "tiny.png", "image/png"], first)
        self.assertRegex(queued[1], r"^clipboard-\d+\.png$", first)
        self.assertEqual(first["values"][-4], "banner", first)
        started, notice, tone, view, search = second["values"][0]
        self.assertGreater(started, first["values"][-3], second)
        self.assertEqual([view, search], ["banner", ""], second)
        self.assertIn("已恢复 3 张图片，1 张无法恢复：gone.png", notice, second)
        self.assertEqual(tone, "warning", second)
        # The same rows but the removed one, in order, the same one selected (its result
        # made again), the same settings.
        self.assertEqual(second["values"][3], [queued[:3], "tiny.png", "image/png"], second)
        self.assertEqual(second["values"][4], [True, True, True], second)

    def test_a_page_waiting_for_the_users_answer_to_a_dialog_is_left_alone(self):
        ask = ('main:' + until('document.querySelector(".workspace")') +
               'window.asked = Math.round(performance.timeOrigin); '
               'setTimeout(() => { window.answer = confirm("Replace?") }, 100); return 1')
        # Longer than the guard takes to end a page of ours that does not answer (a ping, the
        # long limit, a tick): a pause for what must not happen.
        first, = self.phases(["--js", ask, "--run", "sleep 80", "--alert", "main:accept",
                              "--js", "main:return [window.asked === Math.round(performance.timeOrigin), window.answer]"])
        self.assertEqual(first["values"][-2:], ["Replace?", [True, True]], first)
        self.assertNotIn("stopped responding", self.app_log)


if __name__ == "__main__":
    unittest.main()
