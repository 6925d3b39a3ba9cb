#!/usr/bin/env bash
# The quick loop: builds only what changed and runs only the named tests.
# Usage: scripts/quick.sh NAME...   (also: scripts/test.sh --quick NAME...)
# Each NAME is, in this order of lookup:
#   - a headless end-to-end file: tests/e2e/headless/NAME.test.mjs (or its path)
#   - an extension test file: extension/test/**/NAME.test.ts (or its path)
#   - packaging: the release, the package and the Feature (tests/packaging/run.sh)
#   - otherwise a ctest regex (e.g. 'Parse\.' or 'Contract'): only the test
#     executables that hold matching tests are rebuilt when the build folder
#     already knows them, else the whole build.
# The program's build folder is TOVI_BUILD_DIR (default build/). The full run,
# as CI does it, stays `bash scripts/test.sh` with no arguments.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${TOVI_BUILD_DIR:-$root/build}
jobs=$(($(nproc) < 2 ? $(nproc) : 2))

if [ $# -eq 0 ] || [ "$1" = --help ] || [ "$1" = -h ]; then
  sed -n '2,12s/^# \{0,1\}//p' "$0"
  exit $(($# == 0 ? 2 : 0))
fi

headless=() unit=() regexes=() packaging=
for name in "$@"; do
  base=$(basename "$name")
  base=${base%.mjs} base=${base%.ts} base=${base%.js} base=${base%.test}
  if [ "$name" = packaging ] || [ "$name" = tests/packaging/run.sh ]; then
    packaging=1
  elif [ -f "tests/e2e/headless/$base.test.mjs" ]; then
    headless+=("tests/e2e/headless/$base.test.mjs")
  elif found=$(find extension/test -name "$base.test.ts" -print -quit) && [ -n "$found" ]; then
    unit+=("$found")
  else
    regexes+=("$name")
  fi
done

ensure_node_modules() {
  [ -d extension/node_modules ] || (cd extension && npm ci --no-audit --no-fund --loglevel=error)
}

# tsc's incremental mode keeps what it knew in out-tsc, so a second run only
# checks what changed.
compile_extension() {
  ensure_node_modules
  (cd extension && npx tsc -p . --incremental --tsBuildInfoFile out-tsc/.tsbuildinfo)
}

configure() {
  [ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
}

status=0
if [ ${#regexes[@]} -gt 0 ]; then
  ensure_node_modules
  configure
  regex=$(IFS='|'; echo "${regexes[*]}")
  # The executables of the tests the regex names, as the last build listed
  # them; none known yet (a fresh folder, or a new test) builds everything.
  targets=$(ctest --test-dir "$build" -N -R "$regex" --show-only=json-v1 2>/dev/null |
    node -e 'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>{try{const t=new Set(JSON.parse(s).tests.map(x=>require("path").basename(x.command[0])));console.log([...t].join(" "))}catch{}})' || true)
  if [ -n "$targets" ]; then
    # shellcheck disable=SC2086
    cmake --build "$build" -j"$jobs" --target tovi-vscode $targets
  else
    cmake --build "$build" -j"$jobs"
  fi
  ctest --test-dir "$build" --output-on-failure -j"$jobs" -R "$regex" || status=1
fi
if [ ${#unit[@]} -gt 0 ]; then
  compile_extension
  files=()
  for f in "${unit[@]}"; do
    f=${f#extension/}
    files+=("out-tsc/${f%.ts}.js")
  done
  (cd extension && node --test "${files[@]}") || status=1
fi
if [ ${#headless[@]} -gt 0 ]; then
  ensure_node_modules
  configure
  cmake --build "$build" -j"$jobs" --target tovi-vscode
  compile_extension
  TOVI_BINARY="$build/tovi-vscode" node --test "${headless[@]}" || status=1
fi
if [ -n "$packaging" ]; then
  ensure_node_modules
  configure
  bash tests/packaging/run.sh "$build" || status=1
fi
exit "$status"
