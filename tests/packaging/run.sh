#!/usr/bin/env bash
# The release as users get it: scripts/release.sh twice over the program the
# build folder already holds (the same bytes both times), the Debian package
# installed and purged with dpkg in a throwaway root, and the dev container
# Feature's install.sh run against the package and the tarball of this run.
# Nothing of this machine's own system changes: dpkg works on a root and a
# database of its own, which the test checks.
# Usage: tests/packaging/run.sh [BUILD]   (default: TOVI_BUILD_DIR or build/)
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build=${1:-${TOVI_BUILD_DIR:-$root/build}}
feature=$root/packaging/devcontainer-feature/tovi-vscode/install.sh

tmp=$(mktemp -d "${TMPDIR:-/tmp}/tovi-packaging.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
pass() { echo "ok: $*"; }

# This machine's dpkg: its database, and its log, which dpkg writes unless
# told otherwise.
system_before=$(sha256sum /var/lib/dpkg/status)
log_before=$(grep -c tovi-vscode /var/log/dpkg.log 2>/dev/null || true)
# dpkg insists on root; in a root of its own, fakeroot's root is enough.
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(fakeroot)

# Reproducible: two runs, the same bytes.
TOVI_BUILD_DIR=$build bash scripts/release.sh "$tmp/release" >/dev/null
TOVI_BUILD_DIR=$build bash scripts/release.sh "$tmp/again" >/dev/null
if diff -r "$tmp/release" "$tmp/again" >/dev/null; then
  pass "two release runs gave the same bytes"
else
  fail "two release runs differ: $(cd "$tmp" && diff -rq release again | tr '\n' ' ')"
fi
rm -rf "$tmp/again"

version=$(sed -n 's/^project(tovi-vscode VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
arch=$(dpkg --print-architecture)
deb=$tmp/release/tovi-vscode_${version}_$arch.deb
tarball=$tmp/release/tovi-vscode-$version-linux-$arch.tar.gz
[ -f "$deb" ] && [ -f "$tarball" ] || {
  echo "FAIL: the release lacks $(basename "$deb") or $(basename "$tarball"):" >&2
  ls "$tmp/release" >&2
  exit 1
}
(cd "$tmp/release" && sha256sum --quiet -c SHA256SUMS) && pass "SHA256SUMS lists both files" ||
  fail "SHA256SUMS does not check out"

# The package's fields and files.
want_files="./usr/bin/tovi-vscode
./usr/share/bash-completion/completions/tovi-vscode
./usr/share/doc/tovi-vscode/changelog.gz
./usr/share/doc/tovi-vscode/copyright
./usr/share/fish/vendor_completions.d/tovi-vscode.fish
./usr/share/zsh/vendor-completions/_tovi-vscode"
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $NF }' | sort)
[ "$files" = "$want_files" ] && pass "the package holds the program, completions and copyright" ||
  fail "the package's files: $files"
for check in "Version=$version" "Architecture=$arch" "Package=tovi-vscode"; do
  got=$(dpkg-deb -f "$deb" "${check%%=*}")
  [ "$got" = "${check#*=}" ] || fail "${check%%=*} is '$got', not '${check#*=}'"
done
depends=$(dpkg-deb -f "$deb" Depends)
recommends=$(dpkg-deb -f "$deb" Recommends)
[[ $depends == *"libc6 (>= "* ]] && pass "Depends: $depends" || fail "Depends: '$depends' names no libc6"
[[ $recommends == libcurl* ]] && pass "Recommends: $recommends" ||
  fail "Recommends: '$recommends' names no libcurl"
# Debian's own checks, where installed (errors fail; the one warning left is
# that the program has --help but no manual page).
if command -v lintian >/dev/null 2>&1; then
  # lintian leaves its caches (mldbm-*) in TMPDIR: give it one of ours.
  mkdir "$tmp/lintian-tmp"
  TMPDIR=$tmp/lintian-tmp lintian --tag-display-limit 0 "$deb" >"$tmp/lintian.out" 2>&1 && pass "lintian: no errors" ||
    fail "lintian: $(cat "$tmp/lintian.out")"
fi

# A throwaway root whose dpkg database knows this machine's copies of the
# packages the package depends on, and nothing else.
new_root() {
  local dir=$1 name
  mkdir -p "$dir/var/lib/dpkg/info" "$dir/var/lib/dpkg/updates" "$dir/var/lib/dpkg/triggers" "$dir/var/log"
  : >"$dir/var/lib/dpkg/status"
  for name in $(echo "$depends" | tr ',|' '\n\n' | sed 's/(.*//; s/^ *//; s/ *$//'); do
    dpkg-query -s "$name" >>"$dir/var/lib/dpkg/status"
    echo >>"$dir/var/lib/dpkg/status"
  done
}
# outside_db ROOT: what the root holds besides dpkg's database.
outside_db() {
  (cd "$1" && find . -mindepth 1 ! -path './var' ! -path './var/lib' ! -path './var/lib/dpkg*' ! -path './var/log*' | sort)
}
# completions_match PROGRAM BASH ZSH FISH: the files are the program's output.
completions_match() {
  local program=$1 shell file
  shift
  for shell in bash zsh fish; do
    file=$1
    shift
    cmp -s "$file" <("$program" completions "$shell") || {
      echo "$file is not \`tovi-vscode completions $shell\`"
      return 1
    }
  done
}

dpkg_in() { # ROOT ARG...: dpkg on that root and its database
  local dir=$1
  shift
  "${as_root[@]}" dpkg --instdir="$dir" --admindir="$dir/var/lib/dpkg" --log="$dir/var/log/dpkg.log" "$@"
}

r=$tmp/dpkg-root
new_root "$r"
if dpkg_in "$r" -i "$deb" >"$tmp/dpkg.log" 2>&1; then
  got=$("$r/usr/bin/tovi-vscode" --version 2>&1) || true
  [ "$got" = "tovi-vscode $version" ] && pass "installed with dpkg: $got" || fail "installed --version: $got"
  why=$(completions_match "$r/usr/bin/tovi-vscode" "$r/usr/share/bash-completion/completions/tovi-vscode" \
    "$r/usr/share/zsh/vendor-completions/_tovi-vscode" \
    "$r/usr/share/fish/vendor_completions.d/tovi-vscode.fish") &&
    pass "the installed completions are the installed program's" || fail "$why"
  # The installed bash completion loads and completes a top-level command.
  got=$(bash -c 'source "$1"; COMP_WORDS=(tovi-vscode rel); COMP_CWORD=1; _tovi_vscode; echo "${COMPREPLY[*]}"' \
    _ "$r/usr/share/bash-completion/completions/tovi-vscode" 2>&1) || true
  [ "$got" = reload ] && pass "bash completes 'rel' to reload" || fail "bash completion of 'rel': $got"
  dpkg_in "$r" -P tovi-vscode >>"$tmp/dpkg.log" 2>&1 || fail "dpkg -P: $(cat "$tmp/dpkg.log")"
  left=$(outside_db "$r")
  [ -z "$left" ] && pass "purged: no file left" || fail "left after purge: $left"
  dpkg_in "$r" -s tovi-vscode >/dev/null 2>&1 && fail "dpkg still knows the package after purge"
else
  fail "dpkg -i: $(cat "$tmp/dpkg.log")"
fi

# The Feature installs the release of its own version by default: both move
# with project() in CMakeLists.txt.
got=$(node -e 'const f = require(process.argv[1]); console.log(f.version, f.options.version.default)' \
  "$root/packaging/devcontainer-feature/tovi-vscode/devcontainer-feature.json")
[ "$got" = "$version $version" ] && pass "the Feature's version is the project's" ||
  fail "devcontainer-feature.json's version and default version are '$got', not $version"
grep -q "^VERSION=\${VERSION:-$version}\$" "$feature" || fail "install.sh's default version is not $version"

# The Feature, as the devcontainer CLI runs it: options as upper-case
# variables, here into throwaway roots.
feature() { # ROOT VAR=VALUE...: runs install.sh, its output in $tmp/feature.out
  local dir=$1
  shift
  env TOVI_FEATURE_ROOT="$dir" "$@" "${as_root[@]}" sh "$feature" >"$tmp/feature.out" 2>&1
}
r=$tmp/feature-deb
new_root "$r"
if feature "$r" FILE="$deb" && feature "$r" FILE="$deb"; then
  got=$("$r/usr/bin/tovi-vscode" --version 2>&1) || true
  [ "$got" = "tovi-vscode $version" ] && pass "Feature, package from a file, twice: $got" ||
    fail "Feature's package: --version says $got"
  dpkg_in "$r" -s tovi-vscode 2>/dev/null | grep -q '^Status: install ok installed' ||
    fail "Feature's package: dpkg does not list it as installed"
else
  fail "Feature with file=$deb: $(cat "$tmp/feature.out")"
fi

# The tarball, downloaded from a release folder and checked against its
# SHA256SUMS; the second run finds it in place.
r=$tmp/feature-tar
mkdir -p "$r"
if feature "$r" METHOD=tarball VERSION="$version" RELEASEURL="file://$tmp/release"; then
  p=$r/usr/local
  got=$("$p/bin/tovi-vscode" --version 2>&1) || true
  [ "$got" = "tovi-vscode $version" ] && pass "Feature, tarball from the release URL: $got" ||
    fail "Feature's tarball: --version says $got"
  why=$(completions_match "$p/bin/tovi-vscode" "$p/share/bash-completion/completions/tovi-vscode" \
    "$p/share/zsh/site-functions/_tovi-vscode" "$p/share/fish/vendor_completions.d/tovi-vscode.fish") &&
    [ -f "$p/share/doc/tovi-vscode/copyright" ] &&
    pass "Feature's tarball: completions and copyright in place" || fail "Feature's tarball: ${why:-no copyright}"
  feature "$r" METHOD=tarball VERSION="$version" RELEASEURL="file://$tmp/release" &&
    grep -q "already installed" "$tmp/feature.out" && pass "Feature again: already installed" ||
    fail "Feature's second run: $(cat "$tmp/feature.out")"
else
  fail "Feature with the tarball: $(cat "$tmp/feature.out")"
fi

# Refusals: each must fail, say why, and install nothing.
mkdir -p "$tmp/tampered" "$tmp/shim"
cp "$tmp/release"/* "$tmp/tampered/"
printf 'x' >>"$tmp/tampered/$(basename "$tarball")"
printf '#!/bin/sh\n[ "$1" = --print-architecture ] && { echo riscv64; exit; }\nexec /usr/bin/dpkg "$@"\n' >"$tmp/shim/dpkg"
chmod +x "$tmp/shim/dpkg"
mkdir -p "$tmp/musl"
printf '#!/bin/sh\nexit 1\n' >"$tmp/musl/getconf" # as on a musl system
chmod +x "$tmp/musl/getconf"
while IFS='|' read -r what want vars; do
  r=$tmp/refused
  mkdir -p "$r"
  # shellcheck disable=SC2086 # the table's variables are words
  if feature "$r" $vars; then
    fail "Feature with $what succeeded"
  elif ! grep -q "$want" "$tmp/feature.out"; then
    fail "Feature with $what: no '$want' in: $(cat "$tmp/feature.out")"
  elif [ -n "$(ls -A "$r")" ]; then
    fail "Feature with $what left: $(ls -A "$r")"
  else
    pass "Feature refuses $what: $(grep -o "ERROR: .*" "$tmp/feature.out" | head -n 1)"
  fi
  rm -rf "$r"
done <<EOF
a tarball that does not match SHA256SUMS|does not match its SHA256SUMS|METHOD=tarball VERSION=$version RELEASEURL=file://$tmp/tampered
a release that lacks the version|could not download|METHOD=tarball VERSION=0.0.0 RELEASEURL=file://$tmp/release
a C library other than glibc|unsupported distribution|PATH=$tmp/musl:$PATH METHOD=tarball VERSION=$version RELEASEURL=file://$tmp/release
an unsupported architecture|unsupported architecture riscv64|PATH=$tmp/shim:$PATH VERSION=$version RELEASEURL=file://$tmp/release
a method it does not know|method must be auto, deb or tarball|METHOD=rpm
a file that is no package|must be a .deb or a .tar.gz|FILE=$root/README.md
no release address and no file|no release address|METHOD=tarball VERSION=$version
EOF

[ "$(sha256sum /var/lib/dpkg/status)" = "$system_before" ] || fail "this machine's dpkg database changed"
[ "$(grep -c tovi-vscode /var/log/dpkg.log 2>/dev/null || true)" = "$log_before" ] ||
  fail "dpkg wrote to this machine's /var/log/dpkg.log"
[ ! -e /usr/bin/tovi-vscode ] || dpkg -s tovi-vscode >/dev/null 2>&1 ||
  fail "/usr/bin/tovi-vscode appeared outside any package"

if [ "$failures" -gt 0 ]; then
  echo "$failures packaging check(s) failed" >&2
  exit 1
fi
echo "packaging: all checks passed"
