// Jobs handed to the workers together: one hand-off serves them all, and
// each thread that runs the batch takes the next job no other has taken, so
// that the large jobs of one batch run on every core. A job of a batch is
// waited for by waiting for its batch.
#pragma once

#include <atomic>
#include <vector>

#include "pool/workers.h"

class JobBatch {
public:
    // A batch of at most `most` jobs.
    explicit JobBatch(size_t most) : runners_(most) {}

    // The job must stay until Wait has returned for the batch.
    void Add(Job* job) { jobs_.push_back(job); }
    size_t Size() const { return jobs_.size(); }
    // Hands the batch to `workers`: to as many of their threads as it has
    // jobs.
    void Submit(Workers& workers);
    // Returns once every job of the batch has run, or at once for a batch
    // never handed over.
    void Wait(Workers& workers);
    // Jobs not yet taken never run; running ones are asked to stop.
    void Cancel(Workers& workers);
    bool Cancelled() const { return cancelled_.load(std::memory_order_relaxed); }

private:
    // One thread's share of the batch: the jobs it takes in turn.
    class Runner : public Job {
    public:
        void Run() override { batch->RunJobs(); }
        JobBatch* batch = nullptr;
    };

    void RunJobs();

    std::vector<Job*> jobs_;
    std::atomic<size_t> next_{0};
    std::atomic<bool> cancelled_{false};
    // A thread more than the batch has jobs would find nothing to take.
    std::vector<Runner> runners_;
    size_t running_ = 0;
};
