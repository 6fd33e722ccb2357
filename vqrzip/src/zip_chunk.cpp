#include "vqrzip/zip_chunk.h"

#include "zip_compressor.h"
#include "zip_format.h"

namespace vqrzip {

bool ZIP_ChunksDeflate(const uint8_t* firstPiece, uint32_t length) {
    return SampleDeflates(firstPiece, length);
}

ZIP_Chunk::~ZIP_Chunk() {
    ZIP_PieceOutput output{output_, capacity_, outputLength_};
    ReleasePieceOutput(&output);
}

int ZIP_Chunk::Deflate(const uint8_t* data, uint32_t length, bool last) {
    if (length > ZIP_CHUNK_SIZE || (length > 0 && !data)) {
        error_ = Failure(ZIP_ERR_PARAM);
        return error_.code;
    }
    inputLength_ = length;
    crc_ = Crc32(0, data, length);
    ZIP_PieceOutput output{output_, capacity_, 0};
    const int result = DeflatePiece(data, length, last, &output);
    output_ = output.bytes;
    capacity_ = output.capacity;
    outputLength_ = output.length;
    error_ = Failure(result);
    return result;
}

}  // namespace vqrzip
