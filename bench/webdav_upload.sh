#!/usr/bin/env bash
# A 64 MiB WebDAV upload to Apache's mod_dav on loopback: upload_image through the dispatch
# harness, its bytes sent by address as the windows send them and (for other callers) as a
# number array, next to curl's PUT of the same file. Root only (Apache drops to www-data).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="${BUILD_DIR:-$here/build}"
if [ "$(id -u)" -ne 0 ]; then echo "webdav_upload: skipped (needs root)"; exit 0; fi
T=$(mktemp -d /tmp/quorvex-dav-bench-XXXXXX)
chmod 755 "$T"
pid=""
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$T"; }
trap cleanup EXIT
export no_proxy=127.0.0.1,localhost NO_PROXY=127.0.0.1,localhost
mkdir -p "$T/files" "$T/lock"
chown www-data:www-data "$T/files" "$T/lock"
htpasswd -bc "$T/users" u p >/dev/null 2>&1
DAV=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
sed -e "s|\$ROOT_DIR|$T|g" -e "s|\$DAV|$DAV|g" "$here/tests/peers/dav/httpd.conf.in" >"$T/httpd.conf"
timeout 1800 /usr/sbin/apache2 -f "$T/httpd.conf" -DFOREGROUND 2>"$T/apache.log" &
pid=$!
for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$DAV") 2>/dev/null && break; sleep 0.1; done

head -c $((64 << 20)) /dev/urandom >"$T/f"
/usr/bin/python3 - "$T" "$DAV" <<'PY'
import json, sys
t, port = sys.argv[1], sys.argv[2]
with open(t + "/f", "rb") as f:
    data = f.read()
p = {"provider": "webdav", "endpoint": "http://127.0.0.1:%s/" % port, "bucket": "", "region": "",
     "accessKey": "", "username": "u", "port": 0, "remotePath": "", "publicBaseUrl": "",
     "keyPath": "", "secret": "p", "fileName": "q", "mimeType": "application/octet-stream"}
with open(t + "/payload.json", "w") as out:
    json.dump(p, out)
with open(t + "/call.jsonl", "w") as out:
    out.write('{"id":1,"call":"upload_image","args":{"payload":')
    out.write(json.dumps(p)[:-1] + ',"data":[' + ",".join(map(str, data)) + "]}}}\n")
PY

hyperfine --runs 5 \
  -n quorvex "/usr/bin/python3 $here/bench/sent_upload.py $build/quorvex-dispatch $T/payload.json $T/f" \
  -n quorvex-number-array "$build/quorvex-dispatch <$T/call.jsonl >/dev/null" \
  -n curl "curl -sf -u u:p -T $T/f http://127.0.0.1:$DAV/c"
# The same without the processes' start, in turn with curl:
# the sending and the call alone, as an open window pays them.
for _ in 1 2 3; do
  /usr/bin/python3 "$here/bench/sent_upload.py" "$build/quorvex-dispatch" "$T/payload.json" "$T/f" --report
  /usr/bin/time -f "curl: %e s" curl -sf -u u:p -T "$T/f" "http://127.0.0.1:$DAV/c"
done
cmp "$T/f" "$T/files/q"
echo "webdav_upload: remote copy matches"
