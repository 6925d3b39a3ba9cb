#!/usr/bin/env bash
# End-to-end suite against a real code-server and its extension host, driven through headless
# Chromium. Starts and stops everything it uses and puts the machine back as it found it.
# Env: TOVI_BINARY (the built program; default build/tovi-vscode), TOVI_ARTIFACTS (screenshots;
# default beside the program in e2e-real/), TOVI_CACHE (code-server cache).
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
export TOVI_BINARY=${TOVI_BINARY:-$root/build/tovi-vscode}
[ -x "$TOVI_BINARY" ] || { echo "run-real-editor: program not built: $TOVI_BINARY" >&2; exit 1; }

start=$(date +%s)
bash scripts/editor-setup.sh >/dev/null
echo "run-real-editor: code-server ready in $(($(date +%s) - start)) s"

# The files share machine-wide things (/usr/lib/code-server, port 8821, /tmp/shots): one at a time.
cd tests/e2e/real
node --test --test-concurrency=1 ./*.test.mjs
echo "run-real-editor: suite finished in $(($(date +%s) - start)) s; screenshots in ${TOVI_ARTIFACTS:-$(dirname "$TOVI_BINARY")/e2e-real}"
