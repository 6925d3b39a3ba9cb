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

echo "== extension: the shell spawner built with AddressSanitizer and UndefinedBehaviorSanitizer"
# Its table of runs again; the sanitizers report into files, since the
# extension does not read the spawner's standard error.
mkdir -p "$asan"
rm -rf "$asan/spawner-logs" && mkdir "$asan/spawner-logs"
cc -std=gnu17 -O1 -g -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=all \
  -o "$asan/tovi-spawner" extension/native/spawner.c
TOVI_SPAWNER="$asan/tovi-spawner" \
  ASAN_OPTIONS="detect_leaks=1:log_path=$asan/spawner-logs/report" \
  UBSAN_OPTIONS="print_stacktrace=1:log_path=$asan/spawner-logs/report" \
  node --test extension/out-tsc/test/unit/ops/execSpawner.test.js
if compgen -G "$asan/spawner-logs/report*" >/dev/null; then
  cat "$asan"/spawner-logs/report*
  exit 1
fi

echo "== program: fuzzing (libFuzzer, clang)"
bash scripts/fuzz.sh "${TOVI_FUZZ_BUILD_DIR:-$root/build-fuzz}"

# Further suites (headless bridge, real editor) join below as they land.
for suite in tests/e2e/run-*.sh; do
  [ -e "$suite" ] || continue
  echo "== $suite"
  TOVI_BINARY="$build/tovi-vscode" bash "$suite"
done
