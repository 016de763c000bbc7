"""The live preview and "Apply to all" in the real main window, with 12-MP JPEGs.

The preview: one photo of about 2 MB dropped into the queue, then its settings changed as a
user changes them. For each case, the time to the live result shown (the row done and both
images of the comparison decoded): from the row appearing for the default settings, from
the settings change for manual quality 60 kept as JPEG and turned into WebP; against the
bare encode of the same bytes with the same settings through build/quorvex-dispatch. Then
where the time of one in-memory compression goes, for quality 60 kept as JPEG, measured in
the window piece by piece:
  - the road with the bytes as base64 text (compressImageData): the page's encoding of the
    request, the message hand-off (the same request to a command that does not exist), the
    core's encode (the bare encode above), the answer's way back (an answer of the same size
    from read_images_from_paths, on its own), the page's decoding of the answer, and the
    display (Blob, object URL, decode of the result);
  - the road with the bytes at a file and an address (compressImageFile): the request, the
    core's part, the fetch of the result's bytes, and the display; and the same request after
    prepare_image_file, which the live preview sends as its wait begins (the core reads and
    decodes the original then, and the compression encodes those rows).
The page's base64 steps run the bridge's own algorithm (assets/index/formats.ts), copied
below, on the window's engine.

"Apply to all" (QUORVEX_UI_PREVIEW_COUNT photos, 50 by default, 0 to leave it out): the wall
time at concurrency 1, 4 and 8, against quick_compress_paths of the same files with the same
settings (the core's part, so the floor). The first "Apply to all" also reads each original the queue only had a thumbnail of;
it runs once before the measured runs and is reported apart.

The window is the automation build of the product (the shipped executable refuses
WebDriver); the batch's paths are hard links to the shared bench photos (bench/photos.sh).
Each figure is the median of several runs; the load average is printed beside them, as the
machine may be shared.
"""
import base64
import json
import os
import shlex
import shutil
import statistics
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "blackbox"))
sys.path.insert(0, os.path.join(here, "..", "tests", "e2e"))
# Whole batches run inside one driver step.
os.environ.setdefault("QUORVEX_WD_STEP_LIMIT", "900")
from e2e_env import DRAG, Env  # noqa: E402
from harness import Harness  # noqa: E402
from image_entries import linked_photos  # noqa: E402

COUNT = int(os.environ.get("QUORVEX_UI_PREVIEW_COUNT", "50"))  # fewer for a quick check
RUNS = int(os.environ.get("QUORVEX_UI_PREVIEW_RUNS", "5"))
CONCURRENCY = (1, 4, 8)

# The interface's default settings as the page sends them for a 4000 x 3000 JPEG.
SETTINGS = {"mode": "lossless", "quality": 92, "scale": 100, "format": "keep", "stripMetadata": True,
            "preventLarger": True, "exportSuffix": "-quorvex", "targetSizeKb": 0, "resize": False,
            "resizeMode": "exact", "maxWidth": 4000, "maxHeight": 3000}
# The three preview cases: name, what the page sends.
CASES = [
    ("default (lossless, keep)", dict(SETTINGS, exportMode="same-folder")),
    ("manual q60, keep (JPEG)", dict(SETTINGS, mode="manual", quality=60, exportMode="same-folder")),
    ("manual q60 -> WebP", dict(SETTINGS, mode="manual", quality=60, format="image/webp", preventLarger=False,
                                exportMode="same-folder")),
]
BREAKDOWN_SETTINGS = CASES[1][1]

