#!/bin/sh
# Sets up, checks the code style, builds and runs every test: the Linux build
# (also under the sanitizers), then the Windows build under Wine.
set -eu
cd "$(dirname "$0")/.."
jobs=$(nproc)
started=$(date +%s)
# How long each stage took, on standard error, for the one who waits.
stage() { echo "=== $1 ($(($(date +%s) - started)) s in)" >&2; }

scripts/setup.sh

. scripts/ccache.sh

stage "style"
# One code style for the whole tree, as .clang-format says.
find vqrzip tool \( -name '*.cpp' -o -name '*.h' \) -print | xargs clang-format --dry-run -Werror

stage "Linux"
cmake -S . -B build/linux -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLOM_BUILD_BENCHMARKS=ON $launch
cmake --build build/linux -j "$jobs"
ctest --test-dir build/linux --output-on-failure -j "$jobs"

stage "clang-tidy"
# The project's own sources held to the checks in .clang-tidy, with the
# compile commands of the build above; any finding fails the run. Sources
# found clean before, unchanged with all they include, are not checked again.
scripts/tidy.py build/linux "$cache/tidy" "$jobs" \
  '^(tool/(console|listing|platform|pool|run|walk)/|tool/main\.cpp|vqrzip/(src|file_layer)/)'

stage "sanitizers"
# The same tests once more with AddressSanitizer and UndefinedBehaviorSanitizer,
# built by clang, which also builds the fuzz target. The archives the archive
# tests build are kept as the fuzzer's seeds.
fuzz=build/asan/fuzz
rm -rf "$fuzz"
mkdir -p "$fuzz/seeds" "$fuzz/corpus"
CC=clang CXX=clang++ cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DQUILLOM_SANITIZE=ON \
  -DQUILLOM_FUZZ=ON $launch
cmake --build build/asan -j "$jobs"
QUILLOM_FUZZ_SEEDS="$PWD/$fuzz/seeds" ctest --test-dir build/asan --output-on-failure -j "$jobs"

stage "fuzzing"
# A minute of fuzzing. A finding stops the run and leaves its input in
# build/asan/fuzz.
build/asan/vqrzip/tests/archive_fuzzer -max_total_time=60 -max_len=262144 -timeout=20 \
  -print_final_stats=1 -artifact_prefix="$fuzz/" "$fuzz/corpus" "$fuzz/seeds" 2>"$fuzz/log" ||
  { tail -n 60 "$fuzz/log" >&2; exit 1; }
grep -E '^stat::(number_of_executed_units|new_units_added)' "$fuzz/log"

stage "ThreadSanitizer"
# ThreadSanitizer over the tests whose code runs on several threads: the
# collector, the pool, the run sequence and the listing. QtCore is not
# instrumented, so what it does inside (the reference counts of strings and
# file facts handed between threads, its own locks) is unseen; the project's
# own threads, locks and shared state are seen.
cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLOM_TSAN=ON -DQUILLOM_BUILD_TESTS=ON $launch
cmake --build build/tsan -j "$jobs" --target console_collector_tests run_sequence_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir build/tsan --output-on-failure -j "$jobs" \
  -R '^(CollectorTest|Kinds/LeftoverTest|WorkersTest|ArchiveWriterTest|RunSequence|Listing)\.'

stage "Windows"
# The Windows exe links a static QtCore and libdeflate built from Debian's own
# sources; the builds are cached outside the clone and reused when present.
qt_windows=$(scripts/build-qt-windows.sh)
libdeflate_windows=$(scripts/build-libdeflate-windows.sh)
cmake -S . -B build/win64 -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
  -DQUILLOM_QT_PREFIX="$qt_windows" -DQUILLOM_LIBDEFLATE_PREFIX="$libdeflate_windows" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake $launch
cmake --build build/win64 -j "$jobs"
# One Wine prefix for the whole run, made before tests start in parallel. One
# wineserver stays up throughout, with the services Wine starts beside it:
# started here, they hold no test's output open, so CTest sees each test end
# as soon as its program does.
prefix="$PWD/build/win64/wineprefix"
mkdir -p "$prefix"
# Leave no wineserver behind, however the run ends.
trap 'WINEPREFIX="$prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true' EXIT
cmake/wine-run "$prefix" wineboot --init >/dev/null 2>&1 || { echo "wineboot failed" >&2; exit 1; }
# No display here: Wine's null driver still makes the windows a console and a
# session's end need. A server started afresh reads it, and the services
# start again beside it.
cmake/wine-run "$prefix" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
WINEPREFIX="$prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true
WINEPREFIX="$prefix" /usr/lib/wine/wineserver -w
WINEPREFIX="$prefix" /usr/lib/wine/wineserver -p
cmake/wine-run "$prefix" wineboot >/dev/null 2>&1 || { echo "wineboot failed" >&2; exit 1; }
ctest --test-dir build/win64 --output-on-failure -j "$jobs"
stage "done"
