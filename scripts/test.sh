#!/usr/bin/env bash
# Builds both halves from a clean checkout and runs every test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${TOVI_BUILD_DIR:-$root/build}

bash scripts/deps.sh

# The suites' temporary files go into a folder of this run's own (TMPDIR), so
# whatever is in it at the end was left by a test, never by another program of
# a shared machine; and a process still running with that TMPDIR was started
# by this run. Either fails the run; both are cleared away.
run_tmp=$(mktemp -d "${TMPDIR:-/tmp}/tovi-test-run.XXXXXX")
export TMPDIR=$run_tmp

# Pids whose environment holds this run's TMPDIR. Builtins only: a command
# started here would carry it too (a subshell does not: its environment is
# this script's own from when it started).
running_from_run() {
  local e var
  for e in /proc/[0-9]*/environ; do
    while IFS= read -r -d '' var; do
      if [ "$var" = "TMPDIR=$run_tmp" ]; then
        e=${e#/proc/}
        echo "${e%/environ}"
        break
      fi
    done 2>/dev/null <"$e" || true # gone meanwhile
  done
}

check_leftovers() {
  local status=$? pids left i
  # A moment for those still on their way out.
  for i in 1 2 3 4 5; do
    pids=$(running_from_run)
    [ -z "$pids" ] && break
    sleep 1
  done
  if [ -n "$pids" ]; then
    echo "== left running by the tests (killed now):"
    ps -o pid=,args= -p "$(echo $pids | tr ' ' ,)" || true
    kill -KILL $pids 2>/dev/null || true
    [ "$status" -ne 0 ] || status=1
  fi
  # vscode-typescript*: the TypeScript server of the editor the real-editor
  # suite runs keeps its folder there and never removes it.
  left=$(find "$run_tmp" -mindepth 1 -maxdepth 1 ! -name 'vscode-typescript*' -printf '%P\n' | sort)
  if [ -n "$left" ]; then
    echo "== left in the temporary folder by the tests:"
    echo "$left"
    [ "$status" -ne 0 ] || status=1
  fi
  rm -rf "$run_tmp"
  exit "$status"
}
trap check_leftovers EXIT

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
