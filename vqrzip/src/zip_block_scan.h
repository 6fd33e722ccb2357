// Where the blocks of a raw deflate stream lie, found by decoding the
// stream's structure alone: block headers and codes are read, literals and
// matches stepped over, and no output is made. Opening the end of a piece's
// stream (zip_compressor) takes it once per piece, so it is made to be fast.
// Private to the library.
#pragma once

#include <cstdint>

namespace vqrzip {

// Bit positions in a stream, counted from its first byte's lowest bit.
struct ZIP_BlockScan {
    uint64_t finalBlock = 0;  // where the block marked final begins
    uint64_t end = 0;         // just after that block's end
};

// Scans the `length` bytes at `stream`. False when they hold no raw deflate
// stream whose final block ends within them: a reserved block type, a stored
// block's length not matched by its complement, a code that is
// oversubscribed or incomplete (but for the two incomplete codes the format
// lets through, none at all and one of a single bit), code lengths repeated
// from nothing or past their count, a header counting more than 286
// literal/length or 30 distance codes, a symbol the format never sends
// (lengths 286 and 287, distances 30 and 31), or the bytes running out
// first. Distances are not checked against the output before them, and
// bytes after the end are not looked at.
bool ScanBlocks(const uint8_t* stream, uint32_t length, ZIP_BlockScan* scan);

}  // namespace vqrzip
