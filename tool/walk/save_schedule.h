// When the archive is saved during a walk (tuning.h says why). The schedule
// follows the entries reported alone, never timing or what other threads
// have staged, so that a walk saves at the same points, and meets a save
// that fails at the same point, on one core and on all.
#pragma once

#include <cstdint>

#include "vqrzip/zip_file_entry.h"

class SaveSchedule {
public:
    // `saved`: the entries the archive holds when the walk starts.
    explicit SaveSchedule(int saved) : saved_(saved) {}

    // One more entry reported, which holds `staged` until it is saved. True
    // when the entries reported since the last save are due to be saved: a
    // quarter as many as those saved, or more than staging should hold.
    bool Reported(const vqrzip::ZIP_StagingUse& staged);
    // A save of every entry reported so far has begun.
    void SaveStarted();

private:
    int saved_;
    int entries_ = 0;
    uint64_t bytes_ = 0;
    uint32_t files_ = 0;
};
