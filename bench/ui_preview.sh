#!/usr/bin/env bash
# See ui_preview.py: the live preview of a 12-MP JPEG of about 2 MB in the main window against
# the bare core encode, where one compression's time goes, and "Apply to all" over 50 photos
# at concurrency 1, 4 and 8 against quick_compress_paths of the same files.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/photos.sh"
make_photos "${QUORVEX_UI_PREVIEW_COUNT:-50}"
# Beside the numbered photos, not among them: the other benchmarks take every .jpg there.
preview="$photos/preview/photo-2mb.jpg"
mkdir -p "$photos/preview"
[ -s "$preview" ] || /usr/bin/convert -seed 7 -size 4000x3000 plasma:fractal -quality 89 "$preview"
QUORVEX_BUILD_DIR="${BUILD_DIR:-$here/../build}" exec /usr/bin/python3 "$here/ui_preview.py" "$photos" "$preview"
