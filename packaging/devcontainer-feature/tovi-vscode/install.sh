#!/bin/sh
# Installs tovi-vscode while a dev container image is built (as root): the
# Debian package where dpkg is, else the tarball into /usr/local; for the
# container's architecture, from the release (checked against its
# SHA256SUMS) or from the file the `file` option names. Running it again
# leaves the same result. POSIX sh: images without bash must get a clear
# message too.
set -eu

VERSION=${VERSION:-1.1.11}
RELEASEURL=${RELEASEURL:-}
FILE=${FILE:-}
METHOD=${METHOD:-auto}
# Tests install under a throwaway folder instead of / (for the package, its
# dpkg database must be there: ROOT/var/lib/dpkg; dpkg logs to ROOT/var/log).
root=${TOVI_FEATURE_ROOT:-}

here=$(cd "$(dirname "$0")" && pwd)
say() { echo "tovi-vscode: $*"; }
fail() {
  echo "tovi-vscode: ERROR: $*" >&2
  exit 1
}

if [ -z "$root" ] && [ "$(id -u)" != 0 ]; then
  fail "install.sh must run as root (as a Feature's install.sh does while the image is built)"
fi

distro=unknown
if [ -r /etc/os-release ]; then
  distro=$(. /etc/os-release && echo "${PRETTY_NAME:-${ID:-unknown}}")
fi

# Releases name architectures the way Debian does.
if command -v dpkg >/dev/null 2>&1; then
  arch=$(dpkg --print-architecture)
else
  case $(uname -m) in
    x86_64 | amd64) arch=amd64 ;;
    aarch64 | arm64) arch=arm64 ;;
    *) arch=$(uname -m) ;;
  esac
fi

case $METHOD in
  auto) if command -v dpkg >/dev/null 2>&1; then method=deb; else method=tarball; fi ;;
  deb | tarball) method=$METHOD ;;
  *) fail "method must be auto, deb or tarball, not '$METHOD'" ;;
esac
case $FILE in
  *.deb) method=deb ;;
  *.tar.gz | *.tgz) method=tarball ;;
  '') ;;
  *) fail "file must be a .deb or a .tar.gz: $FILE" ;;
esac
if [ "$method" = deb ] && ! command -v dpkg >/dev/null 2>&1; then
  fail "the Debian package needs dpkg, which $distro lacks; use method tarball"
fi
# The program is built against glibc.
if [ "$method" = tarball ] && { [ -n "$(ls /lib/ld-musl-* 2>/dev/null)" ] ||
  ! getconf GNU_LIBC_VERSION >/dev/null 2>&1; }; then
  fail "unsupported distribution $distro: tovi-vscode needs glibc"
fi

if [ "$method" = deb ]; then
  program=$root/usr/bin/tovi-vscode
else
  prefix=$root/usr/local
  program=$prefix/bin/tovi-vscode
fi
if [ -z "$FILE" ] && [ -x "$program" ] &&
  [ "$("$program" --version 2>/dev/null || true)" = "tovi-vscode $VERSION" ]; then
  say "$VERSION is already installed ($program)"
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

apt_updated=
apt_ready() {
  command -v apt-get >/dev/null 2>&1 || return 1
  if [ -z "$apt_updated" ] && [ -z "$(find /var/lib/apt/lists -maxdepth 1 -name '*_Packages*' 2>/dev/null | head -n 1)" ]; then
    DEBIAN_FRONTEND=noninteractive apt-get update -y >/dev/null
    apt_updated=1
  fi
}
download() { # URL FILE
  if ! command -v curl >/dev/null 2>&1 && ! command -v wget >/dev/null 2>&1; then
    [ -z "$root" ] && apt_ready || fail "downloading needs curl or wget"
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends curl ca-certificates >/dev/null
  fi
  if command -v curl >/dev/null 2>&1; then
    curl -fsSL --proto '=https,file' -o "$2" "$1"
  else
    wget -q -O "$2" "$1"
  fi || fail "could not download $1 (set the releaseUrl option, or file to a package at hand)"
}

if [ -n "$FILE" ]; then
  case $FILE in
    /*) file=$FILE ;;
    *) file=$here/$FILE ;;
  esac
  [ -f "$file" ] || fail "no such file: $file"
  sums=$(dirname "$file")/SHA256SUMS
  name=$(basename "$file")
  if [ -f "$sums" ] && grep -q "  $name\$" "$sums"; then
    (cd "$(dirname "$file")" && grep "  $name\$" SHA256SUMS | sha256sum -c - >/dev/null) ||
      fail "$file does not match its SHA256SUMS"
  fi
else
  case $arch in
    amd64 | arm64) ;;
    *) fail "unsupported architecture $arch: releases are built for amd64 and arm64" ;;
  esac
  if [ "$method" = deb ]; then
    name=tovi-vscode_${VERSION}_$arch.deb
  else
    name=tovi-vscode-$VERSION-linux-$arch.tar.gz
  fi
  # No built-in address: code is downloaded only from where the image's
  # author says releases are.
  [ -n "$RELEASEURL" ] || fail "no release address: set the releaseUrl option (https://…/v{version}), or file to a package at hand"
  base=$(echo "$RELEASEURL" | sed "s/{version}/$VERSION/g")
  download "$base/SHA256SUMS" "$work/SHA256SUMS"
  download "$base/$name" "$work/$name"
  grep "  $name\$" "$work/SHA256SUMS" >"$work/sum" || fail "$base/SHA256SUMS does not list $name"
  (cd "$work" && sha256sum -c sum >/dev/null) || fail "$name does not match its SHA256SUMS"
  file=$work/$name
fi

if [ "$method" = deb ]; then
  if [ -z "$root" ] && apt_ready; then
    # apt brings what the package depends on and recommends (libcurl).
    DEBIAN_FRONTEND=noninteractive apt-get install -y "$file" >/dev/null
  elif [ -n "$root" ]; then
    mkdir -p "$root/var/log"
    dpkg --instdir="$root" --admindir="$root/var/lib/dpkg" --log="$root/var/log/dpkg.log" -i "$file" >/dev/null
  else
    dpkg -i "$file" >/dev/null
  fi
else
  mkdir "$work/tar"
  tar -xzf "$file" -C "$work/tar"
  set -- "$work"/tar/*/bin/tovi-vscode
  [ -f "$1" ] || fail "$file holds no bin/tovi-vscode"
  top=${1%/bin/tovi-vscode}
  mkdir -p "$prefix/share/doc/tovi-vscode"
  cp -R "$top/bin" "$top/share" "$prefix/"
  cp "$top/copyright" "$prefix/share/doc/tovi-vscode/"
fi
if [ -n "$apt_updated" ]; then
  rm -rf /var/lib/apt/lists/*
fi

installed=$("$program" --version 2>&1) ||
  fail "the installed $program does not run on $distro ($arch): $installed"
say "installed ${installed#tovi-vscode } ($program)"
say "next, in a terminal of the editor: tovi-vscode install, then tovi-vscode reload"
