#include "interrupt.h"

#include <atomic>
#include <mutex>

#include <QStringList>

#include "platform/signals.h"
#include "run/library_bridge.h"
#include "vqrzip/file_layer.h"

namespace {

std::atomic<bool> interrupted{false};
std::atomic<bool> endAtOnce{false};

std::mutex registryMutex;
QStringList& Registry() {
    static QStringList registered;
    return registered;
}

}  // namespace

void WatchInterrupts() {
    InstallInterruptHandler();
}

bool Interrupted() {
    return interrupted.load(std::memory_order_relaxed);
}

void RemoveOnInterrupt(const QString& path) {
    std::lock_guard<std::mutex> lock(registryMutex);
    Registry().append(path);
}

void ForgetOnInterrupt(const QString& path) {
    std::lock_guard<std::mutex> lock(registryMutex);
    Registry().removeAll(path);
}

void EndAtOnceOnInterrupt() {
    endAtOnce.store(true);
    // An interrupt that came just before finds nothing left to undo either.
    if (Interrupted()) EndProcessInterrupted();
}

bool NoteInterrupt() {
    interrupted.store(true);
    return endAtOnce.load();
}

void RemoveRegistered() {
    std::lock_guard<std::mutex> lock(registryMutex);
    for (const QString& path : Registry()) vqrzip::FileDelete(Wide(path));
    Registry().clear();
}

void EndInterrupted() {
    RemoveRegistered();
    EndProcessInterrupted();
}

void EndIfInterrupted() {
    if (Interrupted()) EndInterrupted();
}
