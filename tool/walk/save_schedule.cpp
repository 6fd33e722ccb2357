#include "save_schedule.h"

#include <algorithm>

#include "tuning.h"
#include "vqrzip/zip_file_entry.h"

bool SaveSchedule::Reported(uint64_t bytes) {
    ++entries_;
    bytes_ += bytes;
    // Data past an entry's bound in memory lie in a spill file.
    if (bytes > vqrzip::ZIP_STAGE_ENTRY_MEMORY) ++spilled_;
    return entries_ >= std::max(SAVE_BATCH_MINIMUM, saved_ / SAVE_GROWTH_DIVISOR) || bytes_ >= ROOM_MEMORY ||
           spilled_ >= ROOM_SPILL_FILES;
}

void SaveSchedule::SaveStarted() {
    saved_ += entries_;
    entries_ = 0;
    bytes_ = 0;
    spilled_ = 0;
}
