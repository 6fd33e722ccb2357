#!/bin/sh
# Builds libdeflate as a static library for 64-bit Windows (MinGW-w64) from
# Debian's own source, at the version of the host's libdeflate-dev, so both
# builds compress alike. The result (include/libdeflate.h, lib/libdeflate.a)
# lands in the same cache as QtCore and is rebuilt only when missing.
# Prints the install prefix, and only that, on standard output; everything
# else goes to standard error.
#
# QUILLOM_CACHE overrides the cache folder (default /var/cache/quillom).
set -eu
exec 3>&1 1>&2

version=$(dpkg-query -W -f='${Version}' libdeflate-dev)
cache=${QUILLOM_CACHE:-/var/cache/quillom}
# A change to this recipe makes a new cache entry rather than reusing a build
# made another way.
recipe=$(sha256sum <"$0" | cut -c1-12)
prefix="$cache/libdeflate-$version-mingw-static-$recipe"
stamp="$prefix/.quillom-complete"
cc=x86_64-w64-mingw32-gcc-posix

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo

$SUDO mkdir -p "$cache"
[ -w "$cache" ] || $SUDO chown "$(id -u):$(id -g)" "$cache"

# The QtCore build takes the same lock: both may add the source entry below.
exec 9>"$cache/.lock"
flock 9

if [ -f "$stamp" ]; then
  echo "libdeflate for Windows: reusing $prefix"
  echo "$prefix" >&3
  exit 0
fi

# Source packages come from the mirrors the machine already uses: its Debian
# entries, with the type switched to deb-src.
if [ ! -f /etc/apt/sources.list.d/quillom-deb-src.sources ] &&
  [ ! -f /etc/apt/sources.list.d/quillom-deb-src.list ]; then
  tmp=$(mktemp)
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    list=/etc/apt/sources.list.d/quillom-deb-src.sources
    sed 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$tmp"
  else
    list=/etc/apt/sources.list.d/quillom-deb-src.list
    [ -f /etc/apt/sources.list ] && sed -n 's/^deb \(.*debian.*\)/deb-src \1/p' /etc/apt/sources.list >"$tmp"
  fi
  [ -s "$tmp" ] || { echo "no Debian source list found to derive a deb-src entry from" >&2; exit 1; }
  $SUDO install -m 644 "$tmp" "$list"
  rm -f "$tmp"
  $SUDO apt-get update
fi

work=$(mktemp -d "$cache/build-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
# The package lists may have been cleaned since the source entry was added.
apt-get source --download-only "libdeflate=$version" ||
  { $SUDO apt-get update && apt-get source --download-only "libdeflate=$version"; }
dpkg-source -x libdeflate_*.dsc src >/dev/null

# For a MinGW compiler the Makefile names the static library
# libdeflatestatic.lib; it is an ordinary archive, installed under the name
# the linker looks for.
make -C src -j "$(nproc)" CC="$cc" AR=x86_64-w64-mingw32-ar libdeflatestatic.lib

rm -rf "$prefix"
install -D -m 644 src/libdeflate.h "$prefix/include/libdeflate.h"
install -D -m 644 src/libdeflatestatic.lib "$prefix/lib/libdeflate.a"
touch "$stamp"
echo "libdeflate for Windows: installed $prefix"
echo "$prefix" >&3
