// zlib's raw deflate as the library runs it. Private to the library.
#pragma once

#include <cstdint>
#include <zlib.h>

namespace vqrzip {

// Deflate option bits 1 and 2 of the general purpose flags for a level.
uint32_t LevelFlags(int32_t level);

// deflateInit2 for a raw deflate stream (no zlib header or trailer, a 32 KiB
// window) at `level`, on memory each thread keeps from one compressor to
// the next. zlib's result.
int StartDeflate(z_stream* stream, int32_t level);

}  // namespace vqrzip
