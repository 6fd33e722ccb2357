// Work on every core: the collector's logs are looked at and deflated, and
// its saves run, on worker threads while the walk goes on in order.
#pragma once

#include <atomic>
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
    // Whether the job waits for other jobs. A thread waiting inside a job
    // runs only queued jobs that do not, so that one job's wait never
    // starts another such job, with all it holds, on top of it.
    virtual bool Waits() const { return true; }
    // Whether the job was asked to stop: a long one looks now and then.
    bool Cancelled() const { return cancelled_.load(std::memory_order_relaxed); }

private:
    friend class Workers;
    bool done_ = false;
    bool awaited_ = false;
    std::atomic<bool> cancelled_{false};
};

class Workers {
public:
    // One worker per hardware thread, or as many as the system grants: with
    // none, as on one core, each job runs in the thread that waits for it.
    Workers();
    ~Workers();
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    // How many jobs are worth having under way at once.
    size_t Capacity() const { return 4 * (threads_.empty() ? 1 : threads_.size()); }

    // The job must stay until Wait has returned for it; once it has, it may
    // be submitted again, as a new job: not done, not cancelled.
    void Submit(Job* job);
    // Returns once the job has run. Rather than sleep meanwhile, the caller
    // runs jobs that no worker has taken yet. Any thread may wait, a worker
    // for the jobs its own job submitted too.
    void Wait(Job* job);
    // Whether the job has run, without waiting.
    bool IsDone(Job* job);
    // A job no thread has taken yet never runs; a running one is asked to
    // stop. Either way it still has to be waited for.
    void Cancel(Job* job);

private:
    void Work();
    // The first queued job a waiting thread may run, taken off the queue;
    // nullptr when there is none.
    Job* TakeForWaiter();
    // Runs the job with the lock released, and tells its waiters.
    void Run(Job* job, std::unique_lock<std::mutex>& lock);

    std::mutex mutex_;
    std::condition_variable queued_;
    std::condition_variable finished_;
    std::deque<Job*> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};
