// When the archive is saved during a walk (tuning.h says why).
#pragma once

#include <cstddef>

#include "vqrzip/zip_file_entry.h"

class SaveSchedule {
public:
    // `saved`: the entries the archive holds when the walk starts.
    explicit SaveSchedule(int saved) : saved_(saved) {}

    // Whether a save is due for an archive listing `entries` in all: the
    // quarter rule.
    bool Due(int entries) const;
    // Whether staged entries hold too much: the archive should take them
    // now. The account counts the logs under way too, which no save can
    // take, so a save for room waits until as many logs as `underWay` have
    // been reported since the last one: then all it saw is the reporter's.
    bool RoomNeeded(const vqrzip::ZIP_StagingUse& use, size_t underWay) const;

    void Reported() { ++reportedSinceSave_; }
    // A save of `entries` has begun; its room counts from here.
    void SaveStarted() { reportedSinceSave_ = 0; }
    // A save is done, and the archive lists `entries`.
    void Saved(int entries) { saved_ = entries; }

private:
    int saved_;
    size_t reportedSinceSave_ = 0;
};