# Page helpers for the preview steps: when a result is shown, and how a user's change of a
# control reaches React.
HELPERS = r'''
window.bench = window.bench || {};
const B = window.bench;
B.images = () => [...document.querySelectorAll(".preview-stage img.preview-image")];
// The row is done and the comparison shows a result other than `before`, both images decoded.
B.shown = async (before, until) => {
  while (performance.now() < until) {
    const row = document.querySelector("[data-queue-row]");
    const imgs = B.images();
    if (row && row.dataset.status === "done" && imgs.length >= 2 && imgs[0].src !== before &&
        imgs[0].src !== imgs[1].src && imgs.every(i => i.complete && i.naturalWidth > 0)) {
      await Promise.all(imgs.map(i => i.decode().catch(() => {})));
      return imgs[0].src;
    }
    await new Promise(r => setTimeout(r, 2));
  }
  return null;
};
B.setValue = (el, proto, value, type) => {
  Object.getOwnPropertyDescriptor(proto, "value").set.call(el, String(value));
  el.dispatchEvent(new Event(type, { bubbles: true }));
};
B.quality = (q) => B.setValue(document.querySelector('input[type=range][aria-label="画质"]'),
                              HTMLInputElement.prototype, q, "input");
// The moments the row's status changes, for the phases of one live result.
B.marks = [];
new MutationObserver(() => {
  const row = document.querySelector("[data-queue-row]");
  const status = row ? row.dataset.status : "none";
  if (B.marks.length === 0 || B.marks[B.marks.length - 1][0] !== status) B.marks.push([status, performance.now()]);
}).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ["data-status"] });
// [wait before the compression, the compression, the display] of the last change made at t0.
B.phases = (t0, t1) => {
  const at = (status) => { const m = B.marks.filter(([s, t]) => s === status && t >= t0); return m.length ? m[m.length - 1][1] : NaN; };
  const started = at("processing"), done = at("done");
  return [(started - t0) / 1000, (done - started) / 1000, (t1 - done) / 1000];
};
B.format = (f) => B.setValue(document.querySelector("#settings-format"), HTMLSelectElement.prototype, f, "change");
'''

# The drop's row, taken in the page as it appears.
ARM = ('main:' + HELPERS +
       'B.rowAt = null; new MutationObserver(() => { if (B.rowAt === null && '
       'document.querySelector("[data-queue-row]")) B.rowAt = performance.now(); })'
       '.observe(document.body, { subtree: true, childList: true }); '
       'for (let i=0;i<100&&!document.body.innerText.includes("队列还是空的");i++) '
       'await new Promise(r=>setTimeout(r,100)); await new Promise(r=>setTimeout(r,3000)); return 1')
FIRST = ('main:const B = window.bench; const until = performance.now() + 600000; '
         'while (B.rowAt === null && performance.now() < until) await new Promise(r=>setTimeout(r,2)); '
         'B.last = await B.shown(null, until); const t1 = performance.now(); '
         'return [B.last !== null, (t1 - B.rowAt) / 1000, B.phases(B.rowAt, t1)]')
# Each change in turn, RUNS times: quality 60 kept, then WebP, then kept again, ...
CHANGES = ('main:const B = window.bench; const out = [[], [], []]; '
           'for (let run = 0; run < %d; run++) for (const [k, change] of [[0, () => run === 0 ? B.quality(60) : '
           'B.format("keep")], [1, () => B.format("image/webp")]]) { '
           'await new Promise(r => setTimeout(r, 200)); '
           'const t0 = performance.now(); change(); const src = await B.shown(B.last, t0 + 600000); '
           'const t1 = performance.now(); '
           'if (src === null) return ["not shown", k, run]; B.last = src; out[k].push((t1 - t0) / 1000); '
           'if (k === 0) out[2].push(B.phases(t0, t1)); } '
           'return out')

