#!/usr/bin/env bash
# Quick compress throughput: 48 photos of 4000x3000 to WebP q80 through quick_compress_paths
# (run_quick_compress_batch), against a cwebp shell loop with the same parallelism, on all
# cores (N=8) and on two (taskset -c 0,1, N=2). Target: at least 0.95x the shell loop.
set -euo pipefail
build="${BUILD_DIR:-$(cd "$(dirname "$0")/.." && pwd)/build}"
. "$(dirname "$0")/photos.sh"
count=48
make_photos "$count"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
now() { date +%s.%N; }
rate() { awk -v n=$count -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", n / (b - a) }'; }

settings_for() {
  printf '{"quality":80,"scale":100,"format":"image/webp","stripMetadata":true,"preventLarger":false,"exportMode":"fixed-folder","exportSuffix":"-quorvex","fixedFolder":"%s"}' "$1"
}
paths=$(ls "$photos"/p*.jpg | head -n $count | sed 's/.*/"&"/' | paste -sd, -)

run_ours() {  # $1 = taskset cpu list or ""
  local out="$work/ours-$RANDOM"
  local line="{\"id\":1,\"call\":\"quick_compress_paths\",\"args\":{\"paths\":[$paths],\"settings\":$(settings_for "$out")}}"
  local t0 t1
  t0=$(now)
  if [ -n "$1" ]; then printf '%s\n' "$line" | taskset -c "$1" "$build/quorvex-dispatch" >"$work/answer"
  else printf '%s\n' "$line" | "$build/quorvex-dispatch" >"$work/answer"; fi
  t1=$(now)
  if ! grep -q '"ok"' "$work/answer" || grep -q '"error":"' "$work/answer"; then
    echo "quick compress failed: $(head -c 400 "$work/answer")" >&2
    exit 1
  fi
  rm -rf "$out"
  rate "$t0" "$t1"
}

run_cwebp() {  # $1 = N, $2 = taskset cpu list or ""
  local out="$work/cwebp-$RANDOM"
  mkdir -p "$out"
  local t0 t1
  t0=$(now)
  (cd "$photos" && ls p*.jpg | head -n $count |
    if [ -n "$2" ]; then taskset -c "$2" xargs -P"$1" -I{} cwebp -quiet -q 80 {} -o "$out/{}.webp"
    else xargs -P"$1" -I{} cwebp -quiet -q 80 {} -o "$out/{}.webp"; fi)
  t1=$(now)
  rm -rf "$out"
  rate "$t0" "$t1"
}

for setup in "8:" "2:0,1"; do
  n=${setup%%:*}
  cpus=${setup#*:}
  ours=$(run_ours "$cpus")
  loop=$(run_cwebp "$n" "$cpus")
  ratio=$(awk -v a="$ours" -v b="$loop" 'BEGIN { printf "%.2f", a / b }')
  echo "quick compress N=$n${cpus:+ (cpus $cpus)}: ours $ours files/s, cwebp loop $loop files/s, ratio $ratio (target >= 0.95)"
done
