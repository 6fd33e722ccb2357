#include <windows.h>

#include "platform/signals.h"

namespace {

// How long the run has to end by itself before the handler ends it; a closed
// console gives the process about five seconds in all.
const DWORD GRACE_MS = 3000;

bool (*noted)() = nullptr;

// Runs on a thread of its own. Returning would let the system end the
// process on a close, logoff or shutdown before the run has cleaned up: its
// main thread notices within a second, removes what it made and ends the
// process itself. What that thread holds is its own to remove, so the
// handler only ends a run that has not ended by then.
BOOL WINAPI Handler(DWORD) {
    if (!noted()) Sleep(GRACE_MS);
    EndProcessInterrupted();
}

}  // namespace

void InstallInterruptHandler(bool (*onInterrupt)()) {
    noted = onInterrupt;
    SetConsoleCtrlHandler(Handler, TRUE);
}

void EndProcessInterrupted() {
    ExitProcess(STATUS_CONTROL_C_EXIT);
}
