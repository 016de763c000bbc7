#!/usr/bin/env bash
# Five tables against the tools users would pick instead (bench/against_tools.py). The
# throughput table takes QUORVEX_BENCH_THROUGHPUT_PHOTOS photos of 12 MP (default 24);
# QUORVEX_BENCH_THROUGHPUT_FORMATS (say "jpeg") limits it to those rows.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/photos.sh"
count=${QUORVEX_BENCH_THROUGHPUT_PHOTOS:-24}
make_photos "$count"
mapfile -t list < <(for i in $(seq 1 "$count"); do echo "$photos/p$i.jpg"; done)
exec /usr/bin/python3 "$here/against_tools.py" "${list[@]}"
