#include "vqrzip/zip_chunk.h"

#include <cstdlib>
#include <zlib.h>

#include "zip_deflate.h"
#include "zip_format.h"

namespace vqrzip {

ZIP_Chunk::~ZIP_Chunk() {
    std::free(output_);
}

int ZIP_Chunk::Deflate(const uint8_t* prime, uint32_t primeLength, const uint8_t* data, uint32_t length,
                       bool last) {
    if (length > ZIP_CHUNK_SIZE || primeLength > ZIP_CHUNK_PRIME || (length > 0 && !data) ||
        (primeLength > 0 && !prime)) {
        error_ = Failure(ZIP_ERR_PARAM);
        return error_.code;
    }
    outputLength_ = 0;
    inputLength_ = length;
    crc_ = static_cast<uint32_t>(crc32(0, data, length));
    z_stream stream = {};
    if (StartDeflate(&stream, ZIP_DEFAULT_LEVEL) != Z_OK) {
        error_ = Failure(ZIP_ERR_MEMORY);
        return error_.code;
    }
    int result =
        primeLength > 0 && deflateSetDictionary(&stream, prime, primeLength) != Z_OK ? ZIP_ERR_IO : ZIP_OK;
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = length;
    // Room for all of it at once, as a rule; a piece that deflates past its
    // bound (a sync flush adds a few bytes) gets more.
    const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    for (uLong needed = deflateBound(&stream, length) + 16; result == ZIP_OK; needed = capacity_ * 2ul) {
        if (capacity_ - outputLength_ < 64) {
            uint8_t* grown = static_cast<uint8_t*>(std::realloc(output_, needed));
            if (!grown) {
                result = ZIP_ERR_MEMORY;
                break;
            }
            output_ = grown;
            capacity_ = static_cast<uint32_t>(needed);
        }
        stream.next_out = output_ + outputLength_;
        stream.avail_out = capacity_ - outputLength_;
        const int rc = deflate(&stream, flush);
        outputLength_ = capacity_ - stream.avail_out;
        if (rc == Z_STREAM_END || (rc == Z_OK && !last && stream.avail_out > 0)) break;
        if (rc != Z_OK && rc != Z_BUF_ERROR) result = ZIP_ERR_IO;
    }
    deflateEnd(&stream);
    if (result != ZIP_OK) outputLength_ = 0;
    error_ = Failure(result);
    return result;
}

}  // namespace vqrzip
