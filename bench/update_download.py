"""Update download of 100 MiB from a loopback HTTPS server: install_update through
quorvex-dispatch (download, signature check and install) against
`curl --cacert ... -o /dev/null` of the same file from the same server. Run by
update_download.sh; the signature check alone is BM_verify_update_100MiB in quorvex-bench."""
import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "blackbox"))
from harness import Harness  # noqa: E402
from loopback import NO_PROXY_ENV, HttpServer, Reply  # noqa: E402
from test_update_install import make_fixtures, read, run  # noqa: E402

SIZE = 100 * 1024 * 1024


def main():
    d = tempfile.mkdtemp(prefix="quorvex-update-bench-")
    try:
        make_fixtures(d)
        with open(os.path.join(d, "big.bin"), "wb") as f:
            f.write(os.urandom(SIZE))
        run("minisign", "-S", "-s", "k.key", "-m", "big.bin", "-t", "file:big.bin", cwd=d)
        with HttpServer({}, lifetime=600, tls=(os.path.join(d, "srv.pem"), os.path.join(d, "srv.key"))) as server:
            doc = {"version": "9.9.9", "notes": "", "pub_date": "2026-12-01T00:00:00Z",
                   "platforms": {"linux-x86_64": {"url": server.url("/big.bin"),
                                                  "signature": base64.b64encode(read(d, "big.bin.minisig")).decode()}}}
            server.routes["/latest.json"] = Reply(200, json.dumps(doc).encode())
            server.routes["/big.bin"] = Reply(200, read(d, "big.bin"))
            env = dict(NO_PROXY_ENV, SSL_CERT_FILE=os.path.join(d, "ca.pem"))
            settings = {"updater": {"endpoints": [server.url("/latest.json")],
                                    "pubkey": base64.b64encode(read(d, "k.pub")).decode()},
                        "packageType": "none"}
            for attempt in range(3):
                app = os.path.join(d, "app%d" % attempt)
                os.makedirs(app)
                exe = os.path.join(app, "quorvex")
                shutil.copy("/bin/true", exe)
                with Harness(settings=settings, exe_path=exe, env=env, timeout=600) as h:
                    t0 = time.time()
                    answer = h.answer(h.call("install_update", {"progress": {"__channel": 1}}), timeout=600)
                    ours = time.time() - t0
                if answer.get("ok", "missing") is not None or read(app, "quorvex") != read(d, "big.bin"):
                    print("install_update failed: %r" % answer)
                    return 1
                t0 = time.time()
                subprocess.run(["curl", "-sS", "--cacert", os.path.join(d, "ca.pem"), "-o", "/dev/null",
                                server.url("/big.bin")], check=True, env=env)
                curl = time.time() - t0
                print("100 MiB update: install_update %.2f s (%.0f MiB/s, download + check + install), "
                      "curl download %.2f s (%.0f MiB/s)" % (ours, 100 / ours, curl, 100 / curl))
        return 0
    finally:
        shutil.rmtree(d, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
