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

. "$here/scripts/debian-source.sh"

version=$(dpkg-query -W -f='${Version}' qt6-base-dev)
# The build's recipe is this script and the toolchain: a change to either
# makes a new cache entry instead of reusing a build made another way.
recipe=$(cat "$0" "$here/scripts/debian-source.sh" "$here/cmake/mingw-w64.cmake" | sha256sum | cut -c1-12)
open_cache_entry "qt6-base-$version-mingw-static-$recipe" QtCore
# Debian's patches applied, the target QtCore matches the host's.
unpack_source qt6-base "$version"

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
