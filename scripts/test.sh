#!/usr/bin/env bash
# Builds both halves from a clean checkout and runs every test suite; CI runs
# it with no arguments. `--quick NAME...` builds only what changed and runs
# only the named tests instead (scripts/quick.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = --quick ]; then
  shift
  exec bash scripts/quick.sh "$@"
fi
if [ $# -gt 0 ]; then
  echo "usage: scripts/test.sh [--quick NAME...]" >&2
  exit 2
fi
root=$PWD
build=${TOVI_BUILD_DIR:-$root/build}
asan=${TOVI_ASAN_BUILD_DIR:-$root/build-asan}
jobs=$(nproc)

bash scripts/deps.sh

# The suites' temporary files go into a folder of this run's own (TMPDIR), so
# whatever is in it at the end was left by a test, never by another program of
# a shared machine; and a process still running with that TMPDIR was started
# by this run. Either fails the run; both are cleared away.
run_tmp=$(mktemp -d "${TMPDIR:-/tmp}/tovi-test-run.XXXXXX")
# The stages' times and the output of those run side by side: outside TMPDIR.
stages=$(mktemp -d "${TMPDIR:-/tmp}/tovi-test-stages.XXXXXX")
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
  local status=$? pids left i name
  # A run that stopped early lets the stages still running beside it end.
  for name in "${!stage_pid[@]}"; do
    wait "${stage_pid[$name]}" 2>/dev/null || true
  done
  summary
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
  rm -rf "$run_tmp" "$stages"
  exit "$status"
}
declare -A stage_pid=() stage_start=()
trap check_leftovers EXIT

# Each stage runs in a subshell of its own, so its CPU time (user + system, of
# everything it started) can be told from the others' even when stages run
# side by side. A line when it ends; a table at the end of the run.
run_start=$EPOCHREALTIME
seconds() { # "1m2.500s" -> 62.5
  awk -v t="$1" 'BEGIN { split(t, p, "m"); sub("s", "", p[2]); printf "%.1f", p[1] * 60 + p[2] }'
}
# begin NAME live|quiet COMMAND...: starts a stage in the background; a quiet
# one's output is held back until finish shows it.
begin() {
  local name=$1 mode=$2
  shift 2
  echo "== $name"
  if [ "$mode" = live ]; then
    (trap 'times >"$stages/$BASHPID.cpu"' EXIT; "$@") &
  else
    (trap 'times >"$stages/$BASHPID.cpu"' EXIT; "$@") >"$stages/$BASHPID.out" 2>&1 &
  fi
  stage_pid[$name]=$!
  stage_start[$name]=$EPOCHREALTIME
}
# finish NAME: waits for the stage, shows what it held back, records its times.
finish() {
  local name=$1 pid=${stage_pid[$1]} rc=0 wall cpu user sys
  wait "$pid" || rc=$?
  wall=$(awk -v a="${stage_start[$name]}" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')
  if [ -f "$stages/$pid.out" ]; then
    echo "== $name (ran alongside; its output)"
    cat "$stages/$pid.out"
  fi
  read -r user sys <<<"$(sed -n 2p "$stages/$pid.cpu" 2>/dev/null || echo "0m0s 0m0s")"
  cpu=$(awk -v u="$(seconds "$user")" -v s="$(seconds "$sys")" 'BEGIN { printf "%.1f", u + s }')
  printf '%s\t%s\t%s\t%s\n' "$name" "$wall" "$cpu" "$rc" >>"$stages/times"
  echo "-- $name: ${wall} s, CPU ${cpu} s$([ "$rc" -eq 0 ] || echo ", FAILED with status $rc") (load $(cut -d' ' -f1-3 /proc/loadavg))"
  return "$rc"
}
stage() { # stage NAME COMMAND...: one stage, on its own
  local name=$1
  shift
  begin "$name" live "$@"
  finish "$name"
}
summary() {
  [ -f "$stages/times" ] || return 0
  echo "== stage times (wall and CPU seconds; side-by-side stages overlap)"
  awk -F'\t' '{ printf "%8.1f %8.1f  %s%s\n", $2, $3, $1, ($4 == 0 ? "" : "  (failed)") }' "$stages/times"
  awk -v a="$run_start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%8.1f          total\n", b - a }'
}

