#!/usr/bin/env bash
# See library_view.py: time from choosing the library tab to its first card, and the size of
# the library database, with 0, 500 and 2,000 records of about 1 MB each.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
QUORVEX_BUILD_DIR="${BUILD_DIR:-$here/../build}" exec /usr/bin/python3 "$here/library_view.py" ${QUORVEX_LIBRARY_COUNTS:-0 500 2000}
