#!/usr/bin/env bash
# Start-up of the MCP mode beside a minimal stdio server (bench/mcp_startup.py). Target on
# a quiet 8-core machine: a median of at most 60 ms to the initialize answer.
# QUORVEX_OTHER=path runs an older executable beside it.
set -euo pipefail
build="${BUILD_DIR:-$(cd "$(dirname "$0")/.." && pwd)/build}"
/usr/bin/python3 "$(dirname "$0")/mcp_startup.py" "$build" ${QUORVEX_OTHER:+"$QUORVEX_OTHER"}
