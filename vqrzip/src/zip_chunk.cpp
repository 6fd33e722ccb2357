#include "vqrzip/zip_chunk.h"

#include "zip_compressor.h"
#include "zip_failure.h"

namespace vqrzip {

bool ZIP_ChunksDeflate(const uint8_t* firstPiece, uint32_t length) {
    // Without a workspace nothing can be judged; the pieces fail for want
    // of memory as any would.
    ZIP_HeldWorkspace workspace = TakeWorkspace();
    return !workspace || SampleDeflates(*workspace, firstPiece, length);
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
    ZIP_HeldWorkspace workspace = TakeWorkspace();
    if (!workspace) {
        outputLength_ = 0;
        error_ = Failure(ZIP_ERR_MEMORY);
        return error_.code;
    }
    ZIP_PieceOutput output{output_, capacity_, 0};
    const int result = DeflatePiece(*workspace, data, length, last, &output);
    output_ = output.bytes;
    capacity_ = output.capacity;
    outputLength_ = output.length;
    error_ = Failure(result);
    return result;
}

}  // namespace vqrzip
