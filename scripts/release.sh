#!/usr/bin/env bash
# Builds a release into one folder: the Debian package, a tarball for
# distributions without dpkg, and SHA256SUMS over both.
# Usage: scripts/release.sh [OUT]   (default: <build>/release; emptied first)
# The program's build folder is TOVI_BUILD_DIR (default build/); only the
# program is built there, not the tests. The same commit and build give the
# same bytes: every time stamp is the last commit's (SOURCE_DATE_EPOCH), the
# tarball's owners are root and gzip writes no name or time.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${TOVI_BUILD_DIR:-$root/build}
out=${1:-$build/release}
jobs=$(($(nproc) < 2 ? $(nproc) : 2))

export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
# Files the release copies keep their mode bits, whatever the caller's umask.
umask 022

if [ -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" >/dev/null
else
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j"$jobs" --target tovi-vscode

work=$(mktemp -d "${TMPDIR:-/tmp}/tovi-release.XXXXXX")
trap 'rm -rf "$work"' EXIT

cpack --config "$build/CPackConfig.cmake" -B "$work/cpack" >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log" >&2
  exit 1
}
debs=("$work"/cpack/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || {
  echo "release: cpack made no single package" >&2
  exit 1
}
deb=${debs[0]}
version=$(dpkg-deb -f "$deb" Version)
arch=$(dpkg-deb -f "$deb" Architecture)

rm -rf "$out"
mkdir -p "$out"
cp "$deb" "$out/"

# The tarball holds the package's own files, laid out as a prefix (zsh's
# folder for other distributions is site-functions).
name=tovi-vscode-$version-linux-$arch
dpkg-deb -x "$deb" "$work/deb"
t=$work/tar/$name
mkdir -p "$t/bin" "$t/share/bash-completion/completions" "$t/share/zsh/site-functions" \
  "$t/share/fish/vendor_completions.d"
cp "$work/deb/usr/bin/tovi-vscode" "$t/bin/"
cp "$work/deb/usr/share/bash-completion/completions/tovi-vscode" "$t/share/bash-completion/completions/"
cp "$work/deb/usr/share/zsh/vendor-completions/_tovi-vscode" "$t/share/zsh/site-functions/"
cp "$work/deb/usr/share/fish/vendor_completions.d/tovi-vscode.fish" "$t/share/fish/vendor_completions.d/"
cp "$work/deb/usr/share/doc/tovi-vscode/copyright" "$t/"
cp packaging/tarball/README.md "$t/"
tar --sort=name --format=gnu --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner \
  --mode='u+rwX,go+rX,go-w' -C "$work/tar" -cf - "$name" | gzip -n -9 >"$out/$name.tar.gz"

(cd "$out" && sha256sum -- *.deb *.tar.gz >SHA256SUMS)
echo "release $version ($arch) in $out:"
(cd "$out" && cat SHA256SUMS)
