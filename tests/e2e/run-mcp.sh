#!/usr/bin/env bash
# Runs the MCP server (`tovi-vscode mcp`) against the official TypeScript
# clients: the 1.x SDK's, the v2 client (revision 2026-07-28 pinned, its
# default and its auto mode), the MCP project's debugging client (command
# line) and its conformance suite (through an HTTP bridge, on Node 22 from
# npm), with the headless bridge behind it. TOVI_BINARY: the built program (default build/tovi-vscode).
set -euo pipefail
source "$(dirname "$0")/headless/prepare.sh"

# Installed again when the lock file is newer than the last install (npm's own record of it).
if [ "$root/tests/mcp/package-lock.json" -nt "$root/tests/mcp/node_modules/.package-lock.json" ]; then
  (cd "$root/tests/mcp" && npm ci --no-audit --no-fund --loglevel=error)
fi
cd "$root/tests/mcp"
exec node --test ./*.test.mjs
