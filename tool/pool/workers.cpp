#include "workers.h"

#include <algorithm>
#include <new>
#include <system_error>

#include <QThread>

namespace {

// How many jobs this thread is inside of.
thread_local int jobDepth = 0;

}  // namespace

// The count the process may run on, which honours an affinity mask.
Workers::Workers() : Workers(QThread::idealThreadCount()) {}

Workers::Workers(int threads) {
    Start(threads);
}

void Workers::Start(int threads) {
    for (int i = 0; threads > 1 && i < threads; ++i) {
        try {
            threads_.emplace_back(&Workers::Work, this);
        } catch (const std::system_error&) {
            // A system at its thread limit: the pool does with what it got.
            break;
        } catch (const std::bad_alloc&) {
            break;
        }
    }
}

Workers::~Workers() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    queued_.notify_all();
    for (std::thread& worker : threads_) worker.join();
}

void Workers::Submit(Job* job) {
    std::unique_lock<std::mutex> lock(mutex_);
    job->done_ = false;
    job->awaited_ = false;
    try {
        queue_.push_back(job);
    } catch (const std::bad_alloc&) {
        // No memory to queue it: it runs here and now, as with no workers.
        Run(job, lock);
        return;
    }
    lock.unlock();
    queued_.notify_one();
}

void Workers::Wait(Job* job) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!job->done_) {
        Job* next = TakeForWaiter();
        if (!next) {
            // Only the end of a job someone waits for wakes the waiters.
            job->awaited_ = true;
            finished_.wait(lock);
            continue;
        }
        Run(next, lock);
    }
}

Job* Workers::TakeForWaiter() {
    for (auto queued = queue_.begin(); queued != queue_.end(); ++queued) {
        if (jobDepth > 0 && (*queued)->Waits()) continue;
        Job* job = *queued;
        queue_.erase(queued);
        return job;
    }
    return nullptr;
}

void Workers::Cancel(Job* job) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto queued = std::find(queue_.begin(), queue_.end(), job);
    if (queued == queue_.end()) return;
    queue_.erase(queued);
    job->done_ = true;
}

void Workers::Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        queued_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        Job* job = queue_.front();
        queue_.pop_front();
        Run(job, lock);
    }
}

void Workers::Run(Job* job, std::unique_lock<std::mutex>& lock) {
    lock.unlock();
    ++jobDepth;
    job->Run();
    --jobDepth;
    lock.lock();
    job->done_ = true;
    if (job->awaited_) finished_.notify_all();
}
