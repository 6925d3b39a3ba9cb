#!/usr/bin/env bash
# Builds what the benchmarks need and runs them all, printing one table of
# figures measured side by side with what users would use instead.
#
#   bash bench/run.sh [--quick] [--no-editor] [--only=1,3,5] [--record]
#
# Builds the program (Release) into build-bench/ with the extension package it
# embeds, and the extension's tsc output (headless bridge, context tracker).
# The real-editor figures run when scripts/editor-setup.sh has cached
# code-server; otherwise they are skipped with a note. --record writes the
# table into bench/RESULTS.md. Take figures on a quiet machine: check `uptime`.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build-bench

for tool in hyperfine wrk /usr/bin/time curl node; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is needed (apt-get install hyperfine wrk time curl)" >&2; exit 2; }
done

echo "bench: building the program into $build" >&2
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTOVI_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target tovi-vscode -j2 >/dev/null

echo "bench: building the extension (esbuild bundle and tsc output)" >&2
(cd extension && npm run --silent build >/dev/null && npx tsc -p . >/dev/null)

export TOVI_BINARY=${TOVI_BINARY:-$build/tovi-vscode}
exec node bench/bench.mjs "$@"
