#!/bin/sh
# Builds Quillom.exe for 64-bit Windows: the set-up, the cached QtCore and
# libdeflate, then the Quillom target alone, Release, in build/win64, which is
# configured as scripts/test.sh configures it so that the two share it.
# Prints the exe's path, size, SHA-256 and version (read back from the exe).
#
# QUILLOM_CHECK_REPRODUCIBLE=1 then builds the exe twice more, each time in a
# fresh folder (build/repro-1, build/repro-2) and without the compilation
# cache, and fails unless both are the same byte for byte as each other and
# as the one in build/win64. The folders are removed when they are, and kept
# for a look when not.
set -eu
cd "$(dirname "$0")/.."
jobs=$(nproc)

scripts/setup.sh
qt=$(scripts/build-qt-windows.sh)
libdeflate=$(scripts/build-libdeflate-windows.sh)

# The same compilation cache as scripts/test.sh.
. scripts/ccache.sh

# build FOLDER: configures FOLDER and builds the exe in it.
build() {
  cmake -S . -B "$1" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
    -DQUILLOM_QT_PREFIX="$qt" -DQUILLOM_LIBDEFLATE_PREFIX="$libdeflate" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake $launch
  cmake --build "$1" -j "$jobs" --target Quillom
}

build build/win64
exe=$PWD/build/win64/tool/Quillom.exe
version=$(x86_64-w64-mingw32-windres -i "$exe" -O rc |
  sed -n 's/^ *VALUE "ProductVersion", "\(.*\)"$/\1/p')
[ -n "$version" ] || { echo "no version resource in $exe" >&2; exit 1; }

if [ "${QUILLOM_CHECK_REPRODUCIBLE:-}" = 1 ]; then
  for n in 1 2; do
    rm -rf "build/repro-$n"
    # Each object compiled anew, not taken from the cache the other filled.
    CCACHE_DISABLE=1 build "build/repro-$n"
  done
  if cmp build/repro-1/tool/Quillom.exe build/repro-2/tool/Quillom.exe &&
    cmp build/repro-1/tool/Quillom.exe "$exe"; then
    rm -rf build/repro-1 build/repro-2
    reproducible="yes: two more builds in fresh folders gave the same bytes"
  else
    sha256sum "$exe" build/repro-1/tool/Quillom.exe build/repro-2/tool/Quillom.exe
    echo "builds of the same commit differ; the fresh ones stay in build/repro-1 and build/repro-2" >&2
    exit 1
  fi
fi

echo
echo "Quillom.exe  $exe"
echo "version      $version"
echo "size         $(stat -c %s "$exe") bytes"
echo "SHA-256      $(sha256sum "$exe" | cut -d' ' -f1)"
[ -z "${reproducible:-}" ] || echo "reproducible $reproducible"
