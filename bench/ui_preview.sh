#!/usr/bin/env bash
# See ui_preview.py: drop -> live result, and "Apply to all" over 50 photos at concurrency
# 1, 4 and 8 in the main window, against quick_compress_paths of the same files.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/photos.sh"
make_photos "${QUORVEX_UI_PREVIEW_COUNT:-50}"
QUORVEX_BUILD_DIR="${BUILD_DIR:-$here/../build}" exec /usr/bin/python3 "$here/ui_preview.py" "$photos"
