#!/usr/bin/env bash
# See image_entries.py: 1,000 photo entries against identify -ping and convert -thumbnail.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/photos.sh"
make_photos 100
QUORVEX_BUILD_DIR="${BUILD_DIR:-$here/../build}" exec /usr/bin/python3 "$here/image_entries.py" "$photos"
