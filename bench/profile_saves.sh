#!/usr/bin/env bash
# See profile_saves.py: a quality slider drag in the real main window and the profile saves it makes.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
QUORVEX_BUILD_DIR="${BUILD_DIR:-$here/../build}" exec /usr/bin/python3 "$here/profile_saves.py"
