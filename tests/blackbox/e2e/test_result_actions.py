# ctest-labels: e2e
# What the user does with a finished result in the real main window: export it beside the
# source (never over an earlier export), replace the source after the confirmation dialog,
# copy it, and upload it to a loopback WebDAV peer or be sent to the preferences without a
# target. Files on disk, the page's library database and the notices are what is checked.
import hashlib
import http.server
import json
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "peers"))
from e2e_env import DRAG, Env, until  # noqa: E402
from logproxy import LoopbackPeer  # noqa: E402

EMPTY = "main:" + until('document.body.innerText.includes("队列还是空的")') + "return 1"
# Generous limits: the machine may be loaded; each step ends as soon as the outcome shows.
# The import's notice is waited out too: its timer would clear the next notice early.
DONE = ('main:const rows=()=>[...document.querySelectorAll("[data-queue-row]")]; '
        + until('rows().length===1&&rows()[0].dataset.status==="done"')
        + until('!document.querySelector(".workspace-notice")') +
        'return rows().map(r=>r.dataset.status)')


def notice(text):
    """Collects [the notice's text, whether it is on top at its centre (nothing covers it)].
    Ends after two painted frames, so a screenshot next shows it: on a loaded machine the
    window's last frame may be seconds old."""
    return ('main:const el=()=>document.querySelector(".workspace-notice"); const st=()=>el()?.textContent??""; '
            + until(f"st().includes({json.dumps(text)})") +
            'const seen=st(); const n=el(); let top=false; '
            # The notice lets clicks through to what lies under it; hit-testing sees it only
            # while it takes them.
            'if (n) { const b=n.getBoundingClientRect(); n.style.pointerEvents="auto"; '
            'top=n.contains(document.elementFromPoint(b.x+b.width/2,b.y+b.height/2)); n.style.pointerEvents=""; } '
            'for (let i=0;i<2;i++) await new Promise(r=>requestAnimationFrame(()=>r())); return [seen, top]')


# The page's library, one summary per record; `until` is a condition on the list to wait for.
def records(until="true"):
    return ('main:const read=async()=>{const db=await new Promise((res,rej)=>{'
            'const o=indexedDB.open("quorvex-gallery");o.onsuccess=()=>res(o.result);o.onerror=()=>rej(o.error);});'
            'try{if(!db.objectStoreNames.contains("images"))return [];'
            'const all=await new Promise((res,rej)=>{const q=db.transaction("images").objectStore("images").getAll();'
            'q.onsuccess=()=>res(q.result);q.onerror=()=>rej(q.error);});'
            'const out=[];for(const r of all){const h=await crypto.subtle.digest("SHA-256",await r.blob.arrayBuffer());'
            'out.push({id:r.id,name:r.name,outputPath:r.outputPath??null,remoteUrl:r.remoteUrl??null,'
            'sha:[...new Uint8Array(h)].map(b=>b.toString(16).padStart(2,"0")).join("")});}return out;}'
            'finally{db.close();}};'
            f'let list=await read(); for(let i=0;i<600&&!({until});i++){{await new Promise(r=>setTimeout(r,100)); list=await read();}}'
            'return list')


# Starts the click from a timer: a dialog opening while a step runs would fail the step.
TIMER_EXPORT_ALL = ('main:setTimeout(()=>[...document.querySelectorAll("button")]'
                    '.find(b=>b.textContent.trim()==="导出全部").click(),0); return 1')
# SHA-256 of the result the preview shows (the item's result bytes).
RESULT_SHA = ('main:const src=document.querySelector(".preview-layer img").src; '
              'const h=await crypto.subtle.digest("SHA-256",await (await fetch(src)).arrayBuffer()); '
              'return [...new Uint8Array(h)].map(b=>b.toString(16).padStart(2,"0")).join("")')
EXPORT_ALL = 'main://button[normalize-space()="导出全部"]'
ASK = "确认覆盖源图片？该操作无法在 Quorvex 中撤销。"


