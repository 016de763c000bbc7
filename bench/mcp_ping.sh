#!/usr/bin/env bash
# 100,000 ping lines through the MCP server; the whole run should stay well under a second.
set -euo pipefail
build="${BUILD_DIR:-$(cd "$(dirname "$0")/.." && pwd)/build}"
lines=$(mktemp)
trap 'rm -f "$lines"' EXIT
seq 100000 | sed 's/.*/{"jsonrpc":"2.0","id":&,"method":"ping"}/' >"$lines"
hyperfine --warmup 1 --runs 5 "$build/quorvex --mcp <$lines >/dev/null"
