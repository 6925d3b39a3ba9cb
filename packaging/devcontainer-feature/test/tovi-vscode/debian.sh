#!/bin/bash
# The Debian package, with what it depends on and recommends.
set -e
source dev-container-features-test-lib

check "installed as a package" bash -c "dpkg -s tovi-vscode | grep -q '^Status: install ok installed'"
check "the program is in /usr/bin" bash -c "test \"\$(command -v tovi-vscode)\" = /usr/bin/tovi-vscode"
check "the program runs" bash -c "tovi-vscode --version | grep -q '^tovi-vscode '"
check "libcurl, which it recommends" bash -c "ldconfig -p | grep -q 'libcurl.so.4 '"
check "bash completion" test -s /usr/share/bash-completion/completions/tovi-vscode

reportResults
