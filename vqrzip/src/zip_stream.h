// The working record of one compression run. Private to the library: it
// holds zlib's stream, which callers never see.
#pragma once

#include <cstdint>
#include <zlib.h>

#include "vqrzip/zip_file_entry.h"

namespace vqrzip {

// Size of a compression run's input reads and output buffer.
const uint32_t ZIP_STREAM_CHUNK = 0x4000;

struct ZIP_StreamState {
    uint8_t output[ZIP_STREAM_CHUNK];
    uint32_t fill;
    z_stream stream;
    uint32_t crc;
    int32_t level;
};

}  // namespace vqrzip