# The pieces of one compression, in the page, for the path given.
PIECES = r'''
const path = %s, settings = %s, runs = %d, name = "photo.jpg", resultPath = %s;
const toBase64 = (bytes) => {
  let text = "";
  for (let at = 0; at < bytes.length; at += 32768)
    text += String.fromCharCode.apply(null, bytes.subarray(at, at + 32768));
  return btoa(text);
};
const fromBase64 = (text) => {
  const binary = atob(text);
  const out = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i);
  return out;
};
const timed = async (fn) => { const t0 = performance.now(); const v = await fn(); return [(performance.now() - t0) / 1000, v]; };
const show = async (blob) => {
  const url = URL.createObjectURL(blob);
  try { const img = new Image(); img.src = url; await img.decode(); return img.naturalWidth; }
  finally { URL.revokeObjectURL(url); }
};
const bytes = (await quorVex.readImagesFromPaths([path]))[0].data;
const rows = { encode: [], handoff: [], invoke: [], answer: [], decode: [], member: [], display: [],
               fileRequest: [], fetch: [], fileMember: [], fileDisplay: [], prepare: [], preparedRequest: [],
               sizes: [] };
for (let run = 0; run < runs; run++) {
  const [encode, text] = await timed(() => toBase64(bytes));
  const [handoff] = await timed(() => s.invoke("bench_no_such_command", { data: text, fileName: name, settings }).catch(() => 0));
  const [invoke, answer] = await timed(() => s.invoke("compress_image_base64", { data: text, fileName: name, settings }));
  // An answer of the same size by a command with next to nothing to do: the result as a file.
  const [answerBack] = await timed(() => s.invoke("read_images_from_paths", { paths: [resultPath] }));
  const [decode, data] = await timed(() => fromBase64(answer.data));
  const [member] = await timed(() => quorVex.compressImageData(bytes, name, settings));
  const [display] = await timed(() => show(new Blob([data], { type: answer.mimeType })));
  rows.encode.push(encode); rows.handoff.push(handoff); rows.invoke.push(invoke); rows.answer.push(answerBack);
  rows.decode.push(decode);
  rows.member.push(member); rows.display.push(display); rows.sizes.push(bytes.length, data.length);
  if (typeof quorVex.compressImageFile !== "function") continue;
  const [fileRequest, reply] = await timed(() => s.invoke("compress_image_file", { path, size: bytes.length, settings }));
  const [fetched, blob] = await timed(async () => (await fetch(reply.url)).blob());
  const [fileMember, viaFile] = await timed(() => quorVex.compressImageFile(path, bytes.length, settings));
  const [fileDisplay] = await timed(() => show(viaFile.blob));
  rows.fileRequest.push(fileRequest); rows.fetch.push(fetched); rows.fileMember.push(fileMember);
  rows.fileDisplay.push(fileDisplay); rows.sizes.push(blob.size);
  if (typeof quorVex.prepareImageFile !== "function") continue;
  const [prepare] = await timed(() => s.invoke("prepare_image_file", { path, size: bytes.length }));
  const [preparedRequest, again] = await timed(() => s.invoke("compress_image_file", { path, size: bytes.length, settings }));
  await (await fetch(again.url)).blob();
  rows.prepare.push(prepare); rows.preparedRequest.push(preparedRequest);
}
return rows
'''

# Seeded so that every run compresses the same photos.
ROWS = ('main:const until = performance.now() + 600000; '
        'while (document.querySelectorAll("[data-queue-row]").length < %d && performance.now() < until) '
        'await new Promise(r=>setTimeout(r,20)); '
        'return document.querySelectorAll("[data-queue-row]").length')
# The drop's moment, taken in the page from the shell's own drop notification.
BATCH_ARM = ('main:for (let i=0;i<100&&!document.body.innerText.includes("队列还是空的");i++) '
             'await new Promise(r=>setTimeout(r,100)); await new Promise(r=>setTimeout(r,3000)); return 1')
# One "Apply to all" at concurrency C: from the click to the button no longer busy.
BATCH = ('main:localStorage.setItem("quorvex.batchConcurrency.v1", "%d"); '
         'const b = document.querySelector(".settings-apply"); const t0 = performance.now(); b.click(); '
         'while (b.getAttribute("aria-busy") !== "true" && performance.now() - t0 < 10000) '
         'await new Promise(r=>setTimeout(r,2)); '
         'while (b.getAttribute("aria-busy") === "true") await new Promise(r=>setTimeout(r,10)); '
         'const s = [...document.querySelectorAll("[data-queue-row]")].map(r => r.dataset.status); '
         'return [(performance.now() - t0) / 1000, s.filter(x => x === "done").length, s.length]')


def median(values):
    return statistics.median(values)


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def bare_encodes(photo):
    """Per case: the median seconds of the core's compression of the photo through
    quorvex-dispatch, the result's size and extension. By file where the core has that
    command: the least road around the encoder (a base64 line through the harness's pipes
    costs more than the encode of a fast case); as base64 text otherwise."""
    with open(photo, "rb") as f:
        data = f.read()
    text = base64.b64encode(data).decode("ascii")
    out = []
    with Harness(timeout=1200) as h:
        h.send({"fake": "grant", "paths": [photo]})
        probe = h.answer(h.call("compress_image_file", {"path": photo, "size": len(data), "settings": CASES[1][1]}))
        by_file = "unhandled" not in probe
        for _, settings in CASES:
            times = []
            for _ in range(RUNS):
                if by_file:
                    call = ("compress_image_file", {"path": photo, "size": len(data), "settings": settings})
                else:
                    call = ("compress_image_base64", {"data": text, "fileName": "photo.jpg", "settings": settings})
                t0 = time.monotonic()
                a = h.answer(h.call(*call), timeout=1200)
                times.append(time.monotonic() - t0)
                if not a.get("ok"):
                    raise SystemExit("%s failed: %s" % (call[0], json.dumps(a)[:2000]))
            if by_file:
                h.send({"fake": "fetch", "window": "main", "url": a["ok"]["url"]})
                h.wait_for(lambda: any(l.get("fetched") == a["ok"]["url"] for l in h.lines), what="the result")
                result = next(l for l in h.lines if l.get("fetched") == a["ok"]["url"])["base64"]
            else:
                result = a["ok"]["data"]
            out.append((median(times), base64.b64decode(result), a["ok"]["extension"]))
    return out, by_file


