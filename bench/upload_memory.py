"""A 64 MiB image uploaded to a loopback WebDAV peer through quorvex-dispatch: peak RSS of
the dispatcher (target: below 600 MB, the argument text is read as a stream) and wall
time, next to `curl -T` of the same bytes to the same peer. Run by upload_memory.sh."""
import json
import os
import random
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "blackbox"))
from harness import dispatch_binary  # noqa: E402
from loopback import NO_PROXY_ENV  # noqa: E402
from mkpayload import FIELDS  # noqa: E402
from test_upload_webdav import DavPeer  # noqa: E402

SIZE = 64 * 1024 * 1024


def write_call(path, data, fields):
    # The payload as the UI sends it: the bytes as a JSON number array, written piecewise
    # (a 64 Mi-element list through json.dumps would need gigabytes here).
    with open(path, "w") as f:
        f.write('{"id":1,"call":"upload_image","args":{"payload":{')
        for k in FIELDS:
            if k != "data":
                f.write(json.dumps(k) + ":" + json.dumps(fields.get(k, 0 if k == "port" else
                                                                  True if k == "pathStyle" else "")) + ",")
        f.write('"data":[')
        step = 1 << 20
        for i in range(0, len(data), step):
            if i:
                f.write(",")
            f.write(",".join(map(str, data[i:i + step])))
        f.write("]}}}\n")


def main():
    peer = DavPeer()
    work = tempfile.mkdtemp(prefix="quorvex-upmem-")
    try:
        data = random.Random(5).randbytes(SIZE)
        img = os.path.join(work, "big.bin")
        with open(img, "wb") as f:
            f.write(data)
        call = os.path.join(work, "call.jsonl")
        base = "http://127.0.0.1:%d/" % peer.port
        write_call(call, data, dict(provider="webdav", endpoint=base, username="u", secret="p",
                                    remotePath="x", fileName="big.png", mimeType="image/png"))
        print("argument text: %d MiB" % (os.path.getsize(call) >> 20))
        env = dict(os.environ, **NO_PROXY_ENV)
        t0 = time.time()
        with open(call, "rb") as inp:
            p = subprocess.run(["/usr/bin/time", "-v", dispatch_binary()], stdin=inp, capture_output=True, env=env)
        wall = time.time() - t0
        answer = p.stdout.decode(errors="replace").strip().splitlines()
        ok = any('"id":1,"ok"' in line for line in answer)
        rss = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", p.stderr.decode()).group(1))
        stored = os.path.join(peer.files, "x", "big.png")
        same = os.path.exists(stored) and open(stored, "rb").read() == data
        print("quorvex-dispatch upload: %s, stored bytes %s, wall %.2f s, peak RSS %d MiB (limit 600 MB)"
              % ("ok" if ok else "FAILED " + (answer[-1][:300] if answer else ""), "equal" if same else "DIFFER",
                 wall, rss >> 10))
        t0 = time.time()
        subprocess.run(["curl", "-sS", "-o", "/dev/null", "-T", img, "-u", "u:p", base + "x/f"], check=True, env=env)
        print("curl -T of the same bytes: wall %.2f s" % (time.time() - t0))
        return 0 if ok and same and rss * 1024 < 600e6 else 1
    finally:
        peer.stop()
        subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    sys.exit(main())
