#!/usr/bin/env bash
# See upload_memory.py: 64 MiB WebDAV upload, peak RSS and wall time against curl -T.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
QUORVEX_BUILD_DIR="${BUILD_DIR:-$here/../build}" exec /usr/bin/python3 "$here/upload_memory.py"
