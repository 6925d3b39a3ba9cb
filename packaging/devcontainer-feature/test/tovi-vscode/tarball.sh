#!/bin/bash
# The tarball into /usr/local (method "tarball"), on Ubuntu.
set -e
source dev-container-features-test-lib

check "the program is in /usr/local/bin" bash -c "test \"\$(command -v tovi-vscode)\" = /usr/local/bin/tovi-vscode"
check "the program runs" bash -c "tovi-vscode --version | grep -q '^tovi-vscode '"
check "bash completion" test -s /usr/local/share/bash-completion/completions/tovi-vscode
check "zsh completion" test -s /usr/local/share/zsh/site-functions/_tovi-vscode
check "fish completion" test -s /usr/local/share/fish/vendor_completions.d/tovi-vscode.fish
check "no Debian package" bash -c "! dpkg -s tovi-vscode >/dev/null 2>&1"

reportResults
