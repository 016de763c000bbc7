#!/usr/bin/env bash
# See update_download.py: 100 MiB update over loopback HTTPS against curl.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
QUORVEX_BUILD_DIR="${BUILD_DIR:-$here/../build}" exec /usr/bin/python3 "$here/update_download.py"
