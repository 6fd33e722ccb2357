#include <windows.h>

#include "console/interrupt.h"
#include "platform/signals.h"

namespace {

// How long the run has to end by itself before the handler ends it; a closed
// console gives the process about five seconds in all.
const DWORD GRACE_MS = 3000;

// Runs on a thread of its own. Returning would let the system end the
// process on a close, logoff or shutdown before the run has cleaned up, so
// it waits for the run to end the process itself.
BOOL WINAPI Handler(DWORD) {
    if (!NoteInterrupt()) {
        Sleep(GRACE_MS);
        RemoveRegistered();
    }
    EndProcessInterrupted();
}

}  // namespace

void InstallInterruptHandler() {
    SetConsoleCtrlHandler(Handler, TRUE);
}

void EndProcessInterrupted() {
    ExitProcess(STATUS_CONTROL_C_EXIT);
}
