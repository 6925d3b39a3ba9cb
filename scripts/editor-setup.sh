#!/usr/bin/env bash
# Installs what the real-editor runs need, idempotently:
#  - Debian packages (compilers and headers for code-server's native modules, ripgrep, sudo, chromium);
#  - code-server from npm into a cache outside the repository, reused when complete;
#  - playwright-core for tests/e2e/real (npm ci; drives Debian's chromium, no browser download).
# Prints the code-server package folder on its last line of stdout.
# Usage: scripts/editor-setup.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

version=4.100.3
cache=${TOVI_CACHE:-$HOME/.cache/tovi-vscode}
prefix=$cache/code-server-$version
pkg=$prefix/node_modules/code-server
marker=$prefix/.complete
page=lib/vscode/out/vs/code/browser/workbench/workbench.html
install_log=$cache/code-server-$version.log

log() { echo "editor-setup: $*" >&2; }

# --- Debian packages -------------------------------------------------------
bash scripts/deps.sh libkrb5-dev ripgrep chromium

# --- code-server -----------------------------------------------------------
mkdir -p "$cache"
# One installer at a time: a second run waits, then finds the cache complete.
exec 9>"$cache/setup.lock"
flock 9
if [ -f "$marker" ] && [ -f "$pkg/out/node/entry.js" ]; then
  log "code-server $version cached at $prefix"
else
  log "installing code-server $version into $prefix (takes a few minutes; log: $install_log)"
  start=$(date +%s)
  exec 3>&2 2>"$install_log"
  trap 'exec 2>&3; log "install failed; last lines of $install_log:"; tail -n 30 "$install_log" >&2' ERR
  # A half-finished earlier attempt is started over, never trusted.
  rm -rf "$prefix"
  mkdir -p "$prefix"
  # Keep npm's own cache beside ours so reruns stay offline-friendly.
  export npm_config_cache=$cache/npm
  export npm_config_fund=false npm_config_audit=false npm_config_update_notifier=false
  (
    cd "$prefix"
    echo '{"name":"tovi-code-server-cache","private":true}' >package.json
    npm install --ignore-scripts --no-save --loglevel=error "code-server@$version" >&2
  )
  vs=$pkg/lib/vscode
  (
    cd "$vs"
    npm install --omit=dev --ignore-scripts --loglevel=error >&2
    # node-pty's post-install step fails on an npx call that only writes compile_commands.json;
    # the module itself is built, so judge by the file.
    npm_config_nodedir=/usr npm rebuild --loglevel=error \
      kerberos native-watchdog node-pty @vscode/deviceid @vscode/spdlog >&2 || true
    for f in node_modules/node-pty/build/Release/pty.node \
             node_modules/kerberos/build/Release/kerberos.node \
             node_modules/@vscode/spdlog/build/Release/spdlog.node; do
      [ -f "$f" ] || { log "native module not built: $vs/$f"; exit 1; }
    done
    mkdir -p node_modules/@vscode/ripgrep/bin
    cp /usr/bin/rg node_modules/@vscode/ripgrep/bin/rg
    ln -sfn node_modules node_modules.asar
    (cd bin/remote-cli && ln -sfn code-linux.sh code-server)
    (cd bin/helpers && ln -sfn browser-linux.sh browser.sh)
    (cd extensions && npm install --omit=dev --loglevel=error >&2)
  )
  ln -sfn /usr/bin/node "$pkg/lib/node"
  # argon2 is hoisted to the install root, beside code-server.
  (cd "$prefix" && npm_config_nodedir=/usr npm rebuild --loglevel=error argon2 >&2)
  [ -f "$prefix/node_modules/argon2/lib/binding/napi-v3/argon2.node" ] || { log "argon2 not built"; exit 1; }
  [ -f "$pkg/out/node/entry.js" ] || { log "code-server entry point missing"; exit 1; }
  # Keep the page as shipped: runs restore it, since `install` patches it through the link.
  cp "$pkg/$page" "$pkg/$page.orig"
  date -u +%FT%TZ >"$marker"
  trap - ERR
  exec 2>&3 3>&-
  log "code-server installed in $(($(date +%s) - start)) s"
fi

# --- playwright-core for the browser driver --------------------------------
real=$root/tests/e2e/real
if [ -f "$real/package-lock.json" ]; then
  if [ ! -d "$real/node_modules/playwright-core" ] ||
     [ "$real/package-lock.json" -nt "$real/node_modules/.package-lock.json" ]; then
    log "npm ci in tests/e2e/real"
    # The browser is Debian's chromium: never let playwright fetch one.
    (cd "$real" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error >&2)
  fi
fi

echo "$pkg"