extension_install() {
  (cd extension && npm ci --no-audit --no-fund --loglevel=error)
  # The bundle and the spawner first: the unit tests below use the spawner
  # while the program's build packs the bundle again.
  (cd extension && npm run --silent build)
  # Again when the lock file is newer than the last install (npm's own record of it).
  if [ tests/mcp/package-lock.json -nt tests/mcp/node_modules/.package-lock.json ]; then
    (cd tests/mcp && npm ci --no-audit --no-fund --loglevel=error)
  fi
}
extension_check() { # `npm run check` less its bundle, built above
  cd extension
  npm run --silent lint
  npm run --silent test
}
program_build() {
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j"$jobs"
}
# One clang tree for the sanitizer tests and the fuzz targets: the same
# sources compiled once with both instrumentations, not twice.
asan_build() {
  CC=clang CXX=clang++ cmake -S . -B "$asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTOVI_SANITIZE=address,undefined -DTOVI_FUZZ=ON >/dev/null
  cmake --build "$asan" -j"$jobs"
}
asan_tests() {
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$asan" --output-on-failure -j"$jobs"
}
# The spawner's table of runs again; the sanitizers report into files, since
# the extension does not read the spawner's standard error.
spawner_asan() {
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
}
suite() { TOVI_BINARY="$build/tovi-vscode" bash "$1"; }
# The real editor uses machine-wide things (code-server's folder, port 8821):
# on a machine shared by several runs, TOVI_REAL_EDITOR_LOCK names a lock
# file that lets one at a time through.
real_editor() {
  if [ -n "${TOVI_REAL_EDITOR_LOCK:-}" ]; then
    TOVI_BINARY="$build/tovi-vscode" flock "$TOVI_REAL_EDITOR_LOCK" bash tests/e2e/run-real-editor.sh
  else
    suite tests/e2e/run-real-editor.sh
  fi
}

# Lint and unit tests are one process at a time: they run beside the build,
# which has the other core. Fuzzing runs beside the headless and MCP suites,
# which mostly wait: one target at a time (one process) on a small machine,
# where two would leave the suites no core of their own; with eight cores or
# more, several at once, four cores left to the suites.
fuzz_jobs=1
if [ "$jobs" -ge 8 ]; then
  fuzz_jobs=$((jobs - 4 < 7 ? jobs - 4 : 7))
fi
stage "extension: install, bundle" extension_install
begin "extension: lint, typecheck, unit tests" quiet extension_check
stage "program: build" program_build
finish "extension: lint, typecheck, unit tests"
stage "program: unit and black-box tests" ctest --test-dir "$build" --output-on-failure -j"$jobs"
stage "packaging: release twice, package in a throwaway root, Feature" bash tests/packaging/run.sh "$build"
stage "program: build with AddressSanitizer and UndefinedBehaviorSanitizer, and the fuzz targets (clang)" asan_build
stage "program: the same tests with AddressSanitizer and UndefinedBehaviorSanitizer" asan_tests
stage "extension: the shell spawner with AddressSanitizer and UndefinedBehaviorSanitizer" spawner_asan
begin "program: fuzzing" quiet env TOVI_FUZZ_JOBS="$fuzz_jobs" bash scripts/fuzz.sh --run-only "$asan"
stage "end to end: headless bridge" suite tests/e2e/run-headless.sh
stage "end to end: MCP" suite tests/e2e/run-mcp.sh
finish "program: fuzzing"
stage "end to end: real editor" real_editor
# Suites that land later join here.
for s in tests/e2e/run-*.sh; do
  case $s in */run-headless.sh | */run-mcp.sh | */run-real-editor.sh) continue ;; esac
  stage "end to end: $s" suite "$s"
done
