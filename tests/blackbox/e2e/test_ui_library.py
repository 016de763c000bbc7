# ctest-labels: e2e
# The library in the real main window: a photo dropped into the workspace and run through
# "apply to all" becomes a library record; the library tab shows its card, "save file"
# downloads exactly the stored bytes, and the bulk removal of every record empties the
# library while the downloaded file stays. The screenshot stays beside the test's output.
import json
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
from e2e_env import DRAG, Env, queue_images  # noqa: E402

PLUGINS = json.dumps([{"id": "gallery", "enabled": True, "kind": "builtin", "nameZh": "图库", "nameEn": "Library"}])
ENABLE = (f"main:localStorage.setItem('quorvex.workspacePlugins.v2', {json.dumps(PLUGINS)}); "
          "setTimeout(() => location.reload(), 50); return 1")
EMPTY = ('main:for (let i=0;i<100&&!document.body.innerText.includes("队列还是空的");i++) '
         'await new Promise(r=>setTimeout(r,100)); await new Promise(r=>setTimeout(r,2000)); '
         'return !!document.querySelector("[data-tab-id=gallery]")')
APPLIED = ('main:const st=()=>document.querySelector("[role=status]")?.textContent??""; '
           'for (let i=0;i<300&&!st().includes("全部图片已处理完成");i++) await new Promise(r=>setTimeout(r,100)); '
           'return st().includes("全部图片已处理完成")')
CARD = ('main:const cards=()=>document.querySelectorAll(".library-card"); '
        'for (let i=0;i<100&&cards().length<1;i++) await new Promise(r=>setTimeout(r,100)); '
        'const img=document.querySelector(".library-card img"); '
        'for (let i=0;i<50&&!(img&&img.complete&&img.naturalWidth>0);i++) await new Promise(r=>setTimeout(r,100)); '
        'const t=document.body.innerText; const name=document.querySelector(".library-name")?.textContent??""; '
        'return [cards().length, t.includes("1 张结果图"), /^photo-quorvex\\.\\w+$/.test(name), /[−+]\\d+%/.test(t), '
        't.includes("64 × 48"), img?.naturalWidth>0]')
STORED = ('main:const db=await new Promise((ok,no)=>{const o=indexedDB.open("quorvex-gallery",1);o.onsuccess=()=>ok(o.result);o.onerror=no}); '
          'const all=await new Promise(ok=>{const q=db.transaction("images").objectStore("images").getAll();q.onsuccess=()=>ok(q.result)}); '
          'db.close(); return all.length===1 ? [all[0].name, Array.from(new Uint8Array(await all[0].blob.arrayBuffer()))] : all.length')
REMOVED = ('main:const t=()=>document.body.innerText; '
           'for (let i=0;i<50&&!t().includes("图库还是空的");i++) await new Promise(r=>setTimeout(r,100)); '
           'return [t().includes("已移除 1 条图库记录，本地文件不受影响"), t().includes("图库还是空的"), '
           'document.querySelectorAll(".library-card").length]')


class LibraryScreenReal(unittest.TestCase):
    def setUp(self):
        self.e = Env()
        self.addCleanup(self.e.cleanup)
        self.shots = tempfile.mkdtemp(prefix="quorvex-library-")

    def test_result_reaches_the_library_downloads_and_is_removed(self):
        t = os.path.realpath(self.e.t)
        photo, _tiny = queue_images(t)
        shot = os.path.join(self.shots, "library.png")
        r = self.e.wd(
            "--js", ENABLE,
            "--js", EMPTY,
            "--run", f"{DRAG} file://{photo} --to 'Quorvex Lumaro'; echo drag $?",
            "--click", 'main://button[contains(normalize-space(),"按此参数应用到全部")]',
            "--js", APPLIED,
            "--click", 'main:[data-tab-id="gallery"]',
            "--js", CARD,
            "--shot", f"main:{shot}",
            "--js", STORED,
            "--click", 'main://button[contains(normalize-space(),"保存文件")]',
            "--run", f"sleep 2; ls {t}/Downloads",
            "--click", 'main://option[normalize-space()="删除全部记录"]',
            "--click", 'main://button[normalize-space()="批量移除"]',
            "--js", REMOVED,
            "--run", f"ls {t}/Downloads")
        print(f"screenshot: {shot}")
        v = r["values"]
        self.assertEqual(v[:4], [1, True, "drag 0", None], r)
        self.assertEqual(v[4:7], [True, None, [1, True, True, True, True, True]], r)
        name, data = v[8]
        self.assertIn(name, v[10].split())
        with open(os.path.join(t, "Downloads", name), "rb") as f:
            self.assertEqual(f.read(), bytes(data))
        self.assertEqual(v[13], [True, True, 0], r)
        self.assertIn(name, v[14].split())


if __name__ == "__main__":
    unittest.main()
