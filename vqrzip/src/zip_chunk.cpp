/*
 * Deflates one piece of a source on its own and keeps its CRC with either the deflated bytes or,
 * where deflating does not shrink it, a mark to store it.
 */
#include "vqrzip/zip_chunk.h"

#include "zip_compressor.h"
#include "zip_failure.h"

namespace vqrzip {

ZIP_Chunk::~ZIP_Chunk() {
    ZIP_PieceOutput output{output_, capacity_, outputLength_};
    ReleasePieceOutput(&output);
}

int ZIP_Chunk::Deflate(const uint8_t* data, uint32_t length, bool last) {
    if (length > ZIP_CHUNK_SIZE || (length > 0 && !data)) {
        error_ = Failure(ZIP_ERR_PARAM);
        return error_.code;
    }
    input_ = data;
    inputLength_ = length;
    outputLength_ = 0;
    crc_ = Crc32(0, data, length);
    ZIP_HeldWorkspace workspace = TakeWorkspace();
    if (!workspace) {
        error_ = Failure(ZIP_ERR_MEMORY);
        return error_.code;
    }
    stored_ = !StretchDeflates(*workspace, data, length);
    if (stored_) {
        error_ = ZIP_Error();
        return ZIP_OK;
    }
    ZIP_PieceOutput output{output_, capacity_, 0};
    const int result = DeflatePiece(*workspace, data, length, last, &output);
    // DeflatePiece may move the buffer by realloc and still fail, so pointer and capacity are
    // taken back whatever the result.
    output_ = output.bytes;
    capacity_ = output.capacity;
    outputLength_ = output.length;
    // A short piece is judged by its deflating.
    if (result == ZIP_OK && outputLength_ >= length) {
        // An empty piece that deflates ends here too, its output being longer than 0 bytes.
        stored_ = true;
        outputLength_ = 0;
    }
    error_ = Failure(result);
    return result;
}

}  // namespace vqrzip
