"""Steps that give the main window a user plugin and open it, as a user would: the plugin
list seeded in the page's storage, the page reloaded, the plugin's tab waited for and
clicked."""
import json

PLUGINS_KEY = "quorvex.workspacePlugins.v2"
BUILTINS = [{"id": i, "nameZh": i, "nameEn": i, "kind": "builtin", "enabled": False}
            for i in ("watcher", "rename", "convert", "resize", "gallery")]
# Page script that collects the plugin messages the main window passes on into
# window.pluginMessages.
LISTEN = ('window.pluginMessages = []; '
          'addEventListener("quorvex:plugin-message", e => pluginMessages.push(e.detail));')


def seed_steps(plugin, then_js=""):
    """The wd.py steps up to the plugin's tab showing; `then_js` runs in the reloaded page
    once it does."""
    # The seeded page is marked, so the next step waits on the reloaded one.
    seed = (f'main:localStorage.setItem("{PLUGINS_KEY}", {json.dumps(json.dumps(BUILTINS + [plugin]))}); '
            'window.seededPage = true; setTimeout(() => location.reload(), 50); return 1')
    tab = f"document.querySelector('[data-tab-id=\"{plugin['id']}\"]')"
    ready = ("main:for (let i = 0; i < 600 && (window.seededPage || !" + tab + "); i++) "
             "await new Promise(r => setTimeout(r, 100)); " + then_js + "return 1")
    return ["--js", seed, "--js", ready]


def click_step(plugin):
    return ["--click", f'main:[data-tab-id="{plugin["id"]}"]']
