// What the walker hands the reporter: the walk's steps, in the walk's order.
#pragma once

#include <deque>
#include <memory>

#include <QString>

#include "log_job.h"
#include "pool/workers.h"

// One thing the reporter takes in turn: a line to print (on standard output,
// or on standard error), or a log.
struct Step {
    enum Kind { VERBOSE_LINE, MESSAGE_LINE, ERROR_LINE, LOG };
    Kind kind;
    QString text;
    std::unique_ptr<LogJob> log;
};

// The steps made and not yet reported, in the order they were made.
class StepQueue {
public:
    explicit StepQueue(Workers& workers) : workers_(workers) {}
    // What ran ahead and was never reported is dropped.
    ~StepQueue() { DropUnreported(); }
    StepQueue(const StepQueue&) = delete;
    StepQueue& operator=(const StepQueue&) = delete;

    void Push(Step::Kind kind, const QString& text, std::unique_ptr<LogJob> log = nullptr);
    Step Pop();
    bool Empty() const { return steps_.empty(); }
    size_t Size() const { return steps_.size(); }
    // Logs handed to the workers and not yet reported.
    size_t Logs() const { return logs_; }
    // Once a failure ends the walk, whatever ran ahead of it goes unreported:
    // jobs not yet started never run, running ones are asked to stop, and
    // their entries go with what they staged.
    void DropUnreported();

private:
    Workers& workers_;
    std::deque<Step> steps_;
    size_t logs_ = 0;
};
