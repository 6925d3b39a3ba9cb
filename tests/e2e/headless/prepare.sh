# Sourced by the suites that run the program against the headless bridge:
# sets root and TOVI_BINARY, checks the program is built and compiles the
# bridge when it is missing or older than any extension source.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
export TOVI_BINARY=${TOVI_BINARY:-$root/build/tovi-vscode}
if [ ! -x "$TOVI_BINARY" ]; then
  echo "$(basename "$0"): no program at $TOVI_BINARY (build it first)" >&2
  exit 1
fi

ext=$root/extension
bridge=$ext/out-tsc/test/headless/bridge.js
if [ ! -d "$ext/node_modules" ]; then
  (cd "$ext" && npm ci --no-audit --no-fund --loglevel=error)
fi
# Compile when the bridge is missing or any source (or the manifest, which
# holds the version) is newer than it.
if [ ! -f "$bridge" ] || [ -n "$(find "$ext/src" "$ext/test" "$ext/package.json" \( -name '*.ts' -o -name package.json \) -newer "$bridge" -print -quit)" ]; then
  (cd "$ext" && npx tsc -p .)
fi