def sha(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def photo(folder, name="photo.jpg", *extra):
    path = os.path.join(folder, name)
    subprocess.run(["/usr/bin/convert", "-size", "64x48", "gradient:red-blue", *extra, path], check=True)
    return path


class DavPeer(LoopbackPeer):
    """A WebDAV peer on loopback that takes every MKCOL and PUT, keeping the PUT bodies."""

    def __init__(self, lifetime=200):
        self.puts = []
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def _answer(self):
                n = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(n) if n else b""
                if self.command == "PUT":
                    owner.puts.append((self.path, self.headers.get("Authorization"), body))
                self.send_response(201)
                self.send_header("Content-Length", "0")
                self.end_headers()

            do_PUT = do_MKCOL = _answer

            def log_message(self, *args):
                pass

        self.serve(Handler, lifetime)


class ResultActions(unittest.TestCase):
    def setUp(self):
        self.e = Env()
        self.addCleanup(self.e.cleanup)
        self.t = os.path.realpath(self.e.t)
        self.inbox = os.path.join(self.t, "in")
        os.mkdir(self.inbox)
        self.shots = None

    def shot(self, name):
        # Outlives the test's home folder, so the screenshot can be looked at afterwards.
        if self.shots is None:
            self.shots = tempfile.mkdtemp(prefix="quorvex-result-actions-")
        return os.path.join(self.shots, name)

    def assertNotice(self, value, text, r):
        self.assertIn(text, value[0], r)
        self.assertTrue(value[1], f"the notice is covered: {r}")

    def dropped(self, path):
        """Steps that drop the file on an idle window and wait for its live result."""
        return ["--js", EMPTY, "--run", f"{DRAG} file://{path} --to 'Quorvex Lumaro'; echo drag $?", "--js", DONE]

    def test_export_beside_the_source_never_replaces_an_earlier_export(self):
        src = photo(self.inbox)
        shot = self.shot("export.png")
        r = self.e.wd(
            *self.dropped(src),
            "--click", EXPORT_ALL,
            "--js", notice("已写入 1 个文件"),
            "--js", records("list.length===1"),
            "--shot", f"main:{shot}",
            "--run", f"sha256sum {self.inbox}/photo-quorvex.*",
            "--click", EXPORT_ALL,
            "--js", records('list.length===1&&/-2\\.[a-z]+$/.test(String(list[0].outputPath))'),
            "--run", f"ls -A {self.inbox}",
            "--run", f"sha256sum {self.inbox}/photo-quorvex.*")
        print(f"screenshot: {shot}")
        v = r["values"]
        self.assertEqual(v[1:4], ["drag 0", ["done"], None], r)
        self.assertNotice(v[4], "已写入 1 个文件", r)
        [rec] = v[5]
        # "Keep original format" lets the engine pick the smallest of its candidates.
        self.assertRegex(rec["name"], r"^photo-quorvex\.(jpg|png|webp)$", r)
        ext = rec["name"].rsplit(".", 1)[1]
        first = os.path.join(self.inbox, rec["name"])
        second = os.path.join(self.inbox, f"photo-quorvex-2.{ext}")
        self.assertEqual(rec["outputPath"], first, r)
        self.assertEqual(rec["sha"], sha(first), r)
        [again] = v[9]
        self.assertEqual((again["id"], again["outputPath"]), (rec["id"], second), r)
        self.assertEqual(v[10].split("\n"), sorted([os.path.basename(second), rec["name"], "photo.jpg"]), r)
        # The first export is untouched by the second, which holds the same bytes.
        self.assertEqual(v[7], v[11], r)
        self.assertEqual(subprocess.run(["cmp", first, second]).returncode, 0)

    def test_overwrite_asks_first_and_only_trusts_granted_paths(self):
        prefs = {"exportMode": "overwrite"}
        profile = {"settings": {}, "customPresets": [], "activePresetId": "", "localFonts": [],
                   "desktopPreferences": prefs}
        text = json.dumps(prefs, separators=(",", ":"))
        setup = self.e.wd(
            "--js", f'main:localStorage.setItem("quorvex.desktopPreferences.v1", {json.dumps(text)}); '
                    f'await s.invoke("save_app_profile", {{profile: {json.dumps(profile)}}}); '
                    'return localStorage.getItem("quorvex.desktopPreferences.v1")')
        self.assertEqual(setup["values"], [text], setup)

        src = photo(self.inbox, "a.png", "-set", "comment", "x" * 3000)
        other = photo(self.t, "other.png")
        before, other_before = sha(src), sha(other)
        trust = ('main:return JSON.stringify(await window.quorVex.exportImages({mode:"overwrite",suffix:"-quorvex",'
                 f'items:[{{sourcePath:{json.dumps(other)},outputName:"other.png",data:new Uint8Array([1,2,3])}}]}}))')
        shot = self.shot("overwrite.png")
        r = self.e.wd(
            *self.dropped(src),
            "--js", TIMER_EXPORT_ALL, "--alert", "main:dismiss",
            "--run", f"sha256sum {src} | cut -d' ' -f1",
            "--js", TIMER_EXPORT_ALL, "--alert", "main:accept",
            "--js", notice("已写入 1 个文件"),
            "--shot", f"main:{shot}",
            "--js", RESULT_SHA,
            "--run", f"head -c 4 {src} | xxd -p",
            "--run", f"ls -A {self.inbox}",
            "--js", trust,
            "--js", records("list.length===1"))
        print(f"screenshot: {shot}")
        v = r["values"]
        self.assertEqual(v[1:3], ["drag 0", ["done"]], r)
        self.assertEqual(v[4], ASK, r)
        self.assertEqual(v[5], before, r)
        self.assertEqual(v[7], ASK, r)
        self.assertNotice(v[8], "已写入 1 个文件", r)
        self.assertNotEqual(sha(src), before)
        self.assertEqual(sha(src), v[10], r)
        self.assertEqual(v[11], "89504e47", r)
        self.assertEqual(v[12], "a.png", r)
        self.assertEqual(json.loads(v[13]), {"ok": False, "paths": None, "error": "源文件没有经过文件选择器授权"}, r)
        self.assertEqual(sha(other), other_before)
        [rec] = v[14]
        self.assertEqual((rec["outputPath"], rec["sha"]), (src, v[10]), r)

    def test_upload_without_a_target_opens_the_preferences(self):
        src = photo(self.inbox)
        r = self.e.wd(
            *self.dropped(src),
            "--click", 'main:[title="上传并复制图片链接"]',
            "--js", notice("请先在应用设置中填写上传服务地址"),
            "--js", records("list.length===1"),
            "--js", "preferences:return location.search")
        v = r["values"]
        self.assertEqual(v[1:4], ["drag 0", ["done"], None], r)
        self.assertNotice(v[4], "请先在应用设置中填写上传服务地址", r)
        [rec] = v[5]
        self.assertRegex(rec["name"], r"^photo-quorvex\.", r)
        self.assertEqual((rec["remoteUrl"], rec["outputPath"]), (None, None), r)
        self.assertIn("preferences", [w["label"] for w in r["windows"]], r)

    def test_copy_then_upload_to_a_loopback_peer(self):
        peer = DavPeer()
        self.addCleanup(peer.stop)
        self.e.env.update(no_proxy="127.0.0.1,localhost", NO_PROXY="127.0.0.1,localhost")
        data = os.path.join(self.t, "data", "com.quorvex.desktop")
        os.makedirs(data, mode=0o700)
        with open(os.path.join(data, "upload-profile.json"), "w") as f:
            json.dump({"provider": "webdav", "endpoint": f"http://127.0.0.1:{peer.port}", "bucket": "",
                       "region": "", "accessKey": "", "username": "u", "port": 0, "remotePath": "quorvex",
                       "publicBaseUrl": "", "keyPath": "", "pathStyle": False, "secret": "pw"}, f)
        src = photo(self.inbox)
        shot = self.shot("upload.png")
        r = self.e.wd(
            *self.dropped(src),
            "--click", 'main:[title="复制结果图"]',
            "--js", notice("已复制压缩文件 · "),
            # The copy notice's timer would clear the next notice early: wait it out.
            "--js", "main:" + until('!document.querySelector(".workspace-notice")') + "return 1",
            # Notes every body the page posts: the image must go as one, not inside the command.
            "--js", 'main:const f = window.fetch; window.posted = [];'
                    'window.fetch = (u, o) => { if (o && o.method === "POST") window.posted.push([String(u), o.body.byteLength]);'
                    'return f(u, o); }; return 1',
            "--click", 'main:[title="上传并复制图片链接"]',
            "--js", notice("上传完成，图片链接已复制"),
            "--shot", f"main:{shot}",
            "--run", "xclip -o -selection clipboard",
            "--js", records("list.length===1&&list[0].remoteUrl!==null"),
            "--js", 'main:return localStorage.getItem("quorvex.uploadSettings.v1")',
            "--js", "main:return window.posted")
        print(f"screenshot: {shot}")
        v = r["values"]
        self.assertEqual(v[1:4], ["drag 0", ["done"], None], r)
        self.assertNotice(v[4], "已复制压缩文件 · ", r)
        self.assertRegex(v[4][0], r"已复制压缩文件 · \d", r)
        self.assertNotice(v[8], "上传完成，图片链接已复制", r)
        [rec] = v[11]
        url = f"http://127.0.0.1:{peer.port}/quorvex/{rec['name']}"
        self.assertEqual(v[10], url, r)
        self.assertEqual(rec["remoteUrl"], url, r)
        [(path, auth, body)] = peer.puts
        self.assertEqual(path, f"/quorvex/{rec['name']}")
        self.assertTrue(auth and auth.startswith("Basic "), auth)
        self.assertEqual(hashlib.sha256(body).hexdigest(), rec["sha"])
        self.assertEqual(v[13], [["/.sent", len(body)]], r)
        # The secret stays out of the page's storage.
        self.assertIn(f"127.0.0.1:{peer.port}", v[12], r)
        self.assertNotIn("pw", v[12], r)


if __name__ == "__main__":
    unittest.main()
