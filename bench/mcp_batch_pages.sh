#!/usr/bin/env bash
# 12-MP batch throughput of one quorvex_compress call with and without the allocator's
# transparent huge pages (GLIBC_TUNABLES=glibc.malloc.hugetlb=1, the setting the program
# used to restart itself with at every start), per output format, the two settings run in
# turn. PHOTOS (24) photos, FORMATS ("keep image/webp image/avif"), RUNS (3) each.
set -euo pipefail
build="${BUILD_DIR:-$(cd "$(dirname "$0")/.." && pwd)/build}"
. "$(dirname "$0")/photos.sh"
count="${PHOTOS:-24}"
runs="${RUNS:-3}"
make_photos "$count"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
paths=$(for i in $(seq 1 "$count"); do printf '"%s/p%d.jpg",' "$photos" "$i"; done | sed 's/,$//')

# One call into a fresh folder; fails loudly when the tool reports an error.
cat >"$work/one.sh" <<'ONE'
#!/usr/bin/env bash
set -euo pipefail
out=$(mktemp -d "$WORK/out.XXXXXX")
printf '%s\n' '{"jsonrpc":"2.0","id":0,"method":"initialize"}' \
  "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"quorvex_compress\",\"arguments\":{\"paths\":[$PATHS],\"format\":\"$FORMAT\",\"outputDirectory\":\"$out\"}}}" |
  "$EXE" --mcp >"$out.answer"
grep -q '"isError":false' "$out.answer" || { echo "compress failed: $(head -c 300 "$out.answer")" >&2; exit 1; }
if grep -q '\\"error\\":\\"' "$out.answer"; then echo "a path failed: $(head -c 300 "$out.answer")" >&2; exit 1; fi
rm -rf "$out" "$out.answer"
ONE
chmod +x "$work/one.sh"
export WORK="$work" PATHS="$paths" EXE="$build/quorvex"
for format in ${FORMATS:-keep image/webp image/avif}; do
  echo "-- $count photos of 12 MP to $format"
  FORMAT="$format" hyperfine --runs "$runs" --warmup 1 -N \
    -n "huge pages on" "env GLIBC_TUNABLES=glibc.malloc.hugetlb=1 $work/one.sh" \
    -n "huge pages off" "env GLIBC_TUNABLES=glibc.malloc.hugetlb=0 $work/one.sh"
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
