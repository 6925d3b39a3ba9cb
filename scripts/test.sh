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

echo "== program: the same tests built with AddressSanitizer and UndefinedBehaviorSanitizer"
asan=${TOVI_ASAN_BUILD_DIR:-$root/build-asan}
cmake -S . -B "$asan" -DCMAKE_BUILD_TYPE=Debug -DTOVI_SANITIZE=address,undefined >/dev/null
cmake --build "$asan" -j"$(nproc)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$asan" --output-on-failure -j"$(nproc)"

echo "== program: fuzzing (libFuzzer, clang)"
bash scripts/fuzz.sh "${TOVI_FUZZ_BUILD_DIR:-$root/build-fuzz}"

# Further suites (headless bridge, real editor) join below as they land.
for suite in tests/e2e/run-*.sh; do
  [ -e "$suite" ] || continue
  echo "== $suite"
  TOVI_BINARY="$build/tovi-vscode" bash "$suite"
done
