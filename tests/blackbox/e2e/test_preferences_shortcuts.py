# ctest-labels: e2e
# The preferences window for real: a shortcut recorded in its shortcuts section is
# registered with the core, and pressing it under Xvfb toggles the floating window; the
# hosting and about sections as the user sees them.
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
from e2e_env import BUILD, gone, shown  # noqa: E402
from tray_env import TrayEnv  # noqa: E402

SHOTS = os.path.join(BUILD, "test-out")
FLOATING = "Quorvex Results"
SETTINGS_KEY = "quorvex.desktop.tarvo-settings.v1"


def row_control(title, control):
    return (f'//div[contains(@class,"preferences-row")][.//*[contains(@class,"preferences-row-title")]'
            f'[normalize-space()="{title}"]]//{control}')


RECORDER = row_control("打开 / 关闭悬浮窗", 'button[contains(@class,"preferences-shortcut")]')


def nav(label):
    return f'//button[contains(@class,"preferences-nav-entry")][normalize-space()="{label}"]'


# Waits (up to 60 s) for the condition, then answers the value.
def until(condition, value):
    return (f"for (let i = 0; i < 1200 && !({condition}); i++) await new Promise(r => setTimeout(r, 50)); "
            f"return {value}")


# The main page registers the stored bindings once it has started; the page's come after.
# The pause is for that registration to go first, not for something a check then reads.
MAIN_STARTED = ('main:for (let i = 0; i < 600 && !document.querySelector(".workspace"); i++) '
                'await new Promise(r => setTimeout(r, 50)); await new Promise(r => setTimeout(r, 500)); ')

RECORDER_JS = 'document.evaluate(%s, document, null, 9, null).singleNodeValue' % json.dumps(RECORDER)


class PreferencesShortcuts(unittest.TestCase):
    def setUp(self):
        self.e = TrayEnv()
        self.addCleanup(self.e.cleanup)
        os.makedirs(SHOTS, exist_ok=True)

    def test_a_recorded_shortcut_toggles_the_floating_window(self):
        shortcuts = os.path.join(SHOTS, "d11-preferences-shortcuts.png")
        hosting = os.path.join(SHOTS, "d11-preferences-hosting.png")
        about = os.path.join(SHOTS, "d11-preferences-about.png")
        plugins = os.path.join(SHOTS, "d11-preferences-plugins.png")
        r = self.e.wd(
            "--js", MAIN_STARTED + 'await window.quorVex.showPreferencesWindow("shortcuts"); return null',
            "--js", "preferences:" + until(RECORDER_JS, f"[{RECORDER_JS}.textContent, "
                                           'document.querySelector("[aria-current=page]").textContent]'),
            "--click", f"preferences:{RECORDER}",
            # The recorder shows and stores the new binding; the page then registers it with
            # the core, whose answer to a later call means the registration is done.
            "--js", "preferences:const before = " + RECORDER_JS + ".textContent; "
                    f"const stored = () => JSON.parse(localStorage.getItem({json.dumps(SETTINGS_KEY)}))?.shortcutToggleDropzone; "
                    "const was = stored(); "
                    'window.dispatchEvent(new KeyboardEvent("keydown", {code: "KeyK", key: "K", altKey: true, '
                    "shiftKey: true, bubbles: true, cancelable: true})); "
                    f"for (let i = 0; i < 1200 && !({RECORDER_JS}.textContent !== before && stored() !== was); i++) "
                    "await new Promise(r => setTimeout(r, 50)); "
                    "for (let i = 0; i < 2; i++) await new Promise(r => requestAnimationFrame(() => r())); "
                    'await s.invoke("get_floating_collapsed", {}); '
                    f"return [before, {RECORDER_JS}.textContent, "
                    f"JSON.parse(localStorage.getItem({json.dumps(SETTINGS_KEY)})).shortcutToggleDropzone]",
            "--shot", f"preferences:{shortcuts}",
            "--run", "xdotool key alt+shift+k; " + shown(FLOATING),
            "--run", "xdotool key alt+shift+k; " + gone(FLOATING),
            "--click", "preferences:" + nav("图床上传"),
            "--js", "preferences:" + until('document.querySelector("input[type=password]")',
                                           '[...document.querySelectorAll(".preferences-row-title")].map(e => e.textContent)'),
            "--shot", f"preferences:{hosting}",
            "--click", "preferences:" + nav("更新与关于"),
            "--js", "preferences:" + until('!/^(|正在检查…)$/.test(document.querySelector("[aria-live]").textContent)',
                                           '[document.querySelector(".preferences-about-version").textContent, '
                                           'document.querySelector("[aria-live]").textContent]'),
            "--shot", f"preferences:{about}",
            "--click", "preferences:" + nav("插件"),
            "--click", "preferences:" + row_control("网页工具", 'button[normalize-space()="添加"]'),
            "--js", "preferences:" + until('document.querySelector(".preferences-block-note").textContent.includes("网页插件")',
                                           '[document.querySelector(".preferences-block-note").textContent, '
                                           '[...document.querySelectorAll(".preferences-plugin-title")].map(e => e.value), '
                                           'JSON.parse(localStorage.getItem("quorvex.workspacePlugins.v2")).map(p => p.url ?? p.id)]'),
            "--shot", f"preferences:{plugins}",
        )
        v = r["values"]
        self.assertEqual(v[1], ["Ctrl + Alt + D", "键盘快捷键"])
        self.assertIsNone(v[2])
        self.assertEqual(v[3], ["请按快捷键…", "Alt + Shift + K", "Alt+Shift+K"])
        self.assertIn(FLOATING, json.loads(v[5]))
        self.assertNotIn(FLOATING, json.loads(v[6]))
        self.assertEqual(v[8], ["服务类型", "Endpoint", "用户名", "密码 / Secret", "远端目录", "公开访问地址"])
        version, status = v[11]
        self.assertEqual(version, "Quorvex v2.2.4")
        # The release service of the build's configuration is not reachable from the test.
        self.assertTrue(status.startswith("检查更新失败："), status)
        self.assertEqual(v[15], ["网页插件已添加到工作台", ["example.com"],
                                 ["watcher", "rename", "convert", "resize", "gallery", "https://example.com/tool"]])
        for shot in (v[4], v[9], v[12], v[16]):
            self.assertGreater(shot[0], 400)


if __name__ == "__main__":
    unittest.main()
