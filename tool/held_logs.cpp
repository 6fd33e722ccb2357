/*
 * Maps a file's volume and index to the job holding it, under a mutex so that threads can share
 * the map.
 */
#include "held_logs.h"

void HeldLogs::Hold(const vqrzip::FileId& id, Job* job) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A second Hold on the same file replaces the first job.
    held_[KeyOf(id)] = job;
}

void HeldLogs::Release(const vqrzip::FileId& id) {
    std::lock_guard<std::mutex> lock(mutex_);
    held_.erase(KeyOf(id));
}

Job* HeldLogs::Holder(const vqrzip::FileId& id) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto held = held_.find(KeyOf(id));
    return held == held_.end() ? nullptr : held->second;
}
