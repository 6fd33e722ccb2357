/*
 * Queues steps in order, counting those that carry a log; Pop needs a queue that is not empty.
 */
#include "step_queue.h"

void StepQueue::Push(Step::Kind kind, const QString& text, std::unique_ptr<LogJob> log) {
    if (log) ++logs_;
    steps_.push_back(Step{kind, text, std::move(log)});
}

Step StepQueue::Pop() {
    Step step = std::move(steps_.front());
    steps_.pop_front();
    if (step.log) --logs_;
    return step;
}

void StepQueue::DropUnreported() {
    // All are cancelled before any is waited for, so later batches do not run on meanwhile.
    for (Step& step : steps_)
        if (step.log) step.log->Batch()->Cancel(workers_);
    for (Step& step : steps_)
        if (step.log) step.log->Batch()->Wait(workers_);
    // The steps own their jobs, so they go only after the waits.
    steps_.clear();
    logs_ = 0;
}
