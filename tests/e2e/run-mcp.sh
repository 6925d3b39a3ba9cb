#!/usr/bin/env bash
# Runs the MCP server (`tovi-vscode mcp`) against the official TypeScript
# clients: the 1.x SDK's, the v2 client (revision 2026-07-28 pinned, its
# default and its auto mode) and the MCP project's debugging client (command
# line), with the headless bridge behind it. TOVI_BINARY: the built program (default build/tovi-vscode).
set -euo pipefail
source "$(dirname "$0")/headless/prepare.sh"

if [ ! -d "$root/tests/mcp/node_modules" ]; then
  (cd "$root/tests/mcp" && npm ci --no-audit --no-fund --loglevel=error)
fi
cd "$root/tests/mcp"
exec node --test ./*.test.mjs
