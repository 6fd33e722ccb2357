#include "held_logs.h"

void HeldLogs::Hold(const vqrzip::FileId& id) {
    if (!vqrzip::KnownFile(id)) return;
    std::lock_guard<std::mutex> lock(mutex_);
    held_.insert(id);
}

void HeldLogs::Release(const vqrzip::FileId& id) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        held_.erase(id);
    }
    released_.notify_all();
}

bool HeldLogs::AwaitRelease(const vqrzip::FileId& id) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (held_.count(id) == 0) return false;
    // The holder runs on a thread of its own and never waits for a log
    // another job holds, so it lets go.
    released_.wait(lock, [&] { return held_.count(id) == 0; });
    return true;
}
