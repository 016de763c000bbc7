# Sourced by the benchmark scripts: 12-MP JPEG photos p1.jpg..pN.jpg in $photos, made once
# and kept between runs (making them takes longer than most benchmarks).
photos="${QUORVEX_BENCH_PHOTOS:-${TMPDIR:-/tmp}/quorvex-bench-photos}"

make_photos() {
  local count=$1 missing
  mkdir -p "$photos"
  missing=$(for i in $(seq 1 "$count"); do [ -s "$photos/p$i.jpg" ] || echo "$i"; done)
  if [ -n "$missing" ]; then
    echo "making $(echo "$missing" | wc -w) photos in $photos (kept for later runs)"
    echo "$missing" | xargs -P8 -I{} /usr/bin/convert -seed {} -size 4000x3000 plasma:fractal -quality 90 "$photos/p{}.jpg"
  fi
}
