#!/usr/bin/python3
"""Our engine against the command-line tools users would pick instead, as five tables:
batch throughput, bytes at equal quality, target-size search, animations, MCP overhead.

Run by bench/against_tools.sh (make bench). Inputs are made here or taken from installed
packages by path; everything written goes to one temporary folder, removed at the end.
The machine may be shared: every table prints the load average it ran under, and each
ratio is measured within one run, ours and the outside tool taking turns.
"""
import concurrent.futures as cf
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

from PIL import Image

BUILD = Path(os.environ.get("BUILD_DIR", Path(__file__).resolve().parent.parent / "build"))
DISPATCH = str(BUILD / "quorvex-dispatch")
QUORVEX = str(BUILD / "quorvex")
BENCH = str(BUILD / "quorvex-bench")
# The cores this process may use (a pinned CI job or a taskset shell gives fewer than the machine has).
CPUS = sorted(os.sched_getaffinity(0))
CORES = len(CPUS)
POOL = cf.ThreadPoolExecutor(max_workers=CORES)
WORK = Path(tempfile.mkdtemp(prefix="quorvex-against-"))


def load():
    return "load average %.1f %.1f %.1f" % os.getloadavg()


_table_started = [time.monotonic()]


def print_table(title, header, rows, notes=()):
    took = time.monotonic() - _table_started[0]
    cells = [header] + [[str(c) for c in r] for r in rows]
    widths = [max(len(r[i]) for r in cells) for i in range(len(header))]
    print(f"\n{title}  ({took:.0f} s, {load()})")
    for n, r in enumerate(cells):
        print("  " + "  ".join(c.rjust(w) if i else c.ljust(w) for i, (c, w) in enumerate(zip(r, widths))))
        if n == 0:
            print("  " + "  ".join("-" * w for w in widths))
    for n in notes:
        print("  " + n)
    sys.stdout.flush()
    _table_started[0] = time.monotonic()


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, **kw)


_fresh_lock = threading.Lock()
_fresh_n = [0]


def fresh(name):
    with _fresh_lock:
        _fresh_n[0] += 1
        d = WORK / f"{name}-{_fresh_n[0]}"
    d.mkdir(parents=True)
    return d


def settings(mode, quality, fmt, folder, target_kb=0):
    return {"mode": mode, "quality": quality, "scale": 100, "format": fmt, "stripMetadata": True,
            "preventLarger": False, "exportMode": "fixed-folder", "exportSuffix": "-quorvex",
            "fixedFolder": str(folder), "targetSizeKb": target_kb}


def call_lines(calls):
    return "".join(json.dumps({"id": i, "call": "quick_compress_paths",
                               "args": {"paths": [str(p) for p in paths], "settings": s}}) + "\n"
                   for i, (paths, s) in enumerate(calls))


def read_answers(text, count):
    """Outcome lists by call, in call order; any failure stops the benchmark."""
    answers = {}
    for line in text.splitlines():
        a = json.loads(line)
        if "ok" not in a:
            sys.exit(f"quick compress failed: {line[:400]}")
        for o in a["ok"]:
            if o["error"]:
                sys.exit(f"quick compress failed on {o['source']}: {o['error']}")
        answers[a["id"]] = a["ok"]
    return [answers[i] for i in range(count)]


def dispatch(calls):
    """Runs quick_compress_paths calls (paths, settings) in one dispatcher process."""
    out = run([DISPATCH], input=call_lines(calls), text=True).stdout
    return read_answers(out, len(calls))


def tree_rss(pid):
    """Resident bytes of a process and all its descendants (0 once it is gone)."""
    total, todo = 0, [pid]
    while todo:
        p = todo.pop()
        try:
            with open(f"/proc/{p}/statm") as f:
                total += int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
            for t in os.listdir(f"/proc/{p}/task"):
                with open(f"/proc/{p}/task/{t}/children") as f:
                    todo += [int(c) for c in f.read().split()]
        except (OSError, ValueError):
            pass
    return total


