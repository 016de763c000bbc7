# ctest-labels: e2e
# The library in the real main window: a photo dropped into the workspace and run through
# "apply to all" becomes a library record; the library tab shows its card, "save file"
# downloads exactly the stored bytes, and the bulk removal of every record empties the
# library while the downloaded file stays. A file the folder watcher writes becomes a record
# the same way, and removing that record leaves the file in place. The screenshots stay
# beside the test's output.
import json
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
from e2e_env import DRAG, RECORD_NOTICES, Env, noticed, queue_images, until  # noqa: E402

PLUGINS = json.dumps([{"id": "gallery", "enabled": True, "kind": "builtin", "nameZh": "图库", "nameEn": "Library"}])
ENABLE = (f"main:localStorage.setItem('quorvex.workspacePlugins.v2', {json.dumps(PLUGINS)}); "
          "setTimeout(() => location.reload(), 50); return 1")
# Polls on the reloaded page (a step whose page unloads runs again on the next one) for the
# empty queue and the library's tab, then lets the page settle before the drop.
EMPTY = ('main:const ready=()=>document.body.innerText.includes("队列还是空的")&&!!document.querySelector("[data-tab-id=gallery]"); '
         'for (let i=0;i<900&&!ready();i++) await new Promise(r=>setTimeout(r,100)); '
         'await new Promise(r=>setTimeout(r,2000)); ' + RECORD_NOTICES +
         'return !!document.querySelector("[data-tab-id=gallery]")')
# The dropped photo is in the queue, so the button applies to it (before, it is disabled
# and a click does nothing).
APPLY = '[...document.querySelectorAll("button")].find(b=>b.textContent.includes("按此参数应用到全部"))'
QUEUED = ("main:" + until(f'document.querySelector("[data-queue-row]")&&{APPLY}&&!{APPLY}.disabled') +
          f'return [document.querySelectorAll("[data-queue-row]").length, {APPLY}.disabled]')
APPLIED = "main:" + until(noticed("全部图片已处理完成"), 90) + "return " + noticed("全部图片已处理完成")
CARD = ('main:const cards=()=>document.querySelectorAll(".library-card"); '
        'for (let i=0;i<900&&cards().length<1;i++) await new Promise(r=>setTimeout(r,100)); '
        'const img=document.querySelector(".library-card img"); '
        'for (let i=0;i<300&&!(img&&img.complete&&img.naturalWidth>0);i++) await new Promise(r=>setTimeout(r,100)); '
        'const t=document.body.innerText; const name=document.querySelector(".library-name")?.textContent??""; '
        'return [cards().length, t.includes("1 张结果图"), /^photo-quorvex\\.\\w+$/.test(name), /[−+]\\d+%/.test(t), '
        't.includes("64 × 48"), img?.naturalWidth>0]')
STORED = ('main:const db=await new Promise((ok,no)=>{const o=indexedDB.open("quorvex-gallery");o.onsuccess=()=>ok(o.result);o.onerror=no}); '
          'const all=await new Promise(ok=>{const q=db.transaction("images").objectStore("images").getAll();q.onsuccess=()=>ok(q.result)}); '
          'db.close(); return all.length===1 ? [all[0].name, Array.from(new Uint8Array(await all[0].blob.arrayBuffer()))] : all.length')
# The removal's notice may already be gone when the empty library shows: an earlier notice's
# timer (the batch's, a few quick steps before) clears whatever the status line holds then.
REMOVED = ('main:const t=()=>document.body.innerText; '
           'for (let i=0;i<900&&!t().includes("图库还是空的");i++) await new Promise(r=>setTimeout(r,100)); '
           'return [' + noticed("已移除 1 条图库记录，本地文件不受影响") + ', t().includes("图库还是空的"), '
           'document.querySelectorAll(".library-card").length]')


def wait_download(pattern):
    """Shell that waits until the one file matching `pattern` is not empty and its size
    holds for a moment."""
    return ("p=; for i in $(seq 300); do n=$(stat -c %s " + pattern + " 2>/dev/null | head -1); "
            '[ -n "$n" ] && [ "$n" != 0 ] && [ "$n" = "$p" ] && break; p=$n; sleep 0.2; done')


