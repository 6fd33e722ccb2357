// The logs the walk's jobs hold open, by file identity. A log reached under
// a second name (a link, a hard link) while a job compresses it under the
// first is refused by that job's share mode; it must wait for that job, not
// count as held by another program.
#pragma once

#include <condition_variable>
#include <mutex>
#include <set>

#include "vqrzip/file_layer.h"

class HeldLogs {
public:
    // The probe's read-write open shares reading alone, so one job at most
    // holds a file at a time. A file whose identity is unknown is never held.
    void Hold(const vqrzip::FileId& id);
    void Release(const vqrzip::FileId& id);
    // Waits until no job holds the file; false at once when none does. The
    // holder is not named: the job that held it may be gone by the time a
    // waiter would look at it.
    bool AwaitRelease(const vqrzip::FileId& id);

private:
    std::mutex mutex_;
    std::condition_variable released_;
    std::set<vqrzip::FileId> held_;
};
