#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time
# over its committed corpus (tests/fuzz/corpus/<name>/). New inputs go to the
# build folder, not the corpus; a crash leaves its input in
# <build>/artifacts/: fix the fault, then add the input to the corpus.
# Usage: scripts/fuzz.sh [--build-only | --run-only] [build-folder] [seconds-per-target]
# (scripts/test.sh builds first, then runs the targets beside other suites.)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
steps=build,run
case ${1:-} in
  --build-only) steps=build && shift ;;
  --run-only) steps=run && shift ;;
esac
build=${1:-$root/build-fuzz}
seconds=${2:-${TOVI_FUZZ_SECONDS:-30}}

if [[ $steps == *build* ]]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTOVI_FUZZ=ON -DTOVI_SANITIZE=address,undefined -DTOVI_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" --target fuzzers -j"$(nproc)"
fi
[[ $steps == *run* ]] || exit 0

mkdir -p "$build/artifacts"
fuzz_one() {
  local name found
  name=$(basename "$1")
  found="$build/found/$name"
  mkdir -p "$found"
  echo "-- fuzz_$name: ${seconds}s"
  "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -print_final_stats=0 \
    -artifact_prefix="$build/artifacts/$name-" "$found" "$1" 2>"$build/fuzz-$name.log" || {
    tail -n 40 "$build/fuzz-$name.log" >&2
    echo "fuzz_$name found a crash; its input is in $build/artifacts/" >&2
    return 1
  }
  grep -E "^#[0-9]+.*DONE" "$build/fuzz-$name.log" | tail -n 1 | sed "s/^/fuzz_$name /" || true
}
# TOVI_FUZZ_JOBS targets at a time (default 1): each is one process.
parallel=${TOVI_FUZZ_JOBS:-1}
failed=0
for corpus in tests/fuzz/corpus/*/; do
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do
    wait -n || failed=1
  done
  fuzz_one "$corpus" &
done
while [ -n "$(jobs -rp)" ]; do
  wait -n || failed=1
done
exit "$failed"
