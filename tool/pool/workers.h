// Work on every core: jobs run once each on worker threads, while the
// thread that handed them over goes on and later waits for them.
//
// Why no wait can deadlock. A thread that waits for a job does not sleep
// while jobs are queued: it runs them itself. Inside a job, though, it runs
// only jobs that never wait (Waits() false): a job that waits could start,
// on top of the one waiting, something that holds what the waiting one
// needs. So every chain of waits ends in a job that waits for nothing:
// - a log's job waits for its own pieces, which never wait;
// - a log refused by a job of the same walk that holds its file under
//   another name waits for that file's release (the walk's HeldLogs); the
//   holder is already running on a thread of its own and can finish there,
//   running its own pieces if no one else does;
// - the walk's thread waits for logs and saves, which it never runs inside
//   a job.
// With no worker threads at all, every job runs in the thread that waits
// for it, in that order, and the same holds.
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
    // Whether the job waits for other jobs (see above).
    virtual bool Waits() const { return true; }

private:
    friend class Workers;
    // A job never submitted has nothing to wait for.
    bool done_ = true;
    bool awaited_ = false;
};

class Workers {
public:
    // One worker per hardware thread the process may run on, or as many as
    // the system grants.
    Workers();
    // `threads` workers; with fewer than two, none: each job then runs in
    // the thread that waits for it.
    explicit Workers(int threads);
    ~Workers();
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    // How many threads run jobs: the workers, or the one that waits.
    size_t Threads() const { return threads_.empty() ? 1 : threads_.size(); }

    // The job must stay until Wait has returned for it; once it has, it may
    // be submitted again, as a new job. Jobs start
    // in the order they were submitted. With no memory to queue it, the job
    // runs at once in the caller, which is safe where the caller may wait
    // for it (see above). Never throws.
    void Submit(Job* job);
    // Returns once the job has run, or at once for a job never submitted
    // (a walk cut short before it handed the job over). Rather than sleep
    // meanwhile, the caller runs jobs that no worker has taken yet. Any thread may wait, a worker
    // for the jobs its own job submitted too.
    void Wait(Job* job);
    // A job no thread has taken yet never runs; a running one runs on, and
    // stops where its own work asks whether it is wanted. Either way it
    // still has to be waited for.
    void Cancel(Job* job);

private:
    void Start(int threads);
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