def measured(cmd, stdin_text=None, cwd=None):
    """Wall seconds, peak resident bytes of the whole process tree, stdout."""
    t0 = time.monotonic()
    p = subprocess.Popen(cmd, cwd=cwd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         text=True)
    peak = [0]
    done = threading.Event()

    def sample():
        while not done.wait(0.05):
            peak[0] = max(peak[0], tree_rss(p.pid))

    sampler = threading.Thread(target=sample)
    sampler.start()
    out, errs = p.communicate(stdin_text)
    t = time.monotonic() - t0
    done.set()
    sampler.join()
    if p.returncode != 0:
        sys.exit(f"{cmd[0]} failed: {errs[:400]}")
    return t, peak[0], out


def megapixels(paths):
    total = 0
    for p in paths:
        with Image.open(p) as im:
            total += im.width * im.height
    return total / 1e6


# ---- 1. batch throughput ---------------------------------------------------------------------

def png_copies(photos):
    """Level-1 PNG copies of the photos (pngquant reads PNG only), in one folder."""
    folder = fresh("t1-png")

    def save(p):
        dst = folder / (Path(p).stem + ".png")
        with Image.open(p) as im:
            im.convert("RGB").save(dst, compress_level=1)
        return str(dst)

    return list(POOL.map(save, photos))


