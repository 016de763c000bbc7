#!/usr/bin/env bash
# 100 photos of 12 MP through one quorvex_compress call (wall time), against a rough
# baseline: djpeg | cjpeg -quality 86 over the same files, 8-way parallel through xargs.
set -euo pipefail
build="${BUILD_DIR:-$(cd "$(dirname "$0")/.." && pwd)/build}"
. "$(dirname "$0")/photos.sh"
count=100
make_photos "$count"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
now() { date +%s.%N; }

paths=$(for i in $(seq 1 $count); do printf '"%s/p%d.jpg",' "$photos" "$i"; done | sed 's/,$//')
printf '%s\n' '{"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25"}}' \
  "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"quorvex_compress\",\"arguments\":{\"paths\":[$paths],\"outputDirectory\":\"$work/ours\"}}}" >"$work/in"
t0=$(now)
"$build/quorvex" --mcp <"$work/in" >"$work/answer"
t1=$(now)
grep -q '"isError":false' "$work/answer" || { echo "compress failed: $(head -c 400 "$work/answer")" >&2; exit 1; }
failed=$( (grep -o '\\"error\\":\\"' "$work/answer" || true) | wc -l)

mkdir -p "$work/cjpeg"
t2=$(now)
(cd "$photos" && for i in $(seq 1 $count); do echo "p$i.jpg"; done |
  xargs -P8 -I{} sh -c 'djpeg "$1" | cjpeg -quality 86 -outfile "$2/$1"' _ {} "$work/cjpeg")
t3=$(now)
awk -v a="$t0" -v b="$t1" -v c="$t2" -v d="$t3" -v n=$count -v f="$failed" 'BEGIN {
  printf "quorvex_compress, %d photos of 12 MP: %.2f s (%d failed); djpeg|cjpeg xargs -P8: %.2f s\n", n, b - a, f, d - c }'
