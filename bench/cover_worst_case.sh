#!/usr/bin/env bash
# quorvex_create_cover at its largest: a 4096x4096 canvas, a 4096 square, blur 150 and a
# 40 px border over a 12-MP photo. Records wall time and peak RSS (target: RSS < 1.5 GiB).
# With QUORVEX_UBSAN_BUILD set to a build made with
#   -DCMAKE_CXX_FLAGS="-fsanitize=undefined,float-cast-overflow -fno-sanitize-recover=all"
# it also runs the "nan"/"inf" numeric strings through that build, which must stay silent.
set -euo pipefail
build="${BUILD_DIR:-$(cd "$(dirname "$0")/.." && pwd)/build}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

/usr/bin/convert -seed 7 -size 4000x3000 plasma:fractal -quality 90 "$work/src.jpg"

request() {  # $1 = arguments object
  printf '%s\n' '{"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2024-11-05"}}' \
    "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"quorvex_create_cover\",\"arguments\":$1}}"
}
worst="{\"imagePath\":\"$work/src.jpg\",\"outputPath\":\"$work/out/c.png\",\"config\":{\"canvasW\":4096,\"canvasH\":4096,\"innerSize\":4096,\"shadowBlur\":150,\"borderType\":\"solid\",\"borderWidth\":40}}"

for run in 1 2 3; do
  rm -rf "$work/out"
  request "$worst" | /usr/bin/time -v "$build/quorvex" --mcp >"$work/answer" 2>"$work/time"
  grep -q '"isError":false' "$work/answer" || { echo "cover failed: $(head -c 400 "$work/answer")" >&2; exit 1; }
  wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time")
  rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time")
  echo "cover worst case run $run: wall $wall, peak RSS $((rss / 1024)) MiB (limit 1536 MiB)"
done

if [ -n "${QUORVEX_UBSAN_BUILD:-}" ]; then
  args="{\"imagePath\":\"$work/src.jpg\",\"outputPath\":\"$work/nan/c.png\",\"config\":{\"innerSize\":\"nan\",\"zoom\":\"inf\"}}"
  request "$args" | "$QUORVEX_UBSAN_BUILD/quorvex" --mcp >"$work/answer" 2>"$work/ubsan"
  grep -q '"width":1200' "$work/answer" || { echo "nan/inf call failed: $(head -c 400 "$work/answer")" >&2; exit 1; }
  if [ -s "$work/ubsan" ]; then echo "UBSan reported:"; cat "$work/ubsan"; exit 1; fi
  echo "cover nan/inf strings under UBSan (float-cast-overflow): silent"
fi
