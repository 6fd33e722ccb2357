#include "interrupt.h"

#include <atomic>

#include "platform/signals.h"

namespace {

std::atomic<bool> interrupted{false};
std::atomic<bool> endAtOnce{false};

// From the signal handler, or the console's own thread.
bool Note() {
    interrupted.store(true);
    return endAtOnce.load();
}

bool StillWanted(void*, uint32_t) {
    return !Interrupted();
}

}  // namespace

void WatchInterrupts() {
    InstallInterruptHandler(&Note);
}

bool Interrupted() {
    return interrupted.load(std::memory_order_relaxed);
}

vqrzip::ZIP_Progress StopOnInterrupt() {
    return vqrzip::ZIP_Progress{&StillWanted, nullptr};
}

void EndAtOnceOnInterrupt() {
    endAtOnce.store(true);
    // An interrupt that came just before finds nothing left to undo either.
    if (Interrupted()) EndInterrupted();
}

void EndInterrupted() {
    EndProcessInterrupted();
}
