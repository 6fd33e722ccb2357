#include "zip_compressor.h"

#include <cstddef>
#include <cstdlib>
#include <libdeflate.h>
#include <zlib.h>

#include "zip_block_scan.h"

namespace vqrzip {

namespace {

// How much of a source's first bytes judge whether it deflates: enough for
// the data's character to show, little enough to cost nothing beside the
// source.
const uint32_t SAMPLE_LENGTH = ZIP_Workspace::SCRATCH_SIZE;

}  // namespace

uint32_t LevelFlags(int level) {
    if (level == 8 || level == 9) return 2;
    if (level == 2) return 4;
    if (level == 1) return 6;
    return 0;
}

uint32_t WholeBound(uint32_t length) {
    const size_t bound = libdeflate_deflate_compress_bound(nullptr, length);
    return bound > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bound);
}

bool DeflateWhole(ZIP_Workspace& workspace, const uint8_t* data, uint32_t length, uint8_t* out,
                  uint32_t capacity, uint32_t* made, ZIP_Error* error) {
    *made = 0;
    libdeflate_compressor* compressor = workspace.Compressor();
    if (!compressor) {
        *error = ZIP_Error(ZIP_ERR_MEMORY);
        return false;
    }
    *made = static_cast<uint32_t>(libdeflate_deflate_compress(compressor, data, length, out, capacity));
    return *made > 0;
}

bool SampleDeflates(ZIP_Workspace& workspace, const uint8_t* data, uint32_t length) {
    const uint32_t sample = length < SAMPLE_LENGTH ? length : SAMPLE_LENGTH;
    libdeflate_compressor* compressor = workspace.Compressor();
    uint8_t* out = workspace.Scratch();
    // Without memory nothing can be judged: the source is deflated, and
    // fails there as any run without memory does.
    if (!compressor || !out || sample == 0) return true;
    return libdeflate_deflate_compress(compressor, data, sample, out, sample - 1) > 0;
}

void ReleasePieceOutput(ZIP_PieceOutput* output) {
    std::free(output->bytes);
    *output = ZIP_PieceOutput();
}

namespace {

// The bits of a stream are taken from each byte's lowest bit up.
void ClearBits(uint8_t* stream, uint64_t from, uint64_t to) {
    for (uint64_t bit = from; bit < to; ++bit) stream[bit / 8] &= static_cast<uint8_t>(~(1u << (bit % 8)));
}

// Makes the whole stream of `*length` bytes at `stream` one that goes on
// (see above), in place; `stream` has room for 5 bytes more. False when it
// is no raw deflate stream that ends with its bytes.
bool OpenEnd(uint8_t* stream, uint32_t* length) {
    ZIP_BlockScan scan;
    if (!ScanBlocks(stream, *length, &scan) || (scan.end + 7) / 8 != *length) return false;
    // The final block's first bit says it is final. After its end come the
    // three bits of an empty stored block's header, then its length and the
    // length's complement on the next byte boundary.
    ClearBits(stream, scan.finalBlock, scan.finalBlock + 1);
    const uint64_t header = scan.end + 3;
    const uint32_t boundary = static_cast<uint32_t>((header + 7) / 8);
    for (uint32_t i = *length; i < boundary; ++i) stream[i] = 0;
    ClearBits(stream, scan.end, uint64_t(boundary) * 8);
    const uint8_t emptyLength[4] = {0x00, 0x00, 0xFF, 0xFF};
    for (uint32_t i = 0; i < 4; ++i) stream[boundary + i] = emptyLength[i];
    *length = boundary + 4;
    return true;
}

}  // namespace

int DeflatePiece(ZIP_Workspace& workspace, const uint8_t* data, uint32_t length, bool last,
                 ZIP_PieceOutput* output) {
    output->length = 0;
    // Room for the whole stream, and for the end that opens it.
    const uint32_t needed = WholeBound(length) + 5;
    if (output->capacity < needed) {
        uint8_t* grown = static_cast<uint8_t*>(std::realloc(output->bytes, needed));
        if (!grown) return ZIP_ERR_MEMORY;
        output->bytes = grown;
        output->capacity = needed;
    }
    uint32_t made = 0;
    ZIP_Error error;
    if (!DeflateWhole(workspace, data, length, output->bytes, needed - 5, &made, &error))
        return error.code != ZIP_OK ? error.code : ZIP_ERR_IO;
    if (!last && !OpenEnd(output->bytes, &made)) return ZIP_ERR_IO;
    output->length = made;
    return ZIP_OK;
}

uint32_t Crc32(uint32_t crc, const uint8_t* data, uint32_t length) {
    return libdeflate_crc32(crc, data, length);
}

uint32_t Crc32Combine(uint32_t first, uint32_t second, uint32_t secondLength) {
    return static_cast<uint32_t>(crc32_combine(first, second, static_cast<z_off_t>(secondLength)));
}

}  // namespace vqrzip
