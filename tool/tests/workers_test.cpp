// The pool on its own: the order jobs run in, waiting (and running queued
// jobs meanwhile), cancelling, and a pool without threads.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pool/workers.h"

namespace {

// A job that runs a function, and may say that it never waits.
class Call : public Job {
public:
    explicit Call(std::function<void()> body, bool waits = true) : body_(std::move(body)), waits_(waits) {}
    void Run() override { body_(); }
    bool Waits() const override { return waits_; }

private:
    std::function<void()> body_;
    bool waits_;
};

// The order things happened in, from any thread.
class Trace {
public:
    void Add(int step) {
        std::lock_guard<std::mutex> lock(mutex_);
        steps_.push_back(step);
    }
    std::vector<int> Steps() {
        std::lock_guard<std::mutex> lock(mutex_);
        return steps_;
    }

private:
    std::mutex mutex_;
    std::vector<int> steps_;
};

// Blocks a job on a worker until the test lets it go.
class Gate {
public:
    void Enter() {
        std::unique_lock<std::mutex> lock(mutex_);
        entered_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    void AwaitEntered() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return entered_; });
    }
    void Open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool open_ = false;
};

// Without threads, every job runs on the thread that waits, in the order
// the jobs were handed over, and a job may be handed over again once done.
TEST(WorkersTest, WithoutThreadsJobsRunInTheirOrderOnTheWaitingThread) {
    for (int threads : {0, 1}) {
        SCOPED_TRACE(threads);
        Workers workers(threads);
        EXPECT_EQ(workers.Threads(), 1u);
        Trace trace;
        const std::thread::id self = std::this_thread::get_id();
        std::atomic<bool> elsewhere{false};
        std::vector<std::unique_ptr<Call>> jobs;
        for (int i = 1; i <= 4; ++i) {
            jobs.emplace_back(new Call([&, i] {
                trace.Add(i);
                if (std::this_thread::get_id() != self) elsewhere = true;
            }));
            workers.Submit(jobs.back().get());
        }
        EXPECT_EQ(trace.Steps(), std::vector<int>()) << "nothing runs before someone waits";
        workers.Wait(jobs[2].get());
        EXPECT_EQ(trace.Steps(), (std::vector<int>{1, 2, 3}));
        workers.Wait(jobs[3].get());
        workers.Submit(jobs[0].get());
        workers.Wait(jobs[0].get());
        EXPECT_EQ(trace.Steps(), (std::vector<int>{1, 2, 3, 4, 1}));
        EXPECT_FALSE(elsewhere);
    }
}

// A thread waiting inside a job runs only jobs that never wait: a job that
// waits is left queued for a thread that is inside no job.
TEST(WorkersTest, AWaitInsideAJobRunsOnlyJobsThatNeverWait) {
    Workers workers(0);
    Trace trace;
    Call waiting([&] { trace.Add(2); }, true);
    Call plain([&] { trace.Add(1); }, false);
    Call outer([&] {
        workers.Submit(&waiting);
        workers.Submit(&plain);
        workers.Wait(&plain);
        trace.Add(0);
    });
    workers.Submit(&outer);
    workers.Wait(&outer);
    EXPECT_EQ(trace.Steps(), (std::vector<int>{1, 0}));
    workers.Wait(&waiting);
    EXPECT_EQ(trace.Steps(), (std::vector<int>{1, 0, 2}));
}

// A queued job that is cancelled never runs; a running one runs on. Either
// is still waited for.
TEST(WorkersTest, CancelledJobsNeverStartAndRunningOnesRunOn) {
    Workers workers(2);
    ASSERT_EQ(workers.Threads(), 2u);
    Gate gate;
    std::atomic<int> ran{0};
    Call running([&] {
        gate.Enter();
        ++ran;
    });
    Gate second;
    Call blocker([&] { second.Enter(); });
    workers.Submit(&running);
    workers.Submit(&blocker);
    gate.AwaitEntered();
    second.AwaitEntered();
    // Both workers are busy, so these stay queued.
    Call queued([&] { ++ran; });
    Call other([&] { ++ran; });
    workers.Submit(&queued);
    workers.Submit(&other);
    workers.Cancel(&queued);
    workers.Cancel(&running);
    gate.Open();
    second.Open();
    workers.Wait(&queued);
    workers.Wait(&running);
    workers.Wait(&other);
    workers.Wait(&blocker);
    EXPECT_EQ(ran, 2) << "all but the queued job that was cancelled ran";

    // Handed over again, a cancelled job is a new one.
    workers.Submit(&queued);
    workers.Wait(&queued);
    EXPECT_EQ(ran, 3);
}

// Many jobs from many threads, each waited for by whoever handed it over:
// every one runs exactly once, whatever runs it.
TEST(WorkersTest, EveryJobRunsOnceWhoeverWaits) {
    Workers workers(4);
    const int perThread = 500;
    std::vector<std::atomic<int>> runs(4 * perThread);
    std::vector<std::thread> submitters;
    for (int t = 0; t < 4; ++t) {
        submitters.emplace_back([&, t] {
            std::vector<std::unique_ptr<Call>> jobs;
            for (int i = 0; i < perThread; ++i) {
                const size_t index = static_cast<size_t>(t * perThread + i);
                jobs.emplace_back(new Call([&runs, index] { ++runs[index]; }));
                workers.Submit(jobs.back().get());
            }
            for (const std::unique_ptr<Call>& job : jobs) workers.Wait(job.get());
        });
    }
    for (std::thread& submitter : submitters) submitter.join();
    for (const std::atomic<int>& count : runs) ASSERT_EQ(count, 1);
}

}  // namespace
