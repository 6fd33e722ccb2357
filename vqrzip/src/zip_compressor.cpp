#include "zip_compressor.h"

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <libdeflate.h>
#include <zlib.h>

#include "zip_block_scan.h"

namespace vqrzip {

namespace {

// A stretch shorter than this is not judged apart: deflating it is the
// judgement, and costs little more than a sample would.
const uint32_t JUDGED_MINIMUM = 64 * 1024;
// A stretch is judged by spots spread evenly over it, read as one sample:
// whatever of it would shrink and reaches from one spot to the next is
// seen, and the sample costs a hundredth of deflating the stretch.
const uint32_t SAMPLE_SPOTS = 16;
const uint32_t SAMPLE_SPOT = 1024;
const uint32_t SAMPLE_LENGTH = SAMPLE_SPOTS * SAMPLE_SPOT;
static_assert(2 * SAMPLE_LENGTH <= ZIP_Workspace::SCRATCH_SIZE,
              "the sample and its deflated form share the scratch");
// Bytes this varied (bits per byte, from their frequencies) shrink by those
// frequencies alone; less varied ones need no trial.
const double VARIED_BITS = 7.8;

// The bits per byte a code fitted to the sample's byte frequencies needs.
double BitsPerByte(const uint8_t* sample, uint32_t length) {
    uint32_t counts[256] = {};
    for (uint32_t i = 0; i < length; ++i) ++counts[sample[i]];
    double bits = 0;
    for (uint32_t count : counts) {
        if (count == 0) continue;
        const double share = static_cast<double>(count) / length;
        bits -= share * std::log2(share);
    }
    return bits;
}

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

bool StretchDeflates(ZIP_Workspace& workspace, const uint8_t* data, uint32_t length) {
    if (length < JUDGED_MINIMUM) return true;
    libdeflate_compressor* compressor = workspace.Compressor();
    uint8_t* sample = workspace.Scratch();
    // Without memory nothing can be judged: the stretch is deflated, and
    // fails there as any run without memory does.
    if (!compressor || !sample) return true;
    const size_t spacing = length / SAMPLE_SPOTS;
    for (size_t spot = 0; spot < SAMPLE_SPOTS; ++spot)
        memcpy(sample + spot * SAMPLE_SPOT, data + spot * spacing, SAMPLE_SPOT);
    if (BitsPerByte(sample, SAMPLE_LENGTH) < VARIED_BITS) return true;
    // Varied bytes may still repeat: a trial tells.
    return libdeflate_deflate_compress(compressor, sample, SAMPLE_LENGTH, sample + SAMPLE_LENGTH,
                                       SAMPLE_LENGTH - 1) > 0;
}

uint32_t StoredBlocksLength(uint32_t length) {
    const uint32_t blocks = length == 0 ? 1 : (length - 1) / ZIP_STORED_BLOCK_MAXIMUM + 1;
    return length + blocks * ZIP_STORED_BLOCK_HEADER;
}

void StoredBlockHeader(uint32_t length, bool last, uint8_t header[ZIP_STORED_BLOCK_HEADER]) {
    // The block's three header bits (final, then type 00) and the padding to
    // the byte boundary the stream stands on, then the length and its
    // complement.
    header[0] = last ? 1 : 0;
    header[1] = static_cast<uint8_t>(length);
    header[2] = static_cast<uint8_t>(length >> 8);
    header[3] = static_cast<uint8_t>(~length);
    header[4] = static_cast<uint8_t>(~length >> 8);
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
