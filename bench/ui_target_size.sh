#!/usr/bin/env bash
# See ui_target_size.py: the interface's target-size search in the probe window.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/photos.sh"
make_photos 1
export QUORVEX_BUILD_DIR="${BUILD_DIR:-$here/../build}"
exec xvfb-run -a -s "-screen 0 1920x1080x24" /usr/bin/python3 "$here/ui_target_size.py" "$photos/p1.jpg"
