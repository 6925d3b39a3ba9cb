#!/usr/bin/env bash
# Brings up a real code-server with the extension installed by `tovi-vscode install`, shows the
# program at work, prints the editor's URL and keeps it up until interrupted (Ctrl+C cleans up).
# Env: TOVI_BUILD_DIR (default build), TOVI_EDITOR_PORT (default 8080 when free), TOVI_CACHE.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${TOVI_BUILD_DIR:-$root/build}

bash scripts/deps.sh
bash scripts/editor-setup.sh >/dev/null

echo "main-job: building the program in $build"
cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j2 --target tovi-vscode

export TOVI_BUILD_DIR=$build TOVI_BINARY=$build/tovi-vscode
exec node tests/e2e/real/main-job.mjs
