#!/usr/bin/env bash
# See ui_import.py: 1,000 photos dropped into the main window, against the core's entries alone.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/photos.sh"
make_photos 100
QUORVEX_BUILD_DIR="${BUILD_DIR:-$here/../build}" exec /usr/bin/python3 "$here/ui_import.py" "$photos"
