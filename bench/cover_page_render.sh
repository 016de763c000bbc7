#!/usr/bin/env bash
# The cover page's headless render() in the real web view (build/quorvex-probe under Xvfb):
# the page text in a hidden frame marked as a renderer, with stored presets of 1200x800 and
# 4096x4096 boards, each over a 2000x1500 background image, rendering a 1600x1200 photo.
# Prints the time of each of three renders per board and their median.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
export QUORVEX_BUILD_DIR="${BUILD_DIR:-$here/../build}"
exec /usr/bin/python3 - "$here" <<'PY'
import json, os, sys
sys.path.insert(0, os.path.join(sys.argv[1], "..", "tests", "e2e"))
from e2e_env import BUILD, Env

PROBE = os.path.join(BUILD, "quorvex-probe")
BOARDS = [(1200, 800), (4096, 4096)]
RUNS = 3

picture = ('const picture=async(w,h,a,b)=>{ const c=document.createElement("canvas"); c.width=w; c.height=h; '
           'const x=c.getContext("2d"); const g=x.createLinearGradient(0,0,w,h); g.addColorStop(0,a); g.addColorStop(1,b); '
           'x.fillStyle=g; x.fillRect(0,0,w,h); for(let i=0;i<400;i++){ x.fillStyle=`hsla(${i*37%360},70%,55%,.35)`; '
           'x.beginPath(); x.arc((i*97)%w,(i*53)%h,20+i%60,0,7); x.fill(); } return c; }; ')
# One step each: the set-up, each board's renderer frame, each render (a step has 30 s).
setup = (
    'const sleep=ms=>new Promise(r=>setTimeout(r,ms)); '
    'quorvexProbe.mountPanel("CoverMakerFrame",{language:"zh"}); '
    'let f; while(!(f=document.querySelector("iframe[title=\\"velmora 封面制作\\"]"))||!f.contentWindow.quorVexCover) await sleep(50); '
    + picture +
    'window.benchBg=(await picture(2000,1500,"#0ea5e9","#f43f5e")).toDataURL("image/png"); '
    'window.benchPhoto=URL.createObjectURL(await new Promise(async r=>(await picture(1600,1200,"#f97316","#7c3aed")).toBlob(r,"image/png"))); '
    'window.benchPage=f.srcdoc; return 1')


def board_step(w, h):
    preset = ('{version:1, ui:{canvasW:"%d", canvasH:"%d", innerSize:"%d", textContent:"Quorvex 封面", textSize:"96", '
              'enableTextBg:true, transparent:false}, pos:{iconPos:{x:%d,y:%d}, textPos:{x:%d,y:%d}}, images:{bg:window.benchBg}}'
              % (w, h, min(w, h) // 2, w // 2, h // 2, w // 2, int(h * 0.85)))
    return ('const sleep=ms=>new Promise(r=>setTimeout(r,ms)); '
            'document.querySelector("[data-bench-renderer]")?.remove(); '
            'localStorage.setItem("quorvex.cover-preset.v1", JSON.stringify(' + preset + ')); '
            'const h=document.createElement("iframe"); h.setAttribute("data-cover-renderer",""); h.setAttribute("data-bench-renderer",""); '
            'h.setAttribute("sandbox","allow-scripts allow-same-origin"); h.style.cssText="position:fixed;left:-9999px;width:10px;height:10px;border:0"; '
            'h.srcdoc=window.benchPage; document.body.append(h); while(!(h.contentWindow&&h.contentWindow.quorVexCover)) await sleep(20); '
            'return await h.contentWindow.quorVexCover.ready')


RENDER = ('const h=document.querySelector("[data-bench-renderer]"); const t=performance.now(); '
          'const a=await h.contentWindow.quorVexCover.render(window.benchPhoto); '
          'if(a.blob.size===0) throw new Error("empty cover"); return Math.round(performance.now()-t)')

steps = ["--js", "main:" + setup]
for w, h in BOARDS:
    steps += ["--js", "main:" + board_step(w, h)] + ["--js", "main:" + RENDER] * RUNS

e = Env()
try:
    r = e.wd(*steps, binary=PROBE, timeout=900)
finally:
    e.cleanup()
values = r["values"][1:]
for i, (w, h) in enumerate(BOARDS):
    ready, *times = values[i * (RUNS + 1):(i + 1) * (RUNS + 1)]
    if ready is not True:
        raise SystemExit(f"the {w}x{h} preset was not restored: {ready}")
    ordered = sorted(times)
    print(f"cover render {w}x{h} over a 2000x1500 background: {' '.join(f'{t} ms' for t in times)}; "
          f"median {ordered[len(ordered) // 2]} ms (the floating window allows 30000 ms)")
PY
