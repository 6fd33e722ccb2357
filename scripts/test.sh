#!/bin/sh
# Sets up, checks the code style, builds and runs every test: the Linux build
# (also under the sanitizers), then the Windows build under Wine.
set -eu
cd "$(dirname "$0")/.."
jobs=$(nproc)

scripts/setup.sh

# One code style for the whole tree, as .clang-format says.
find vqrzip tool \( -name '*.cpp' -o -name '*.h' \) -print | xargs clang-format --dry-run -Werror

cmake -S . -B build/linux -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLOM_BUILD_BENCHMARKS=ON
cmake --build build/linux -j "$jobs"
ctest --test-dir build/linux --output-on-failure -j "$jobs"

# The same tests once more with AddressSanitizer and UndefinedBehaviorSanitizer.
cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=Debug -DQUILLOM_SANITIZE=ON
cmake --build build/sanitize -j "$jobs"
ctest --test-dir build/sanitize --output-on-failure -j "$jobs"

# The Windows exe links a static QtCore built from Debian's own source; the
# build is cached outside the clone and reused when present.
qt_windows=$(scripts/build-qt-windows.sh)
cmake -S . -B build/win64 -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
  -DQUILLOM_QT_PREFIX="$qt_windows" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
cmake --build build/win64 -j "$jobs"
# One Wine prefix for the whole run, made before tests start in parallel. One
# wineserver stays up throughout, with the services Wine starts beside it:
# started here, they hold no test's output open, so CTest sees each test end
# as soon as its program does.
prefix="$PWD/build/win64/wineprefix"
mkdir -p "$prefix"
WINEPREFIX="$prefix" /usr/lib/wine/wineserver -p
# Leave no wineserver behind, however the run ends.
trap 'WINEPREFIX="$prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true' EXIT
cmake/wine-run "$prefix" wineboot --init >/dev/null 2>&1 || { echo "wineboot failed" >&2; exit 1; }
ctest --test-dir build/win64 --output-on-failure -j "$jobs"
