// Work on every core: the collector's logs are looked at and deflated, each
// into its own entry's temporary file, and its saves run, on worker threads
// while the walk goes on in order.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

// Work for the pool, run once on some thread.
class Job {
public:
    virtual ~Job() = default;
    virtual void Run() = 0;

private:
    friend class Workers;
    bool done_ = false;
};

class Workers {
public:
    // One worker per hardware thread; with one, jobs run in the caller, each
    // when it is waited for.
    Workers();
    ~Workers();
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    // How many jobs are worth having under way at once.
    size_t Capacity() const { return 4 * (threads_.empty() ? 1 : threads_.size()); }

    // The job must stay until Wait has returned for it.
    void Submit(Job* job);
    // Returns once the job has run. Rather than sleep meanwhile, the caller
    // runs jobs that no worker has taken yet. One thread waits at a time.
    void Wait(Job* job);
    // Whether the job has run, without waiting.
    bool IsDone(Job* job);

private:
    void Work();
    // Runs the job with the lock released, and tells the waiters.
    void Run(Job* job, std::unique_lock<std::mutex>& lock);

    std::mutex mutex_;
    std::condition_variable queued_;
    std::condition_variable finished_;
    std::deque<Job*> queue_;
    // The job being waited for: only its end wakes the waiter.
    Job* awaited_ = nullptr;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};
