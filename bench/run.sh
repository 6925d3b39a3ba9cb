#!/usr/bin/env bash
# Builds what the benchmarks need and runs them all, printing one table of
# figures measured side by side with what users would use instead.
#
#   bash bench/run.sh [--quick] [--no-editor] [--only=1,3,5] [--record]
#                     [--fail-on-regression] [--history=FILE]
#
# Builds the program (Release) into build-bench/ with the extension package it
# embeds, and the extension's tsc output (headless bridge, context tracker).
# The real-editor figures run when scripts/editor-setup.sh has cached
# code-server; otherwise they are skipped with a note. Each row is compared
# with its last recorded figures in bench/history.jsonl (bench/lib/history.mjs
# says how); --record writes the table into bench/RESULTS.md and appends the
# run to the history. Take figures on a quiet machine: check `uptime`.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build-bench

# The build's packages and the measuring tools, installed when missing.
bash scripts/deps.sh hyperfine wrk time curl

mkdir -p "$build"
log=$build/bench-build.log
# Quiet builds; on failure, show what went wrong.
quiet() { "$@" >>"$log" 2>&1 || { echo "bench: build failed: $*" >&2; tail -n 40 "$log" >&2; exit 1; }; }
: >"$log"

echo "bench: building the program into $build" >&2
quiet cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTOVI_BUILD_TESTS=OFF
quiet cmake --build "$build" --target tovi-vscode -j2

echo "bench: building the extension (esbuild bundle and tsc output)" >&2
if [ ! -d extension/node_modules ]; then
  quiet bash -c 'cd extension && npm ci --no-audit --no-fund --loglevel=error'
fi
quiet bash -c 'cd extension && npm run --silent build && npx tsc -p .'

# The comparison with recorded runs is checked before anything is measured.
quiet node --test bench/lib/

export TOVI_BINARY=${TOVI_BINARY:-$build/tovi-vscode}
exec node bench/bench.mjs "$@"
