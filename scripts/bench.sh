#!/bin/sh
# Times the Release tool against Info-ZIP's `zip -r` on the same generated log
# trees and prints a table of medians, peak memory and archive sizes; and
# against floors, the bare work of any collector on every core, on the same
# trees: libdeflate on each log whole, on each log's 1 MiB pieces, and a plain
# copy of every log's bytes into one file.
#
#   scripts/bench.sh [large|small|bigfolder|biglog|random|mixed|bigfolder-text|
#                     scaling|one-core|syscalls ...]      (default: all of them)
#
# bigfolder: 150 logs of 4 MiB that deflate poorly, in one folder (600 MiB).
# biglog: one 500 MB log beside a few small ones.
# random: 12 logs of 3 MiB and 4 of 6 MiB of random bytes, in one folder.
# mixed: logs with a random head, a random stretch or a random tail in their
# text, mostly past 4 MiB; each entry's size is also checked against what
# zlib level 6 makes of the same log.
# bigfolder-text: 8 text logs of 3 MiB and 4 of 12 MiB, and a few small ones.
# one-core: the tool held to one core against the raw deflate alone of the
# same files, each on its own, also on one core, by zlib and by libdeflate:
# the floors a single core can reach.
# syscalls: the system calls the tool makes per log collected, counted by
# strace -c -f on 10,000 logs in one folder.
#
# QUILLOM_BENCH_TOOL  an already built tool to measure instead of building one
# QUILLOM_BENCH_WORK  where trees and runs go (default build/bench-work); the
#                     trees stay there and are reused while the generator is unchanged
# QUILLOM_BENCH_RUNS  timed runs of each program per tree (default 3)
set -eu
cd "$(dirname "$0")/.."
root=$PWD

scripts/setup.sh

works=${*:-large small bigfolder biglog random mixed bigfolder-text scaling one-core syscalls}
for work in $works; do
  case $work in
    large | small | bigfolder | biglog | random | mixed | bigfolder-text | scaling | one-core | syscalls) ;;
    *)
      echo "usage: $0 [large|small|bigfolder|biglog|random|mixed|bigfolder-text|scaling|one-core|syscalls ...]" >&2
      exit 2
      ;;
  esac
done

if [ -n "${QUILLOM_BENCH_TOOL:-}" ]; then
  tool=$(realpath "$QUILLOM_BENCH_TOOL")
  [ -x "$tool" ] || { echo "Not an executable: $tool" >&2; exit 1; }
else
  cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DQUILLOM_BUILD_TESTS=OFF >/dev/null
  cmake --build build/release --target Quillom -j "$(nproc)" >/dev/null
  tool=$root/build/release/tool/Quillom
fi

bench=${QUILLOM_BENCH_WORK:-$root/build/bench-work}
mkdir -p "$bench"
bench=$(realpath "$bench")
runs=${QUILLOM_BENCH_RUNS:-3}
cores=$(nproc)
floors="whole pieces copy"
pin=
trees="python3 -B $root/scripts/bench_trees.py"
stats="python3 -B $root/scripts/bench_stats.py"
# The floors are native: an interpreter's own cost per file would swamp a
# small log's.
floor_program=$bench/bench_floor
c++ -std=c++17 -O2 -pthread "$root/scripts/bench_floor.cpp" -ldeflate -lz -o "$floor_program"
results=$bench/results.tsv
: >"$results"
run=$bench/run
trap 'rm -rf "$run"' EXIT

# A private stage per run: a fresh copy of the tool (its archive lands beside
# it), an empty drive C:, an empty TMPDIR and an empty current folder. The
# sync keeps the write-back of a new tree or of the last run's archive out of
# this run's time.
fresh_run() {
  rm -rf "$run"
  mkdir -p "$run/exe" "$run/drive-c" "$run/tmp" "$run/cwd"
  sync
}

now_ns() { date +%s%N; }

