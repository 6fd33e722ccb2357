# Sourced by the build scripts: compilations are cached outside the clone,
# keyed on paths relative to it, so that a fresh clone of the same code
# builds from the cache. Sets `launch`, the CMake options that use it.
cache=${QUILLOM_CACHE:-/var/cache/quillom}
CCACHE_DIR="$cache/ccache"
CCACHE_BASEDIR=$PWD
CCACHE_NOHASHDIR=true
CCACHE_MAXSIZE=4G
export CCACHE_DIR CCACHE_BASEDIR CCACHE_NOHASHDIR CCACHE_MAXSIZE
mkdir -p "$CCACHE_DIR" 2>/dev/null || sudo mkdir -p "$CCACHE_DIR"
launch="-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
