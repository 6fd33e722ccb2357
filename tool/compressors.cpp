/*
 * Runs queued jobs on a pool of threads, and on whichever thread waits for one. Submit appends to
 * a queue; Work and Wait both take from its front and hand the job to Run, which marks it done.
 * One mutex guards the queue, the done flags and the stop flag.
 */
#include "compressors.h"

#include <QThread>

Compressors::Compressors() {
    // The count the process may run on, which honours an affinity mask.
    const int threads = QThread::idealThreadCount();
    for (int i = 0; threads > 1 && i < threads; ++i) workers_.emplace_back(&Compressors::Work, this);
}

Compressors::~Compressors() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    queued_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

void Compressors::Submit(CompressJob* job) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(job);
    }
    queued_.notify_one();
}

void Compressors::Wait(CompressJob* job) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!job->done_) {
        if (queue_.empty()) {
            // With nothing queued, a submitted job that is not done is running on another thread,
            // whose Run will signal.
            finished_.wait(lock);
            continue;
        }
        CompressJob* next = queue_.front();
        queue_.pop_front();
        Run(next, lock);
    }
}

bool Compressors::IsDone(CompressJob* job) {
    std::lock_guard<std::mutex> lock(mutex_);
    return job->done_;
}

void Compressors::Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        queued_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        // Stopping alone does not end a worker: jobs still queued at destruction are run first.
        if (queue_.empty()) return;
        CompressJob* job = queue_.front();
        queue_.pop_front();
        Run(job, lock);
    }
}

void Compressors::Run(CompressJob* job, std::unique_lock<std::mutex>& lock) {
    lock.unlock();
    job->Run();
    lock.lock();
    job->done_ = true;
    // Waiters for different jobs share this condition, so all must wake and check their own.
    finished_.notify_all();
}
