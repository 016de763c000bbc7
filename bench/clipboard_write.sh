#!/usr/bin/env bash
# copy_image_path of a 24-megapixel WebP through the harness (the work is a decode and a
# PNG encode of the rendition) against ImageMagick's `convert in.webp png:-`. Target: ours
# at most 1.5 times convert's time.
set -euo pipefail
build="${BUILD_DIR:-$(cd "$(dirname "$0")/.." && pwd)/build}"
cache="${QUORVEX_BENCH_PHOTOS:-${TMPDIR:-/tmp}/quorvex-bench-photos}"
mkdir -p "$cache"
webp="$cache/clipboard-24mp.webp"
if [ ! -s "$webp" ]; then
  echo "making $webp (kept for later runs)"
  /usr/bin/convert -seed 7 -size 6000x4000 plasma:fractal -quality 85 "$webp"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/run"
printf '{"id":1,"call":"copy_image_path","args":{"path":"%s"}}\n' "$webp" >"$work/call"
cat >"$work/ours.sh" <<SH
HOME="$work" XDG_RUNTIME_DIR="$work/run" XDG_CACHE_HOME="$work/cache" "$build/quorvex-dispatch" <"$work/call" \
  | grep -q '"ok":null'
SH
sh "$work/ours.sh" || { echo "copy_image_path failed"; exit 1; }
hyperfine --warmup 1 --runs 5 \
  -n quorvex "sh $work/ours.sh" \
  -n convert "/usr/bin/convert $webp png:- >/dev/null"
