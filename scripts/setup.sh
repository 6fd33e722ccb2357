#!/bin/sh
# Installs every Debian package the build, the tests and the benchmarks need.
# Safe to run again: it only calls apt when something is missing.
set -eu

packages="build-essential cmake pkg-config zlib1g-dev libdeflate-dev qt6-base-dev
  googletest libgtest-dev libbenchmark-dev
  g++-mingw-w64-x86-64 libz-mingw-w64-dev wine64
  python3 zip unzip p7zip-full libarchive-tools
  dpkg-dev ninja-build perl e2fsprogs clang-format clang-tidy strace clang libclang-rt-14-dev ccache
  locales"

missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends $missing
