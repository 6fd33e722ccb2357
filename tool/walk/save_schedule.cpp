#include "save_schedule.h"

#include <algorithm>

#include "tuning.h"

bool SaveSchedule::Due(int entries) const {
    return entries - saved_ >= std::max(SAVE_BATCH_MINIMUM, saved_ / SAVE_GROWTH_DIVISOR);
}

bool SaveSchedule::RoomNeeded(const vqrzip::ZIP_StagingUse& use, size_t underWay) const {
    if (reportedSinceSave_ < underWay) return false;
    return use.memory >= ROOM_MEMORY || use.spillFiles >= ROOM_SPILL_FILES;
}
