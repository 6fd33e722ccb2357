// What an interrupt does on Windows, by how it came.
#pragma once

#include <windows.h>

enum InterruptAction {
    // The run has nothing left to undo: it ends at once.
    END_NOW,
    // Ctrl+C and Ctrl+Break end no process once handled: the run notices,
    // removes what it made at its own pace and ends itself.
    LET_THE_RUN_END,
    // A closed console, or a session that ends: the system ends the process
    // within seconds whatever it does, so the run has until shortly before
    // then, and is ended after that.
    END_AFTER_GRACE,
};

// For a console control event (CTRL_C_EVENT and the others), or for
// WM_ENDSESSION as CTRL_LOGOFF_EVENT.
InterruptAction ActionFor(DWORD event, bool nothingToUndo);
