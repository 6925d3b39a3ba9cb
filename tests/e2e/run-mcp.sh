#!/usr/bin/env bash
# Runs the MCP server (`tovi-vscode mcp`) against the official TypeScript
# SDK's client and the MCP Inspector's command line, with the headless
# bridge behind it. TOVI_BINARY: the built program (default build/tovi-vscode).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
export TOVI_BINARY=${TOVI_BINARY:-$root/build/tovi-vscode}
if [ ! -x "$TOVI_BINARY" ]; then
  echo "run-mcp: no program at $TOVI_BINARY (build it first)" >&2
  exit 1
fi

ext=$root/extension
bridge=$ext/out-tsc/test/headless/bridge.js
if [ ! -d "$ext/node_modules" ]; then
  (cd "$ext" && npm ci --no-audit --no-fund --loglevel=error)
fi
if [ ! -f "$bridge" ] || [ -n "$(find "$ext/src" "$ext/test" "$ext/package.json" \( -name '*.ts' -o -name package.json \) -newer "$bridge" -print -quit)" ]; then
  (cd "$ext" && npx tsc -p .)
fi
if [ ! -d "$root/tests/mcp/node_modules" ]; then
  (cd "$root/tests/mcp" && npm ci --no-audit --no-fund --loglevel=error)
fi

cd "$root/tests/mcp"
exec node --test ./*.test.mjs
