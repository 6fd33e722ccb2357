// How much staging may hold, and holds now: the bounds the staged entries
// keep to (zip_file_entry.h says how), and what they hold.
#pragma once

#include <cstdint>

namespace vqrzip {

// The bounds of staging in memory: what one entry keeps, and what all the
// staged entries of the process keep together.
const uint32_t ZIP_STAGE_ENTRY_MEMORY = 2u << 20;
const uint32_t ZIP_STAGE_TOTAL_MEMORY = 32u << 20;

// What staged data hold: bytes, and spill files open. Of the process
// (StagingUse), the bytes are those held in memory, which the bounds above
// count; of one entry (ZIP_FileEntry::Staged), all its staged bytes, those
// spilled to its file included.
struct ZIP_StagingUse {
    uint64_t bytes;
    uint32_t files;
};
ZIP_StagingUse StagingUse();

}  // namespace vqrzip