def preview(photo, result):
    """(first result, its phases, [jpeg changes], [webp changes], their phases, pieces) in the
    real window; `result` is a file holding the result of the case the pieces measure."""
    e = Env()
    try:
        r = e.wd("--js", ARM,
                 "--run", f"{DRAG} {shlex.quote('file://' + photo)} --to 'Quorvex Lumaro'; echo drag $?",
                 "--js", FIRST,
                 "--js", CHANGES % RUNS,
                 "--js", "main:" + PIECES % (json.dumps(photo), json.dumps(BREAKDOWN_SETTINGS), RUNS,
                                             json.dumps(result)),
                 timeout=3600)
    finally:
        e.cleanup()
    _, dragged, (shown, first, first_phases), changes, pieces = r["values"]
    if dragged != "drag 0" or not shown or not isinstance(changes, list) or len(changes) != 3 \
            or not isinstance(changes[0], list) or not isinstance(pieces, dict) or "jsError" in pieces:
        raise SystemExit("the preview did not run: %s" % json.dumps(r["values"])[:3000])
    return first, first_phases, changes[0], changes[1], changes[2], pieces


def floor(paths):
    """Seconds of one quick_compress_paths call over the paths, outputs in a folder of its own."""
    out = tempfile.mkdtemp(prefix="quorvex-ui-preview-floor-")
    try:
        with Harness(timeout=1200) as h:
            settings = dict(SETTINGS, exportMode="fixed-folder", fixedFolder=out)
            t0 = time.monotonic()
            a = h.answer(h.call("quick_compress_paths", {"paths": paths, "settings": settings}), timeout=1200)
            seconds = time.monotonic() - t0
        failed = [r for r in a.get("ok", []) if r["error"]]
        if "ok" not in a or failed:
            raise SystemExit("quick_compress_paths failed: %s" % json.dumps(a)[:2000])
        return seconds
    finally:
        shutil.rmtree(out, ignore_errors=True)


def batches(photos):
    work, paths = linked_photos(photos, COUNT, "quorvex-ui-preview-bench-")
    try:
        os.system("cat %s/*.jpg > /dev/null" % shlex.quote(work))
        all_floor = floor(paths)
        e = Env()
        try:
            files = " ".join(shlex.quote("file://" + p) for p in paths)
            r = e.wd("--js", BATCH_ARM,
                     "--run", f"{DRAG} {files} --to 'Quorvex Lumaro'; echo drag $?",
                     "--js", ROWS % COUNT,
                     "--js", BATCH % 8,
                     *[a for c in CONCURRENCY for a in ("--js", BATCH % c)], timeout=3600)
        finally:
            e.cleanup()
        _, dragged, rows, first, *runs = r["values"]
        if dragged != "drag 0" or rows != COUNT:
            raise SystemExit("the drops did not fill the queue: %s" % json.dumps(r["values"]))
        for seconds, done, total in (first, *runs):
            if done != COUNT or total != COUNT:
                raise SystemExit("a batch left items unfinished: %s" % json.dumps(r["values"]))
        return all_floor, first, runs
    finally:
        shutil.rmtree(work, ignore_errors=True)


def ms(seconds):
    return f"{seconds * 1000:.0f} ms"


