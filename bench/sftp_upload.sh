#!/usr/bin/env bash
# A 64 MiB SFTP upload to OpenSSH on loopback: upload_image through the dispatch harness,
# its bytes sent by address as the windows send them and (for other callers) as a number
# array, next to curl (the same libssh2) and OpenSSH's own sftp client. Root only (sshd
# logs in as root here).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="${BUILD_DIR:-$here/build}"
if [ "$(id -u)" -ne 0 ]; then echo "sftp_upload: skipped (needs root)"; exit 0; fi
T=$(mktemp -d /tmp/quorvex-sftp-bench-XXXXXX)
chmod 755 "$T"
pid=""
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$T"; }
trap cleanup EXIT
for k in ed25519 ecdsa rsa; do ssh-keygen -q -t "$k" -N '' -f "$T/host_$k"; done
ssh-keygen -q -t ed25519 -N '' -f "$T/id_user"
cp "$T/id_user.pub" "$T/authorized_keys"
mkdir -p "$T/start" "$T/up" "$T/home/.ssh"
SSH=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
sed -e "s|\$SSH|$SSH|g" -e "s|\$T|$T|g" "$here/tests/peers/sshd_config.in" >"$T/sshd_config"
mkdir -p /run/sshd
timeout 1800 /usr/sbin/sshd -D -e -f "$T/sshd_config" 2>"$T/sshd.log" &
pid=$!
for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$SSH") 2>/dev/null && break; sleep 0.1; done
# Only the ed25519 key: curl asks for the first recorded type, and an RSA host key
# (SHA-1 in this libssh2) is refused by OpenSSH.
ssh-keyscan -t ed25519 -p "$SSH" 127.0.0.1 >"$T/home/.ssh/known_hosts" 2>/dev/null

head -c $((64 << 20)) /dev/urandom >"$T/f"
/usr/bin/python3 - "$T" "$SSH" <<'PY'
import json, sys
t, port = sys.argv[1], sys.argv[2]
with open(t + "/f", "rb") as f:
    data = f.read()
p = {"provider": "sftp", "endpoint": "sftp://127.0.0.1:%s%s/up" % (port, t), "bucket": "", "region": "",
     "accessKey": "", "username": "root", "port": 0, "remotePath": "", "publicBaseUrl": "",
     "keyPath": t + "/id_user", "secret": "", "fileName": "q", "mimeType": "application/octet-stream"}
with open(t + "/payload.json", "w") as out:
    json.dump(p, out)
with open(t + "/call.jsonl", "w") as out:
    out.write('{"id":1,"call":"upload_image","args":{"payload":')
    out.write(json.dumps(p)[:-1] + ',"data":[' + ",".join(map(str, data)) + "]}}}\n")
# The same call for a provider that does not exist: the cost of the JSON payload alone.
p["provider"] = "none"
with open(t + "/json-only.jsonl", "w") as out:
    out.write('{"id":1,"call":"upload_image","args":{"payload":')
    out.write(json.dumps(p)[:-1] + ',"data":[' + ",".join(map(str, data)) + "]}}}\n")
PY
printf 'put %s/f %s/up/s\n' "$T" "$T" >"$T/batch"

export HOME="$T/home"
hyperfine --runs 5 \
  -n quorvex "/usr/bin/python3 $here/bench/sent_upload.py $build/quorvex-dispatch $T/payload.json $T/f" \
  -n quorvex-number-array "$build/quorvex-dispatch <$T/call.jsonl >/dev/null" \
  -n quorvex-json-only "$build/quorvex-dispatch <$T/json-only.jsonl >/dev/null" \
  -n curl "curl -s -T $T/f --key $T/id_user --pubkey $T/id_user.pub -u root: sftp://127.0.0.1:$SSH$T/up/c" \
  -n openssh "sftp -q -b $T/batch -i $T/id_user -P $SSH -o UserKnownHostsFile=$T/home/.ssh/known_hosts root@127.0.0.1"
cmp "$T/f" "$T/up/q"
# The same without the processes' start, in turn with curl:
# the sending and the call alone, as an open window pays them.
for _ in 1 2 3; do
  /usr/bin/python3 "$here/bench/sent_upload.py" "$build/quorvex-dispatch" "$T/payload.json" "$T/f" --report
  /usr/bin/time -f "curl: %e s" curl -s -T "$T/f" --key "$T/id_user" --pubkey "$T/id_user.pub" -u root: "sftp://127.0.0.1:$SSH$T/up/c"
done
rm "$T/up/q"
/usr/bin/python3 "$here/bench/sent_upload.py" "$build/quorvex-dispatch" "$T/payload.json" "$T/f"
cmp "$T/f" "$T/up/q"
echo "sftp_upload: remote copy matches"
