#include <csignal>
#include <unistd.h>

#include "platform/signals.h"

namespace {

const int WATCHED[] = {SIGINT, SIGTERM, SIGHUP};

volatile sig_atomic_t caught = 0;
bool (*noted)() = nullptr;

// Only async-signal-safe calls here: the rest of the run sees the flag.
void Handler(int signal) {
    caught = signal;
    if (noted()) EndProcessInterrupted();
}

}  // namespace

void InstallInterruptHandler(bool (*onInterrupt)()) {
    noted = onInterrupt;
    // A reader of the output that has gone (`Quillom -v | head -1`) costs the
    // lines it would have read, not the run, as on Windows: a write then
    // fails, and the run goes on to its archive and its status.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    struct sigaction action = {};
    action.sa_handler = Handler;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a call blocked in the kernel returns, and the loop
    // around it looks at the flag.
    for (int signal : WATCHED) {
        // A signal ignored at start (nohup) stays ignored.
        struct sigaction before;
        if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        sigaction(signal, &action, nullptr);
    }
}

void EndProcessInterrupted() {
    const int signal = caught ? caught : SIGINT;
    // The signal's own default action, so that a shell sees 128 + its number.
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
    _exit(128 + signal);
}
