#!/usr/bin/env bash
# Runs every command of the program against the headless bridge: the real
# extension server with its editor calls answered by fakes.
# TOVI_BINARY: the built program (default build/tovi-vscode).
set -euo pipefail
source "$(dirname "$0")/headless/prepare.sh"

exec node --test "$root/tests/e2e/headless/"
