#!/usr/bin/env bash
# See export_roundtrip.py: results of 1, 8 and 64 MiB through export_images, against cp.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
export QUORVEX_BUILD_DIR="${BUILD_DIR:-$here/../build}"
exec xvfb-run -a -s "-screen 0 1920x1080x24" /usr/bin/python3 "$here/export_roundtrip.py"