# Runs the tool on tree $1; leaves its archive at $run/archive.zip, its wall
# time (ns) in $wall, and peak RSS (KB), user and system CPU (s) in $usage.
time_tool() {
  fresh_run
  cp "$tool" "$run/exe/Quillom"
  start=$(now_ns)
  if ! (cd "$run/cwd" && TEMP="$1/temp" BRIMO_DRIVE_C="$run/drive-c" TMPDIR="$run/tmp" \
    /usr/bin/time -f '%M %U %S' -o "$run/time" $pin "$run/exe/Quillom" </dev/null >/dev/null 2>"$run/stderr"); then
    echo "The tool failed on $1:" >&2
    cat "$run/stderr" "$run/time" >&2
    exit 1
  fi
  wall=$(($(now_ns) - start))
  usage=$(tail -n 1 "$run/time")
  set -- "$run"/exe/BRIMO_Logs_*.zip
  if [ $# -ne 1 ] || [ ! -f "$1" ]; then
    echo "The tool made no archive." >&2
    exit 1
  fi
  mv "$1" "$run/archive.zip"
}

time_zip() {
  fresh_run
  start=$(now_ns)
  if ! (cd "$1/temp" && /usr/bin/time -f '%M %U %S' -o "$run/time" \
    zip -r -q "$run/archive.zip" bri_mo -i '*.log' '*.txt' '*.trace' '*.xml' '*.htm' '*.html' '*.csv' \
    </dev/null 2>"$run/stderr"); then
    echo "zip failed on $1:" >&2
    cat "$run/stderr" "$run/time" >&2
    exit 1
  fi
  wall=$(($(now_ns) - start))
  usage=$(tail -n 1 "$run/time")
}

# Floor $2 (whole, pieces, copy or zlib: see scripts/bench_floor.cpp) of tree
# $1's logs on $3 threads, held as the tool is; leaves the bytes it made in
# $run/made. Its times are the work's own, taken inside; its peak memory the
# whole process's.
time_floor() {
  fresh_run
  /usr/bin/time -f '%M' -o "$run/time" \
    $pin "$floor_program" "$2" "$3" "$1/temp/bri_mo" "$run" </dev/null 2>"$run/stderr" ||
    { cat "$run/stderr" >&2; exit 1; }
  read -r wall user system <"$run/timed"
  usage="$(tail -n 1 "$run/time") $user $system"
}

# Records a run of kind $2 on tree $1; its output's size is $3, or the
# archive's.
record() {
  echo "$1 $2 $wall $usage ${3:-$(wc -c <"$run/archive.zip")}" >>"$results"
  echo "  $1 $2 $((wall / 1000000)) ms" >&2
}

# The large tree with everything on one core: the tool against raw deflate.
measure_one_core() {
  echo "one-core: generating (once)" >&2
  $trees generate large "$bench/large"
  echo "one-core: warm-up" >&2
  pin="taskset -c 0"
  time_tool "$bench/large"
  time_floor "$bench/large" zlib 1
  time_floor "$bench/large" whole 1
  i=1
  while [ "$i" -le "$runs" ]; do
    time_tool "$bench/large"
    record large tool-one-core
    time_floor "$bench/large" zlib 1
    record large zlib "$(cat "$run/made")"
    time_floor "$bench/large" whole 1
    record large libdeflate "$(cat "$run/made")"
    i=$((i + 1))
  done
  pin=
}

# One warm-up of each (also the check that the tool and zip took the same
# files), then the timed runs interleaved so that drift in the machine's load
# hits them all. The floors run on as many threads as the tool.
measure() {
  name=$1
  echo "$name: generating (once)" >&2
  $trees generate "$name" "$bench/$name"
  echo "$name: warm-up" >&2
  time_tool "$bench/$name"
  mv "$run/archive.zip" "$bench/tool-warmup.zip"
  time_zip "$bench/$name"
  if ! $stats compare "$bench/tool-warmup.zip" "$run/archive.zip"; then
    rm -f "$bench/tool-warmup.zip"
    exit 1
  fi
  if [ "$name" = mixed ]; then
    $stats zlib-check "$name" "$bench/tool-warmup.zip" "$bench/$name/temp" "$bench/zlib-check.tsv"
  fi
  rm -f "$bench/tool-warmup.zip"
  for floor in $floors; do time_floor "$bench/$name" "$floor" "$cores"; done
  i=1
  while [ "$i" -le "$runs" ]; do
    time_tool "$bench/$name"
    record "$name" tool
    time_zip "$bench/$name"
    record "$name" zip
    for floor in $floors; do
      time_floor "$bench/$name" "$floor" "$cores"
      record "$name" "$floor" "$(cat "$run/made")"
    done
    i=$((i + 1))
  done
}

# System calls per collected log, on 10,000 logs in one folder: strace's
# count of every call of every thread, over the logs taken.
measure_syscalls() {
  name=scale-10000-1
  echo "syscalls: generating (once)" >&2
  $trees generate "$name" "$bench/$name"
  fresh_run
  cp "$tool" "$run/exe/Quillom"
  (cd "$run/cwd" && TEMP="$bench/$name/temp" BRIMO_DRIVE_C="$run/drive-c" TMPDIR="$run/tmp" \
    strace -c -f -o "$run/strace" "$run/exe/Quillom" </dev/null >/dev/null 2>&1) ||
    { echo "The tool failed under strace." >&2; exit 1; }
  calls=$(awk '$NF == "total" { print $4 }' "$run/strace")
  echo "$name syscalls $calls 10000" >>"$bench/syscalls.tsv"
  echo "  $name: $calls system calls" >&2
}

: >"$bench/syscalls.tsv"
: >"$bench/zlib-check.tsv"
for work in $works; do
  case $work in
    scaling) for name in $($trees scaling-names); do measure "$name"; done ;;
    one-core) measure_one_core ;;
    syscalls) measure_syscalls ;;
    *) measure "$work" ;;
  esac
done

{
  echo "Tool against zip -r -q -i (Info-ZIP $(zip -v | sed -n 's/^This is Zip \([^ ]*\).*/\1/p')):" \
    "median of $runs interleaved runs each, after one warm-up"
  echo "cores (nproc): $(nproc)    tool: $tool"
  echo
  $stats report "$results" "$bench"
  $stats zlib-table "$bench/zlib-check.tsv"
  $stats syscalls "$bench/syscalls.tsv"
} | tee "$bench/report.txt"
