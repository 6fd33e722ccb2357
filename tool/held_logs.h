// The logs the walk's jobs hold open, by file identity. A log reached under
// a second name (a link, a hard link) while a job compresses it under the
// first is refused by that job's share mode; it must wait for that job, not
// count as held by another program.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

#include "file_layer.h"
#include "workers.h"

class HeldLogs {
public:
    void Hold(const vqrzip::FileId& id, Job* job);
    void Release(const vqrzip::FileId& id);
    // The job that holds the file, or nullptr.
    Job* Holder(const vqrzip::FileId& id);

private:
    typedef std::pair<uint64_t, uint64_t> Key;
    static Key KeyOf(const vqrzip::FileId& id) { return Key(id.volume, id.index); }

    std::mutex mutex_;
    std::map<Key, Job*> held_;
};
