/*
 * Runners draw indexes from one atomic counter, so no log is taken twice and a thread done early
 * takes the next.
 */
#include "log_batch.h"

#include <algorithm>

void LogBatch::Submit(Workers& workers) {
    // Three logs on eight threads start at most three runners; LOGS_PER_BATCH keeps `i` inside
    // `runners_`.
    running_ = std::min(std::min(logs_.size(), workers.Threads()), LOGS_PER_BATCH);
    for (size_t i = 0; i < running_; ++i) {
        runners_[i].batch = this;
        workers.Submit(&runners_[i]);
    }
}

void LogBatch::Wait(Workers& workers) {
    for (size_t i = 0; i < running_; ++i) workers.Wait(&runners_[i]);
}

void LogBatch::Cancel(Workers& workers) {
    cancelled_.store(true, std::memory_order_relaxed);
    for (size_t i = 0; i < running_; ++i) workers.Cancel(&runners_[i]);
}

void LogBatch::RunLogs() {
    for (size_t taken = next_++; taken < logs_.size(); taken = next_++) logs_[taken]->RunInBatch();
}
