// One large source compressed on several threads at once. The source is cut
// into pieces of ZIP_CHUNK_SIZE bytes, each deflated on its own and ended on
// a byte boundary (the last piece finishes the stream), so that the pieces
// joined in order are one raw deflate stream, and their CRC-32s combine into
// the source's. A piece that would not shrink (random or already compressed
// bytes) is not deflated at all: the entry keeps it as it lies in the
// source, in stored blocks of the stream, or as the whole entry stored when
// no piece deflates. The pieces depend on the source alone: its bytes come
// out the same on any number of threads.
#pragma once

#include <cstdint>

#include "vqrzip/zip_result.h"

namespace vqrzip {

const uint32_t ZIP_CHUNK_SIZE = 1u << 20;
// Sources from this size on are deflated in pieces; smaller ones are
// deflated whole, by a compressor that is faster and smaller but cannot
// make pieces.
const uint32_t ZIP_CHUNKED_MINIMUM = 4 * ZIP_CHUNK_SIZE;

class ZIP_Chunk {
public:
    ZIP_Chunk() = default;
    ~ZIP_Chunk();
    ZIP_Chunk(const ZIP_Chunk&) = delete;
    ZIP_Chunk& operator=(const ZIP_Chunk&) = delete;

    // Deflates `length` bytes at `data`, at most ZIP_CHUNK_SIZE, unless they
    // would not shrink (Stored()); `last` finishes the stream. Any thread
    // may do it. ZIP_OK, ZIP_ERR_PARAM, ZIP_ERR_MEMORY or ZIP_ERR_IO, kept
    // in Error(); the piece's output is kept until the next Deflate.
    [[nodiscard]] int Deflate(const uint8_t* data, uint32_t length, bool last);

    // The piece is kept as it is in the source, and has no output but the
    // bytes it was given, which must stay until an entry has taken it.
    bool Stored() const { return stored_; }
    const uint8_t* Input() const { return input_; }
    const uint8_t* Output() const { return output_; }
    uint32_t OutputLength() const { return outputLength_; }
    uint32_t InputLength() const { return inputLength_; }
    uint32_t Crc() const { return crc_; }
    const ZIP_Error& Error() const { return error_; }

private:
    const uint8_t* input_ = nullptr;
    uint8_t* output_ = nullptr;
    uint32_t capacity_ = 0;
    uint32_t outputLength_ = 0;
    uint32_t inputLength_ = 0;
    uint32_t crc_ = 0;
    bool stored_ = false;
    ZIP_Error error_;
};

}  // namespace vqrzip
