#!/bin/bash
# Runs inside a container built with the Feature and its default options:
#   devcontainer features test --features tovi-vscode --base-image mcr.microsoft.com/devcontainers/base:debian <collection>
# where <collection> holds src/tovi-vscode (packaging/devcontainer-feature/tovi-vscode)
# and test/tovi-vscode (this folder). Without Docker, tests/packaging/run.sh
# runs install.sh against the package and tarball of the same build.
set -e
source dev-container-features-test-lib

check "the program runs" bash -c "tovi-vscode --version | grep -Eq '^tovi-vscode [0-9]+\.[0-9]+\.[0-9]+$'"
check "bash completion where bash-completion looks" bash -c \
  "test -s /usr/share/bash-completion/completions/tovi-vscode || test -s /usr/local/share/bash-completion/completions/tovi-vscode"
check "zsh completion" bash -c "test -s /usr/share/zsh/vendor-completions/_tovi-vscode || test -s /usr/local/share/zsh/site-functions/_tovi-vscode"
check "fish completion" bash -c "test -s /usr/share/fish/vendor_completions.d/tovi-vscode.fish || test -s /usr/local/share/fish/vendor_completions.d/tovi-vscode.fish"
check "completions from the program" bash -c "tovi-vscode completions bash | grep -q '^complete -F _tovi_vscode'"

reportResults
