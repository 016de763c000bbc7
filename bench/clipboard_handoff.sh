#!/usr/bin/env bash
# See clipboard_handoff.py: the monitor's hand-off of a copied 4000 x 3000 PNG against the
# transfer alone, the page's take and the image's card in the floating window, and the peak
# memory over a 128 MiB image.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
QUORVEX_BUILD_DIR="${BUILD_DIR:-$here/../build}" exec /usr/bin/python3 "$here/clipboard_handoff.py"
