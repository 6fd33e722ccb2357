# Sourced by the scripts that cross-build a Debian source package for Windows
# into the machine's cache: the cache entry and its lock, and the package's
# source, unpacked with Debian's patches. Expects `set -eu`, and standard
# output already moved to descriptor 3, on which only the prefix goes.

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
cache=${QUILLOM_CACHE:-/var/cache/quillom}

# Sets `prefix` and `stamp` for the build named $1 in the cache and takes the
# cache's lock: two builds on one machine (a session and its CI run) must not
# race, and both may add the source entry below. When a complete build is
# there already, prints its prefix and ends the script; $2 names it for the
# messages.
open_cache_entry() {
  prefix="$cache/$1"
  stamp="$prefix/.quillom-complete"
  $SUDO mkdir -p "$cache"
  [ -w "$cache" ] || $SUDO chown "$(id -u):$(id -g)" "$cache"
  exec 9>"$cache/.lock"
  flock 9
  if [ -f "$stamp" ]; then
    echo "$2 for Windows: reusing $prefix"
    echo "$prefix" >&3
    exit 0
  fi
}

# Source packages come from the same mirrors the machine already uses for
# binaries: its Debian entries, copied with the type switched to deb-src.
enable_deb_src() {
  list=/etc/apt/sources.list.d/quillom-deb-src.sources
  if [ -f "$list" ] || [ -f /etc/apt/sources.list.d/quillom-deb-src.list ]; then return 0; fi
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

# Unpacks the source of package $1 at version $2 into `src` of a work folder
# in the cache, which becomes the current folder and goes when the script
# ends.
unpack_source() {
  enable_deb_src
  work=$(mktemp -d "$cache/build-XXXXXX")
  trap 'rm -rf "$work"' EXIT
  cd "$work"
  # The package lists may have been cleaned since the source entry was added.
  apt-get source --download-only "$1=$2" ||
    { $SUDO apt-get update && apt-get source --download-only "$1=$2"; }
  dpkg-source -x "$1"_*.dsc src >/dev/null
}
