#!/bin/sh
# Builds a static QtCore for 64-bit Windows (MinGW-w64) from Debian's own
# qt6-base source, at the same version as the host's qt6-base-dev, whose
# moc and rcc it uses. The result lands in a cache outside the clone, so later
# builds on the same machine reuse it; it is rebuilt only when missing.
# Prints the install prefix, and only that, on standard output; everything
# else goes to standard error.
#
# QUILLOM_CACHE overrides the cache folder (default /var/cache/quillom).
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
exec 3>&1 1>&2

version=$(dpkg-query -W -f='${Version}' qt6-base-dev)
cache=${QUILLOM_CACHE:-/var/cache/quillom}
# The build's recipe is this script and the toolchain: a change to either
# makes a new cache entry instead of reusing a build made another way.
recipe=$(cat "$0" "$here/cmake/mingw-w64.cmake" | sha256sum | cut -c1-12)
prefix="$cache/qt6-base-$version-mingw-static-$recipe"
stamp="$prefix/.quillom-complete"

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo

$SUDO mkdir -p "$cache"
[ -w "$cache" ] || $SUDO chown "$(id -u):$(id -g)" "$cache"

# Two builds on one machine (a session and its CI run) must not race.
exec 9>"$cache/.lock"
flock 9

if [ -f "$stamp" ]; then
  echo "QtCore for Windows: reusing $prefix"
  echo "$prefix" >&3
  exit 0
fi

# Source packages come from the same mirrors the machine already uses for
# binaries: copy its Debian entries with the type switched to deb-src.
enable_deb_src() {
  list=/etc/apt/sources.list.d/quillom-deb-src.sources
  [ -f "$list" ] && return 0
  tmp=$(mktemp)
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$tmp"
  elif [ -f /etc/apt/sources.list ]; then
    list=/etc/apt/sources.list.d/quillom-deb-src.list
    sed -n 's/^deb \(.*debian.*\)/deb-src \1/p' /etc/apt/sources.list >"$tmp"
  fi
  if [ ! -s "$tmp" ]; then
    echo "no Debian source list found to derive a deb-src entry from" >&2
    rm -f "$tmp"
    exit 1
  fi
  $SUDO install -m 644 "$tmp" "$list"
  rm -f "$tmp"
  $SUDO apt-get update
}
enable_deb_src

work=$(mktemp -d "$cache/build-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
# The package lists may have been cleaned since the source entry was added.
apt-get source --download-only "qt6-base=$version" ||
  { $SUDO apt-get update && apt-get source --download-only "qt6-base=$version"; }
# dpkg-source applies Debian's patches, so the target QtCore matches the host's.
dpkg-source -x qt6-base_*.dsc src >/dev/null

features=""
for f in gui widgets network sql dbus testlib xml concurrent printsupport icu zstd pkg_config system_zlib; do
  features="$features -DFEATURE_$f=OFF"
done

rm -rf "$prefix"
# shellcheck disable=SC2086
cmake -S src -B build -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DQT_HOST_PATH=/usr \
  -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DBUILD_SHARED_LIBS=OFF \
  -DQT_BUILD_TESTS=OFF \
  -DQT_BUILD_EXAMPLES=OFF \
  $features
cmake --build build -j "$(nproc)"
cmake --install build >/dev/null
touch "$stamp"
echo "QtCore for Windows: installed $prefix"
echo "$prefix" >&3
