// Compression on every core: each log is deflated into its own entry's
// temporary file on a worker thread, while the walk goes on in order.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

// Work for the pool, run once on some thread.
class CompressJob {
public:
    virtual ~CompressJob() = default;
    virtual void Run() = 0;

private:
    friend class Compressors;
    bool done_ = false;
};

class Compressors {
public:
    // One worker per hardware thread; with one, jobs run in the caller, each
    // when it is waited for.
    Compressors();
    ~Compressors();
    Compressors(const Compressors&) = delete;
    Compressors& operator=(const Compressors&) = delete;

    // How many jobs are worth having under way at once.
    size_t Capacity() const { return 4 * (workers_.empty() ? 1 : workers_.size()); }

    // The job must stay until Wait has returned for it.
    void Submit(CompressJob* job);
    // Returns once the job has run. Rather than sleep meanwhile, the caller
    // runs jobs that no worker has taken yet.
    void Wait(CompressJob* job);
    // Whether the job has run, without waiting.
    bool IsDone(CompressJob* job);

private:
    void Work();
    // Runs the job with the lock released, and tells the waiters.
    void Run(CompressJob* job, std::unique_lock<std::mutex>& lock);

    std::mutex mutex_;
    std::condition_variable queued_;
    std::condition_variable finished_;
    std::deque<CompressJob*> queue_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};
