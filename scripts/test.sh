#!/usr/bin/env bash
# Builds both halves from a clean checkout and runs every test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${TOVI_BUILD_DIR:-$root/build}

bash scripts/deps.sh

echo "== extension: install, lint, typecheck, unit tests"
(cd extension && npm ci --no-audit --no-fund --loglevel=error && npm run --silent check)

echo "== program: build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)"

echo "== program: unit and black-box tests"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"

# Further suites (headless bridge, real editor) join below as they land.
for suite in tests/e2e/run-*.sh; do
  [ -e "$suite" ] || continue
  echo "== $suite"
  TOVI_BINARY="$build/tovi-vscode" bash "$suite"
done
