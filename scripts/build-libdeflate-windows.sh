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

here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/scripts/debian-source.sh"

version=$(dpkg-query -W -f='${Version}' libdeflate-dev)
# A change to this recipe makes a new cache entry rather than reusing a build
# made another way.
recipe=$(cat "$0" "$here/scripts/debian-source.sh" | sha256sum | cut -c1-12)
open_cache_entry "libdeflate-$version-mingw-static-$recipe" libdeflate
unpack_source libdeflate "$version"

# For a MinGW compiler the Makefile names the static library
# libdeflatestatic.lib; it is an ordinary archive, installed under the name
# the linker looks for.
make -C src -j "$(nproc)" CC=x86_64-w64-mingw32-gcc-posix AR=x86_64-w64-mingw32-ar libdeflatestatic.lib

rm -rf "$prefix"
install -D -m 644 src/libdeflate.h "$prefix/include/libdeflate.h"
install -D -m 644 src/libdeflatestatic.lib "$prefix/lib/libdeflate.a"
touch "$stamp"
echo "libdeflate for Windows: installed $prefix"
echo "$prefix" >&3