class LibraryScreenReal(unittest.TestCase):
    def setUp(self):
        self.e = Env()
        self.addCleanup(self.e.cleanup)
        self.shots = tempfile.mkdtemp(prefix="quorvex-library-")

    def test_result_reaches_the_library_downloads_and_is_removed(self):
        t = os.path.realpath(self.e.t)
        # Every wait polls with room for a loaded machine; a step may take longer than the
        # driver's default limit.
        self.e.env["QUORVEX_WD_STEP_LIMIT"] = "120"
        photo, _tiny = queue_images(t)
        shot = os.path.join(self.shots, "library.png")
        r = self.e.wd(
            "--js", ENABLE,
            "--js", EMPTY,
            "--run", f"{DRAG} file://{photo} --to 'Quorvex Lumaro'; echo drag $?",
            "--js", QUEUED,
            "--click", 'main://button[contains(normalize-space(),"按此参数应用到全部")]',
            "--js", APPLIED,
            "--click", 'main:[data-tab-id="gallery"]',
            "--js", CARD,
            "--shot", f"main:{shot}",
            "--js", STORED,
            "--click", 'main://button[contains(normalize-space(),"保存文件")]',
            # The download's file is reserved empty first, then written: wait for its bytes.
            "--run", f"{wait_download(t + '/Downloads/photo-quorvex.*')}; ls {t}/Downloads",
            "--click", 'main://option[normalize-space()="删除全部记录"]',
            "--click", 'main://button[normalize-space()="批量移除"]',
            "--js", REMOVED,
            "--run", f"ls {t}/Downloads",
            timeout=420)
        print(f"screenshot: {shot}")
        v = r["values"]
        self.assertEqual(v[:5], [1, True, "drag 0", [1, False], None], r)
        self.assertEqual(v[5:8], [True, None, [1, True, True, True, True, True]], r)
        name, data = v[9]
        self.assertIn(name, v[11].split())
        with open(os.path.join(t, "Downloads", name), "rb") as f:
            self.assertEqual(f.read(), bytes(data))
        self.assertEqual(v[14], [True, True, 0], r)
        self.assertIn(name, v[15].split())

    def test_watcher_output_reaches_the_library_and_the_file_stays(self):
        t = os.path.realpath(self.e.t)
        watched = os.path.join(t, "w")
        os.mkdir(watched)
        subprocess.run(["/usr/bin/convert", "-size", "128x96", "plasma:", f"{t}/src.png"], check=True)
        output = os.path.join(watched, "a-quorvex.webp")
        shot = os.path.join(self.shots, "library-watcher.png")
        plugins_key = json.dumps("quorvex.workspacePlugins.v2")
        settings = json.dumps({"watchFolders": [watched], "preset": {"mode": "manual", "quality": 70, "format": "webp"}})
        # The page writes its own plugin list right after the first render: seed over it, and
        # check after a while that both entries are still ours.
        seed = (f"localStorage.setItem({plugins_key}, {json.dumps(PLUGINS)}), "
                f"localStorage.setItem('quorvex.desktop.tarvo-settings.v1', {json.dumps(settings)}), true")
        r = self.e.wd(
            "--js", f"main:for (let i=0;i<200;i++) {{ if (localStorage.getItem({plugins_key})) return ({seed}); "
                    "await new Promise(r=>setTimeout(r,100)) } return 'timed out'",
            "--js", "main:await new Promise(r=>setTimeout(r,1500)); "
                    f"return [JSON.parse(localStorage.getItem({plugins_key}))[0].id, "
                    "JSON.parse(localStorage.getItem('quorvex.desktop.tarvo-settings.v1')).watchFolders]")
        self.assertEqual(r["values"], [True, ["gallery", [watched]]], r)

        # Every wait below polls for what it waits for, with room for a loaded machine: the
        # card is what the user sees, and it comes after the file (the page reads it back).
        # A step may take longer than the driver's default limit.
        self.e.env["QUORVEX_WD_STEP_LIMIT"] = "120"
        wait_file = f"for i in $(seq 300); do [ -s {output} ] && break; sleep 0.2; done; ls {watched}"
        r = self.e.wd(
            "--js", "main:for (let i=0;i<300;i++) { if ((await quorVex.getWatcherState()).active) return true; "
                    "await new Promise(r=>setTimeout(r,200)) } return false",
            "--run", f"cp {t}/src.png {watched}/a.png; {wait_file}",
            "--js", "main:await quorVex.showGalleryWindow(); " + RECORD_NOTICES +
                    'const cards=()=>document.querySelectorAll(".library-card"); '
                    "for (let i=0;i<600&&cards().length<1;i++) await new Promise(r=>setTimeout(r,100)); "
                    'const img=document.querySelector(".library-card img"); '
                    "for (let i=0;i<200&&!(img&&img.complete&&img.naturalWidth>0);i++) await new Promise(r=>setTimeout(r,100)); "
                    'const t=document.body.innerText; '
                    'return [cards().length, t.includes("1 张结果图"), '
                    'document.querySelector(".library-name")?.textContent ?? null, /[−+]\\d+%/.test(t), '
                    't.includes("128 × 96"), img?.naturalWidth>0]',
            "--shot", f"main:{shot}",
            "--js", STORED,
            "--click", 'main://button[contains(normalize-space(),"保存文件")]',
            "--run", f"for i in $(seq 150); do cmp -s {t}/Downloads/a-quorvex.webp {output} && break; sleep 0.2; done; "
                     f"cmp {t}/Downloads/a-quorvex.webp {output} && echo same",
            "--click", 'main://option[normalize-space()="删除全部记录"]',
            "--click", 'main://button[normalize-space()="批量移除"]',
            "--js", REMOVED,
            "--run", f"ls {watched}",
            timeout=420)
        print(f"screenshot: {shot}")
        v = r["values"]
        self.assertEqual(v[0], True, r)
        self.assertIn("a-quorvex.webp", v[1].split(), r)
        self.assertEqual(v[2], [1, True, "a-quorvex.webp", True, True, True], r)
        name, data = v[4]
        self.assertEqual(name, "a-quorvex.webp", r)
        with open(output, "rb") as f:
            self.assertEqual(f.read(), bytes(data))
        self.assertEqual(v[6].strip(), "same", r)
        self.assertEqual(v[9], [True, True, 0], r)
        self.assertIn("a-quorvex.webp", v[10].split(), r)


if __name__ == "__main__":
    unittest.main()
