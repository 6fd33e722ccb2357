// Logs handed to the workers together: one hand-off serves them all, and
// each thread that runs the batch takes the next log no other has taken, so
// that large logs of one folder run on every core. The walk waits for a log
// by waiting for its batch.
#pragma once

#include <atomic>
#include <vector>

#include "pool/workers.h"
#include "tuning.h"

// One log's work, as a batch runs it.
class BatchedLog {
public:
    // Does the log's work, unless the log is no longer wanted. Throws
    // nothing: a lack of memory is the log's failure.
    virtual void RunInBatch() = 0;

protected:
    ~BatchedLog() = default;
};

class LogBatch {
public:
    // At most LOGS_PER_BATCH logs.
    void Add(BatchedLog* log) { logs_.push_back(log); }
    size_t Size() const { return logs_.size(); }
    // Hands the batch to `workers`: to as many of their threads as it has
    // logs.
    void Submit(Workers& workers);
    // Returns once every log of the batch has run, or at once for a batch
    // never handed over.
    void Wait(Workers& workers);
    // Logs not yet taken never run; running ones are asked to stop.
    void Cancel(Workers& workers);
    bool Cancelled() const { return cancelled_.load(std::memory_order_relaxed); }

private:
    // One thread's share of the batch: the logs it takes in turn.
    class Runner : public Job {
    public:
        void Run() override { batch->RunLogs(); }
        LogBatch* batch = nullptr;
    };

    void RunLogs();

    // Owned by the walk's steps, which wait for the batch before they let go.
    std::vector<BatchedLog*> logs_;
    std::atomic<size_t> next_{0};
    std::atomic<bool> cancelled_{false};
    // A thread more than the batch has logs would find nothing to take.
    Runner runners_[LOGS_PER_BATCH];
    size_t running_ = 0;
};
