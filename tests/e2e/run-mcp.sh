#!/usr/bin/env bash
# Runs the MCP server (`tovi-vscode mcp`) against the official TypeScript
# SDK's client and the MCP project's debugging client (command line), with the headless
# bridge behind it. TOVI_BINARY: the built program (default build/tovi-vscode).
set -euo pipefail
source "$(dirname "$0")/headless/prepare.sh"

if [ ! -d "$root/tests/mcp/node_modules" ]; then
  (cd "$root/tests/mcp" && npm ci --no-audit --no-fund --loglevel=error)
fi
cd "$root/tests/mcp"
exec node --test ./*.test.mjs
