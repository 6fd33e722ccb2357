// One large source compressed on several threads at once. The source is cut
// into pieces of ZIP_CHUNK_SIZE bytes, each deflated on its own, primed with
// the ZIP_CHUNK_PRIME bytes before it, and ended on a byte boundary (the last
// piece finishes the stream), so that the pieces joined in order are one raw
// deflate stream, and their CRC-32s combine into the source's. The pieces
// depend on the source alone: its bytes come out the same on any number of
// threads.
#pragma once

#include <cstdint>

#include "vqrzip/zip_result.h"

namespace vqrzip {

const uint32_t ZIP_CHUNK_SIZE = 1u << 20;
// How much of the source before a piece primes it: deflate's window.
const uint32_t ZIP_CHUNK_PRIME = 32768;

class ZIP_Chunk {
public:
    ZIP_Chunk() = default;
    ~ZIP_Chunk();
    ZIP_Chunk(const ZIP_Chunk&) = delete;
    ZIP_Chunk& operator=(const ZIP_Chunk&) = delete;

    // Deflates `length` bytes at `data`, at most ZIP_CHUNK_SIZE, primed with
    // the `primeLength` bytes at `prime` that come right before them in the
    // source (at most ZIP_CHUNK_PRIME; none for the first piece); `last`
    // finishes the stream. Any thread may do it. ZIP_OK, ZIP_ERR_PARAM,
    // ZIP_ERR_MEMORY or ZIP_ERR_IO, kept in Error(); the piece's output is
    // kept until the next Deflate.
    [[nodiscard]] int Deflate(const uint8_t* prime, uint32_t primeLength, const uint8_t* data,
                              uint32_t length, bool last);

    const uint8_t* Output() const { return output_; }
    uint32_t OutputLength() const { return outputLength_; }
    uint32_t InputLength() const { return inputLength_; }
    uint32_t Crc() const { return crc_; }
    const ZIP_Error& Error() const { return error_; }

private:
    uint8_t* output_ = nullptr;
    uint32_t capacity_ = 0;
    uint32_t outputLength_ = 0;
    uint32_t inputLength_ = 0;
    uint32_t crc_ = 0;
    ZIP_Error error_;
};

}  // namespace vqrzip
