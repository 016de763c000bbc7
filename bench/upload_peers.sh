#!/usr/bin/env bash
# A 64 MiB upload to the S3 peer and to the pyftpdlib peer through the provider clients
# (quorvex-upload-once), each next to curl doing the same PUT / STOR.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${BUILD_DIR:-$top/build}"
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
export no_proxy=127.0.0.1,localhost NO_PROXY=127.0.0.1,localhost

free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_ready() { # fifo
  read -r line <"$1"
  [ "$line" = ready ] || { echo "peer did not start" >&2; exit 1; }
}

head -c $((64 << 20)) /dev/urandom >"$work/file"

s3=$(free_port)
mkfifo "$work/s3.ready"
timeout 300 node "$top/tests/peers/s3/start.cjs" "$s3" "$work/s3" >"$work/s3.ready" 2>/dev/null &
pids+=($!)
wait_ready "$work/s3.ready"

ftp=$(free_port)
low=$(free_port)
mkdir -p "$work/ftproot"
mkfifo "$work/ftp.ready"
timeout 300 /usr/bin/python3 "$top/tests/peers/ftpd.py" "$ftp" "$work/ftproot" "$low" $((low + 20)) \
  "$work/ftp.log" >"$work/ftp.ready" 2>/dev/null &
pids+=($!)
wait_ready "$work/ftp.ready"

# curl 7.88 sends no x-amz-content-sha256 of its own, which the peer requires: it gets the
# body's hash computed beforehand (so its runs leave the hashing out).
hash=$(sha256sum "$work/file" | cut -d' ' -f1)
once="$build/quorvex-upload-once data=$work/file fileName=bench.bin mimeType=application/octet-stream"
hyperfine --runs 5 \
  -n "upload s3" "$once provider=s3 endpoint=http://127.0.0.1:$s3 bucket=photos accessKey=S3RVER secret=S3RVER" \
  -n "curl --aws-sigv4" "curl -sf --aws-sigv4 aws:amz:us-east-1:s3 -u S3RVER:S3RVER -H 'x-amz-content-sha256: $hash' -T $work/file http://127.0.0.1:$s3/photos/f"
hyperfine --runs 5 \
  -n "upload ftp" "$once provider=ftp endpoint=127.0.0.1 port=$ftp username=u secret=p" \
  -n "curl ftp" "curl -sf -T $work/file ftp://u:p@127.0.0.1:$ftp/f"
