// The library's compressors behind one interface: "compress this buffer"
// and "compress this piece", both by libdeflate at level 6, the default
// level, which is faster and smaller than zlib at the same level. libdeflate
// makes only whole streams, so a piece that others follow has its stream
// opened at the end: its final block made non-final, and an empty stored
// block after it to bring it to a byte boundary, as a sync flush leaves a
// stream. The final block is found by a scan of the piece's blocks
// (zip_block_scan). The compressor and the room they work in are a
// workspace's. Private to the library.
#pragma once

#include <cstdint>

#include "vqrzip/zip_result.h"
#include "zip_workspace.h"

namespace vqrzip {

// A level's option bits in the general purpose flags (bits 1 and 2: 0,
// normal).
uint32_t LevelFlags(int level);

// The most a whole buffer of `length` bytes can deflate to.
uint32_t WholeBound(uint32_t length);

// Deflates `length` bytes at `data` whole, a stream with its final block,
// into `out`, which holds `capacity` bytes; `made` is the length. False,
// `made` 0, when it does not fit; ZIP_ERR_MEMORY in `error` when the
// compressor cannot be had.
bool DeflateWhole(ZIP_Workspace& workspace, const uint8_t* data, uint32_t length, uint8_t* out,
                  uint32_t capacity, uint32_t* made, ZIP_Error* error);

// Growable output of a piece, kept by its owner from one piece to the next.
struct ZIP_PieceOutput {
    uint8_t* bytes = nullptr;
    uint32_t capacity = 0;
    uint32_t length = 0;
};
void ReleasePieceOutput(ZIP_PieceOutput* output);

// Deflates `length` bytes at `data` as one piece of a stream into `output`:
// ended on a byte boundary, or, when `last`, with the stream's final block.
// The piece depends on these bytes alone. ZIP_OK, ZIP_ERR_MEMORY or
// ZIP_ERR_IO.
int DeflatePiece(ZIP_Workspace& workspace, const uint8_t* data, uint32_t length, bool last,
                 ZIP_PieceOutput* output);

// Whether a stretch of a source is worth deflating, judged from a sample
// spread over it: one whose sample would not shrink (random or already
// compressed bytes) is stored as it is, and costs no deflating. The
// judgement depends on the stretch's bytes alone.
bool StretchDeflates(ZIP_Workspace& workspace, const uint8_t* data, uint32_t length);

// A stretch stored as it is inside a deflate stream goes in stored blocks,
// each of at most ZIP_STORED_BLOCK_MAXIMUM bytes behind a header of its own,
// from a byte boundary, as every piece of a stream ends on one: how long
// `length` bytes come out so, and the header of a block of `length` bytes,
// `last` for the stream's final block.
const uint32_t ZIP_STORED_BLOCK_MAXIMUM = 0xFFFF;
const uint32_t ZIP_STORED_BLOCK_HEADER = 5;
uint32_t StoredBlocksLength(uint32_t length);
void StoredBlockHeader(uint32_t length, bool last, uint8_t header[ZIP_STORED_BLOCK_HEADER]);

// The ZIP CRC-32 of `length` bytes, going on from `crc`, and the CRC of two
// runs joined from theirs.
uint32_t Crc32(uint32_t crc, const uint8_t* data, uint32_t length);
uint32_t Crc32Combine(uint32_t first, uint32_t second, uint32_t secondLength);

}  // namespace vqrzip
