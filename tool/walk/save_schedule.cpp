/*
 * Tallies what was reported since the last save to tell when the next is due.
 */
#include "save_schedule.h"

#include <algorithm>

#include "tuning.h"

bool SaveSchedule::Reported(const vqrzip::ZIP_StagingUse& staged) {
    ++entries_;
    bytes_ += staged.bytes;
    files_ += staged.files;
    // With 2000 entries saved, 500 new ones suffice; with 400, the minimum of 256 outweighs the
    // quarter, 100.
    return entries_ >= std::max(SAVE_BATCH_MINIMUM, saved_ / SAVE_GROWTH_DIVISOR) || bytes_ >= ROOM_MEMORY ||
           files_ >= ROOM_FILES;
}

void SaveSchedule::SaveStarted() {
    saved_ += entries_;
    entries_ = 0;
    bytes_ = 0;
    files_ = 0;
}