def resting_rss(cpus):
    """Resident bytes of the dispatcher, and those of mapped files among them, once it has
    answered an empty batch: the footprint every batch starts from."""
    p = subprocess.Popen(["taskset", "-c", cpus, DISPATCH], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        p.stdin.write(call_lines([([], settings("manual", 80, "image/jpeg", WORK))]))
        p.stdin.flush()
        read_answers(p.stdout.readline(), 1)
        with open(f"/proc/{p.pid}/status") as f:
            status = dict(line.split(":", 1) for line in f)
        return [int(status[k].split()[0]) * 1024 for k in ("VmRSS", "RssFile")]
    finally:
        p.stdin.close()
        p.wait()


def table_throughput(photos):
    mp = megapixels(photos)
    # Each format: ours (output format, quality 80), the loop's command and name, its inputs.
    # avifenc gets our writer's settings for quality 80: speed 8, one thread, quantiser 30, 4:4:4.
    formats = {
        "webp": (["cwebp", "-quiet", "-q", "80", "{}", "-o", "OUT/{}.webp"], "cwebp -q 80", lambda: photos),
        "jpeg": (["sh", "-c", 'djpeg "$1" | cjpeg -quality 80 -sample 1x1 -outfile "$2/$1"', "_", "{}", "OUT"],
                 "djpeg | cjpeg -quality 80 -sample 1x1", lambda: photos),
        "avif": (["sh", "-c", 'avifenc -s 8 -j 1 --min 30 --max 30 -y 444 "$1" "$2/$1.avif" >/dev/null', "_", "{}",
                  "OUT"], "avifenc -s 8 -j 1 --min 30 --max 30 -y 444", lambda: photos),
        "png": (["pngquant", "--speed", "3", "--force", "--output", "OUT/{}", "{}"], "pngquant --speed 3 (PNG in)",
                lambda: png_copies(photos)),
    }
    # QUORVEX_BENCH_THROUGHPUT_FORMATS=jpeg,webp measures those rows only (an A/B of one road).
    chosen = os.environ.get("QUORVEX_BENCH_THROUGHPUT_FORMATS")
    if chosen:
        formats = {k: v for k, v in formats.items() if k in chosen.split(",")}
    all_cpus = ",".join(map(str, CPUS))
    two = ",".join(map(str, CPUS[:2]))
    rows, notes = [], []
    for fmt, (loop, _, make_inputs) in formats.items():
        inputs = make_inputs()
        names = "".join(Path(p).name + "\n" for p in inputs)
        folder = Path(inputs[0]).parent
        for n, cpus in ((CORES, all_cpus), (min(2, CORES), two)):
            pin = ["taskset", "-c", cpus]
            ours_t, loop_t, ours_rss, loop_rss = [], [], 0, 0
            for _ in range(3):
                out = fresh("t1-ours")
                line = call_lines([(inputs, settings("manual", 80, "image/" + fmt, out))])
                t, rss, answer = measured(pin + [DISPATCH], line)
                read_answers(answer, 1)
                ours_t.append(t)
                ours_rss = max(ours_rss, rss)
                shutil.rmtree(out)
                out = fresh("t1-loop")
                cmd = [a.replace("OUT", str(out)) for a in loop]
                t, rss, _ = measured(pin + ["xargs", f"-P{n}", "-I{}"] + cmd, names, cwd=folder)
                loop_t.append(t)
                loop_rss = max(loop_rss, rss)
                shutil.rmtree(out)
            o, s = statistics.median(ours_t), statistics.median(loop_t)
            rows.append([fmt + " q80", f"{n} (cpus {cpus})", f"{mp / o:.1f}",
                         f"{mp / s:.1f}", f"{s / o:.2f}", f"{len(inputs) / o:.2f}", f"{len(inputs) / s:.2f}",
                         f"{ours_rss / 2**20:.0f}", f"{loop_rss / 2**20:.0f}"])
            if fmt in ("webp", "avif"):
                notes.append(f"quick compress {fmt} q80 at N={n}: {s / o:.2f}x the loop (target >= 0.95)")
    for n, cpus in ((CORES, all_cpus), (min(2, CORES), two)):
        rss, files = resting_rss(cpus)
        notes.append(f"ours at rest on {n} cores: {rss / 2**20:.0f} MiB resident, {files / 2**20:.0f} MiB of it pages of "
                     "the executable and its shared libraries")
    print_table(f"1. Batch throughput: {len(photos)} photos, {mp / len(photos):.0f} MP each, median of 3 runs",
                ["format", "N", "ours MP/s", "loop MP/s", "ours/loop", "ours files/s", "loop files/s",
                 "ours peak MiB", "loop peak MiB"], rows,
                ["loop = xargs -P N over " + ", ".join(f"{k}: {v[1]}" for k, v in formats.items()) +
                 "; png is our palette PNG from level-1 PNG copies of the photos",
                 "runs alternate ours and the loop; peak RSS is the whole process tree's, sampled every 50 ms"]
                + notes)


# ---- 2. bytes at equal quality ---------------------------------------------------------------

def flatten(src, dst):
    """RGB PNG of an image over white: the form every output is compared in."""
    src = Path(src)
    if src.suffix == ".avif":
        png = src.with_suffix(".avif.png")
        run(["avifdec", "-j", "1", str(src), str(png)])
        src = png
    with Image.open(src) as im:
        im = im.convert("RGBA")
        white = Image.new("RGBA", im.size, (255, 255, 255, 255))
        Image.alpha_composite(white, im).convert("RGB").save(dst)


def ssim(ref_png, dist):
    flat = str(dist) + ".flat.png"
    flatten(dist, flat)
    r = run(["ffmpeg", "-hide_banner", "-nostdin", "-i", str(ref_png), "-i", flat, "-lavfi",
             "[0:v]format=gray[a];[1:v]format=gray[b];[a][b]ssim", "-f", "null", "-"], text=True)
    m = re.search(r"All:([0-9.]+)", r.stderr)
    if not m:
        sys.exit(f"no SSIM for {dist}: {r.stderr[-300:]}")
    return float(m.group(1))


def butteraugli(ref_png, dist):
    r = run(["butteraugli_main", str(ref_png), str(dist) + ".flat.png"], text=True)
    return float(r.stdout.split()[0])


class Source:
    def __init__(self, path):
        self.path = Path(path)
        self.dir = fresh("t2-" + self.path.stem)
        self.ref = self.dir / "ref.png"  # flattened reference
        flatten(self.path, self.ref)
        self.ppm = self.dir / "ref.ppm"
        with Image.open(self.ref) as im:
            im.save(self.ppm)
        self.png = self.path if self.path.suffix == ".png" else self.ref  # for pngquant
        self.size = self.path.stat().st_size


def outside_tools():
    def cjpeg(src, q, out):
        run(["cjpeg", "-quality", str(q), "-outfile", out, str(src.ppm)])

    def cwebp(src, q, out):
        run(["cwebp", "-quiet", "-q", str(q), str(src.path), "-o", out])

    def avifenc(src, q, out):  # q = 63 - quantiser, so higher is better as for the others
        run(["avifenc", "-j", "1", "--min", str(63 - q), "--max", str(63 - q), str(src.path), out])

    def pngquant(src, q, out):
        run(["pngquant", "--quality", f"0-{q}", "--speed", "3", "--force", "--output", out, str(src.png)])

    return {"cjpeg": (cjpeg, "jpg", 1, 100), "cwebp": (cwebp, "webp", 1, 100),
            "avifenc": (avifenc, "avif", 0, 63), "pngquant": (pngquant, "png", 0, 100)}


OUR_FORMATS = ("keep", "image/jpeg", "image/webp", "image/avif", "image/png")
BANDS = {"auto": (78, 90), "balanced": (72, 82)}


def search(lo, hi, threshold):
    """Smallest quality in [lo, hi] whose result reaches the threshold (SSIM grows with
    quality); yields the qualities it needs, is sent their (bytes, ssim, path)."""
    r = yield hi
    if r[1] < threshold:
        return False, r
    while lo < hi:
        mid = (lo + hi) // 2
        m = yield mid
        if m[1] >= threshold:
            hi, r = mid, m
        else:
            lo = mid + 1
    return True, r


def table_equal_quality(corpora):
    tools = outside_tools()
    thresholds = (0.98, 0.99)
    for corpus, paths in corpora:
        sources = list(POOL.map(Source, paths))
        cache = {}  # (encoder, source index, q) -> (bytes, ssim, path)
        searches = {}  # (encoder, source index, threshold) -> generator
        encoders = list(tools) + [f"ours {m} {f}" for m in BANDS for f in OUR_FORMATS]
        pending = {}
        for e in encoders:
            lo, hi = tools[e][2:] if e in tools else BANDS[e.split()[1]]
            for i in range(len(sources)):
                for t in thresholds:
                    g = search(lo, hi, t)
                    searches[(e, i, t)] = g
                    pending[(e, i, t)] = next(g)
        results = {}
        while pending:
            wanted = {(e, i, q) for (e, i, t), q in pending.items() if (e, i, q) not in cache}
            evaluate(wanted, sources, tools, cache)
            still = {}
            for key, q in pending.items():
                e, i, t = key
                try:
                    still[key] = searches[key].send(cache[(e, i, q)])
                except StopIteration as stop:
                    results[key] = stop.value
            pending = still
        rows = []
        chosen = {}
        for t in thresholds:
            for e in encoders:
                picks = [results[(e, i, t)] for i in range(len(sources))]
                chosen[(e, t)] = picks
        # butteraugli is slow: the outside tools and our "keep" rows only
        scored = [k for k in chosen if k[0] in tools or k[0].endswith(" keep")]
        scores = dict(zip(scored, POOL.map(
            lambda k: statistics.mean(butteraugli(sources[i].ref, p[1][2]) for i, p in enumerate(chosen[k])),
            scored)))
        for t in thresholds:
            totals = {e: sum(p[1][0] for p in chosen[(e, t)]) for e in encoders}
            misses = {e: sum(1 for p in chosen[(e, t)] if not p[0]) for e in encoders}
            clean = [e for e in tools if misses[e] == 0] or list(tools)
            best = min(clean, key=lambda e: totals[e])
            for e in encoders:
                rows.append([f"{t:.2f}", e, f"{totals[e] / 1024:.0f}", f"{totals[e] / totals[best]:.2f}",
                             f"{misses[e]}/{len(sources)}",
                             f"{scores[(e, t)]:.2f}" if (e, t) in scores else "",
                             "best outside tool" if e == best else ""])
        src_total = sum(s.size for s in sources)
        print_table(f"2. Bytes at equal quality, {corpus}: {len(sources)} images, {src_total / 1024:.0f} KiB",
                    ["SSIM >=", "encoder", "KiB", "÷ best tool", "missed", "butteraugli", ""], rows,
                    ["smallest output whose luma SSIM (ffmpeg ssim, format=gray, over white) reaches the "
                     "threshold; qualities searched: tools over their whole range, ours inside the mode's band "
                     "(auto 78-90, balanced 72-82)",
                     "missed = images where even the top quality falls short (its bytes are counted); "
                     "butteraugli = mean max-norm at the chosen points",
                     "JPEG output carries no alpha: the tools get the image over white, ours drops alpha, "
                     "which the comparison over white counts against ours on transparent art"])


def evaluate(wanted, sources, tools, cache):
    ours = [w for w in wanted if w[0] not in tools]
    futures = [POOL.submit(evaluate_tool, tools[e], sources[i], q) for e, i, q in wanted if e in tools]
    keys = [w for w in wanted if w[0] in tools]
    calls, order = {}, {}
    for e, i, q in ours:
        _, mode, fmt = e.split()
        calls.setdefault((mode, fmt, q), []).append(i)
    if calls:
        plan = [(k, fresh("t2-ours")) for k in calls]
        answers = dispatch([([sources[i].path for i in calls[k]], settings(k[0], k[2], k[1], out))
                            for k, out in plan])
        for (k, _), outcomes in zip(plan, answers):
            for i, o in zip(calls[k], outcomes):
                order[(f"ours {k[0]} {k[1]}", i, k[2])] = o["output"]
        scored = POOL.map(lambda kv: (kv[0], (os.path.getsize(kv[1]), ssim(sources[kv[0][1]].ref, kv[1]), kv[1])),
                          order.items())
        cache.update(scored)
    for k, f in zip(keys, futures):
        cache[k] = f.result()


def evaluate_tool(tool, src, q):
    encode, ext, _, _ = tool
    out = str(src.dir / f"{encode.__name__}-{q}.{ext}")
    encode(src, q, out)
    return os.path.getsize(out), ssim(src.ref, out), out


# ---- 3. target-size search -------------------------------------------------------------------

def table_target_size(corpora):
    rows = []
    for corpus, paths in corpora:
        listing = WORK / f"t3-{corpus}.txt"
        listing.write_text("".join(f"{p}\n" for p in paths))
        env = dict(os.environ, QUORVEX_BENCH_TARGET_FILES=str(listing))
        r = run([BENCH, "--benchmark_filter=^target_size/", "--benchmark_format=json"], env=env, text=True)
        runs = json.loads(r.stdout)["benchmarks"]
        for pct in (30, 10, 5):
            mine = [b for b in runs if b["name"].startswith(f"target_size/{pct}/")]
            if any("error_message" in b for b in mine):
                sys.exit("target-size search failed: " + next(b["error_message"] for b in mine if "error_message" in b))
            below = [(b["target"] - b["out"]) / b["target"] * 100 for b in mine]
            over = sum(1 for v in below if v < 0)
            rows.append([corpus, f"{pct} %", len(mine), f"{statistics.mean(b['attempts'] for b in mine):.1f}",
                         max(int(b["attempts"]) for b in mine),
                         f"{statistics.mean(b['real_time'] for b in mine):.0f}",
                         f"{sum(b['real_time'] for b in mine) / 1000:.1f}",
                         f"{statistics.median(below):.1f}", f"{min(below):.1f}", f"{max(below):.1f}", over])
    print_table("3. Target-size search (mode auto, quality 86, format keep)",
                ["corpus", "target", "images", "attempts", "max", "ms/image", "total s", "median % below",
                 "min", "max", "over target"], rows,
                ["attempts = compressions of the whole image (the first pass included); "
                 "% below = (target - result) / target"])


# ---- 4. animations ---------------------------------------------------------------------------

def make_animations():
    """GIFs of 30, 90 and 150 frames with uneven delays, and animated WebPs of the same."""
    out = []
    for frames, (w, h), loop in ((30, (320, 240), 0), (90, (480, 270), 3), (150, (400, 300), 0)):
        seq = []
        for f in range(frames):
            im = Image.radial_gradient("L").resize((w, h)).convert("RGB")
            im = Image.merge("RGB", [c.point(lambda v, k=k: (v * (k + 2) + f * 7) % 256)
                                     for k, c in enumerate(im.split())])
            x = int((w - 60) * f / frames)
            im.paste((240, 40 + f % 200, 30), (x, h // 3, x + 60, h // 3 + 60))
            seq.append(im)
        delays = [40 + 20 * (f % 3) for f in range(frames)]
        gif = WORK / f"anim-{frames}.gif"
        seq[0].save(gif, save_all=True, append_images=seq[1:], duration=delays, loop=loop, optimize=False)
        webp = WORK / f"anim-{frames}.webp"
        seq[0].save(webp, save_all=True, append_images=seq[1:], duration=delays, loop=loop, quality=90)
        out += [gif, webp]
    return out


def animation_facts(path):
    """Frame count, every frame's delay in ms and the loop count (0 = forever). WebP is read
    with webpmux: Pillow reports no per-frame durations for it."""
    if Path(path).suffix == ".webp":
        info = run(["webpmux", "-info", str(path)], text=True).stdout
        delays = [int(m.group(1)) for m in re.finditer(r"^ *\d+: +(?:\S+ +){5}(\d+)", info, re.M)]
        loop = int(re.search(r"Loop Count : (\d+)", info).group(1))
        return len(delays), delays, loop
    with Image.open(path) as im:
        delays = []
        for f in range(im.n_frames):
            im.seek(f)
            delays.append(im.info.get("duration", 0))
        return im.n_frames, delays, im.info.get("loop", 1)


def table_animations():
    inputs = make_animations()
    rows = []
    for src in inputs:
        facts = animation_facts(src)
        kind = src.suffix[1:]
        runs = [("ours auto keep", "keep"), ("ours auto -> webp", "image/webp")]
        if kind == "gif":
            runs.append(("ours auto -> gif", "image/gif"))
        for label, fmt in runs:
            out = fresh("t4")
            t0 = time.monotonic()
            [outcomes] = dispatch([([src], settings("auto", 86, fmt, out))])
            rows.append(animation_row(src, label, time.monotonic() - t0, outcomes[0]["output"], facts))
        if kind == "gif":
            for label, cmd in (("gifsicle -O3", ["gifsicle", "-O3", str(src), "-o"]),
                               ("gif2webp -lossy -q 75 -m 4", ["gif2webp", "-quiet", "-lossy", "-q", "75", "-m",
                                                               "4", str(src), "-o"])):
                out = str(fresh("t4") / ("out." + ("gif" if label.startswith("gifsicle") else "webp")))
                t0 = time.monotonic()
                run(cmd + [out])
                rows.append(animation_row(src, label, time.monotonic() - t0, out, facts))
    print_table("4. Animations (ours: quick compress, mode auto: animation route and fitting to 500 KB)",
                ["input", "frames", "input KiB", "tool", "KiB", "s", "frames out", "delays", "loop"], rows,
                ["time includes process start; delays \"kept\" = every frame's delay as in the input, else "
                 "the total running time; loop = the loop count as read (Pillow for GIF, webpmux for WebP) (0 = forever; GIF counts "
                 "repeats, WebP counts plays)"])


def animation_row(src, label, seconds, out, facts):
    frames, delays, loop = animation_facts(out)
    kept_delays = "kept" if delays == facts[1] else f"{sum(delays)} ms total (was {sum(facts[1])})"
    return [src.name, facts[0], f"{src.stat().st_size / 1024:.0f}", label, f"{os.path.getsize(out) / 1024:.0f}",
            f"{seconds:.2f}", frames, kept_delays, f"{facts[2]} -> {loop}"]


# ---- 5. MCP overhead -------------------------------------------------------------------------

class Mcp:
    def __init__(self):
        self.p = subprocess.Popen([QUORVEX, "--mcp"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, text=True, bufsize=1)
        self.id = 0

    def call(self, method, params=None):
        self.id += 1
        t0 = time.monotonic()
        self.p.stdin.write(json.dumps({"jsonrpc": "2.0", "id": self.id, "method": method, "params": params or {}})
                           + "\n")
        self.p.stdin.flush()
        answer = json.loads(self.p.stdout.readline())
        if "result" not in answer or answer["result"].get("isError"):
            sys.exit(f"MCP {method} failed: {json.dumps(answer)[:400]}")
        return time.monotonic() - t0

    def close(self):
        self.p.stdin.close()
        self.p.wait()


def bare_compress_ms(path):
    env = dict(os.environ, QUORVEX_BENCH_BARE_FILE=str(path))
    r = run([BENCH, "--benchmark_filter=^bare_compress/", "--benchmark_format=json"], env=env, text=True)
    [b] = json.loads(r.stdout)["benchmarks"]
    return b["real_time"]


def table_mcp(files):
    rows = []
    t0 = time.monotonic()
    mcp = Mcp()
    mcp.call("initialize", {"protocolVersion": "2025-11-25", "capabilities": {},
                            "clientInfo": {"name": "bench", "version": "1"}})
    start = time.monotonic() - t0
    listing = statistics.median(mcp.call("tools/list") for _ in range(50))
    rows.append(["start to initialize answer", "", f"{start * 1000:.1f}", "", ""])
    rows.append(["tools/list (median of 50)", "", f"{listing * 1000:.2f}", "", ""])
    for f in files:
        out = fresh("t5")
        trips = [mcp.call("tools/call", {"name": "quorvex_compress",
                                         "arguments": {"paths": [str(f)], "outputDirectory": str(out)}})
                 for _ in range(5)]
        trip = statistics.median(trips) * 1000
        bare = bare_compress_ms(f)
        rows.append([f"quorvex_compress, one file (median of 5)", f"{Path(f).name} ({megapixels([f]):.1f} MP)",
                     f"{trip:.1f}", f"{bare:.1f}", f"{trip - bare:+.1f}"])
    mcp.close()
    print_table("5. MCP overhead (quorvex --mcp over pipes)", ["request", "file", "round trip ms",
                                                              "bare compress ms", "overhead ms"], rows,
                ["bare = compress_image on the file's bytes in-process, same settings (manual, quality 86, keep)"])


# ---- inputs and main -------------------------------------------------------------------------

SKIMAGE = Path("/usr/lib/python3/dist-packages/skimage/data")
PHOTOS = ["astronaut.png", "coffee.png", "chelsea.png", "motorcycle_left.png", "ihc.png", "rocket.jpg",
          "hubble_deep_field.jpg", "retina.jpg"]
ART = ["/usr/share/icons/Adwaita/512x512/devices/camera-web.png",
       "/usr/share/icons/Adwaita/512x512/devices/drive-harddisk.png",
       "/usr/share/icons/Adwaita/512x512/devices/input-gaming.png",
       "/usr/share/icons/Adwaita/512x512/mimetypes/x-office-document.png",
       str(SKIMAGE / "logo.png"),
       "/usr/share/matplotlib/mpl-data/sample_data/logo2.png",
       "/usr/share/doc/nodejs/contributing/doc_img/compare-boxplot.png",
       "/usr/share/doc/valgrind/html/images/dh-tree.png"]


def present(paths):
    found = [str(p) for p in paths if Path(p).is_file()]
    if not found:
        sys.exit("no inputs found among: " + ", ".join(map(str, paths)))
    return found


def main():
    photos = sys.argv[1:]
    corpora = [("photos", present(SKIMAGE / p for p in PHOTOS)), ("PNG art", present(ART))]
    started = time.monotonic()
    try:
        table_throughput(photos)
        table_equal_quality(corpora)
        table_target_size(corpora)
        table_animations()
        table_mcp([photos[0], corpora[0][1][0]])
    finally:
        shutil.rmtree(WORK, ignore_errors=True)
    print(f"\nfive tables in {time.monotonic() - started:.0f} s")


if __name__ == "__main__":
    main()
