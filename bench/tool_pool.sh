#!/usr/bin/env bash
# The conversion tool's four-at-a-time road against one batch call and against cwebp
# (bench/tool_pool.py), on QUORVEX_BENCH_TOOL_PHOTOS photos of 12 MP (default 200).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/photos.sh"
count=${QUORVEX_BENCH_TOOL_PHOTOS:-200}
make_photos "$count"
mapfile -t list < <(for i in $(seq 1 "$count"); do echo "$photos/p$i.jpg"; done)
exec /usr/bin/python3 "$here/tool_pool.py" "${list[@]}"