def report_pieces(pieces, core, by_file, live, phases):
    m = {k: median(v) for k, v in pieces.items() if k != "sizes" and v}
    rest = max(0.0, m["invoke"] - m["handoff"] - core - m["answer"])
    print("ui_preview: where one in-memory compression goes (manual q60, keep), medians:")
    print("ui_preview:   bytes as base64 text (compressImageData):")
    for label, seconds in (("page encode of the request (base64)", m["encode"]),
                           ("message hand-off (the request there and an error back)", m["handoff"]),
                           ("core: the encode itself (quorvex-dispatch, %s)" % ("by file" if by_file else "base64"),
                            core),
                           ("core: decode of the text and the answer's text", rest),
                           ("the answer back (one of the same size)", m["answer"]),
                           ("page decode of the answer (base64)", m["decode"]),
                           ("display: Blob, object URL, decode of the result", m["display"])):
        print(f"ui_preview:     {label:<62} {ms(seconds):>8}")
    print(f"ui_preview:     {'the bridge member whole (compressImageData)':<62} {ms(m['member']):>8}")
    if "fileMember" in m:
        print("ui_preview:   bytes at the file and a result address (compressImageFile):")
        for label, seconds in (("request, the core's read and encode, answer", m["fileRequest"]),
                               ("  of it beyond the encode itself", max(0.0, m["fileRequest"] - core)),
                               ("fetch of the result address as a Blob", m["fetch"]),
                               ("display: object URL, decode of the result", m["fileDisplay"])):
            print(f"ui_preview:     {label:<62} {ms(seconds):>8}")
        print(f"ui_preview:     {'the bridge member whole (compressImageFile)':<62} {ms(m['fileMember']):>8}")
    if "prepare" in m:
        print("ui_preview:   the same with the original prepared in the wait (prepare_image_file):")
        for label, seconds in (("prepare: the core's read and decode (inside the 300 ms wait)", m["prepare"]),
                               ("request after it: the encode of the prepared rows, answer", m["preparedRequest"]),
                               ("  of it below the bare encode", max(0.0, core - m["preparedRequest"]))):
            print(f"ui_preview:     {label:<62} {ms(seconds):>8}")
    wait, compress, display = (median(p[i] for p in phases) for i in range(3))
    print(f"ui_preview:   the live result in the window {ms(live)}: from the change to the row processing "
          f"{ms(wait)} (the deliberate wait is 300 ms), compression to the row done {ms(compress)}, "
          f"from then to both images decoded {ms(display)}")


def main():
    photos, photo = sys.argv[1], os.path.realpath(sys.argv[2])
    os.system("cat %s > /dev/null" % shlex.quote(photo))
    loads = [load()]
    bare, by_file = bare_encodes(photo)
    loads.append(load())
    result = os.path.join(tempfile.mkdtemp(prefix="quorvex-ui-preview-result-"), "result.jpg")
    with open(result, "wb") as f:
        f.write(bare[1][1])
    try:
        first, first_phases, jpeg, webp, phases, pieces = preview(photo, result)
    finally:
        shutil.rmtree(os.path.dirname(result), ignore_errors=True)
    loads.append(load())
    all_floor, batch_first, batch_runs = batches(photos) if COUNT > 0 else (None, None, None)
    loads.append(load())

    # The machine may be shared: its load says how far the figures can be compared.
    print(f"ui_preview: load average at the start {loads[0]}, after the bare encodes {loads[1]}, "
          f"after the preview {loads[2]}, at the end {loads[3]}")
    size = os.path.getsize(photo)
    print(f"ui_preview: one 12-MP photo of {size / 1e6:.1f} MB; live result shown against the bare core encode "
          f"({'compress_image_file' if by_file else 'compress_image_base64'} through quorvex-dispatch); "
          f"medians of {RUNS} runs, the first case once:")
    lives = (first, median(jpeg), median(webp))
    for (name, _), live, (encode, out, ext) in zip(CASES, lives, bare):
        out_size = len(out)
        target = 0.3 + 1.3 * encode
        print(f"ui_preview:   {name:<26} -> {ext.upper()} {out_size / 1000:.0f} KB: live {live:.2f} s, "
              f"bare encode {encode:.2f} s, {live / encode:.1f}x; within 300 ms + 1.3 x encode "
              f"({target:.2f} s): {'yes' if live <= target else 'no'}")
    wait, compress, display = first_phases
    print(f"ui_preview:   the first case from the row appearing: to the row processing {ms(wait)}, compression "
          f"(the original read first) to the row done {ms(compress)}, from then to both images decoded {ms(display)}")
    print(f"ui_preview:   the runs: q60 JPEG {', '.join('%.2f' % v for v in jpeg)}; "
          f"q60 WebP {', '.join('%.2f' % v for v in webp)}")
    report_pieces(pieces, bare[1][0], by_file, lives[1], phases)
    if all_floor is not None:
        print(f"ui_preview: first \"Apply to all\" over {COUNT} photos at concurrency 8, originals read: "
              f"{batch_first[0]:.2f} s")
        for c, (seconds, _, _) in zip(CONCURRENCY, batch_runs):
            print(f"ui_preview: \"Apply to all\" over {COUNT} photos at concurrency {c}: {seconds:.2f} s "
                  f"(quick_compress_paths of them {all_floor:.2f} s, {seconds / all_floor:.2f}x)")


if __name__ == "__main__":
    main()
