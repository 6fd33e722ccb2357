/*
 * Runners submitted to the pool draw job indices from one shared counter, so no job runs twice;
 * Wait returns once every submitted runner is done.
 */
#include "job_batch.h"

#include <algorithm>

void JobBatch::Submit(Workers& workers) {
    // With 10 jobs, 4 threads and 8 runners, 4 are submitted.
    running_ = std::min(std::min(jobs_.size(), workers.Threads()), runners_.size());
    for (size_t i = 0; i < running_; ++i) {
        runners_[i].batch = this;
        workers.Submit(&runners_[i]);
    }
}

void JobBatch::Wait(Workers& workers) {
    for (size_t i = 0; i < running_; ++i) workers.Wait(&runners_[i]);
}

void JobBatch::Cancel(Workers& workers) {
    cancelled_.store(true, std::memory_order_relaxed);
    for (size_t i = 0; i < running_; ++i) workers.Cancel(&runners_[i]);
}

void JobBatch::RunJobs() {
    for (size_t taken = next_++; taken < jobs_.size(); taken = next_++) jobs_[taken]->Run();
}
