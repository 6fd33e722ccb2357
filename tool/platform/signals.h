// What each platform does for the interrupt module (console/interrupt.h):
// its signals, or its console control events.
#pragma once

// Makes interrupts call NoteInterrupt instead of ending the process.
void InstallInterruptHandler();
// Ends the process as interrupted; nothing is removed here.
[[noreturn]] void EndProcessInterrupted();

// Called by the handler: records the interrupt, and tells whether the run
// has nothing to undo and may end at once. The handler may also call
// RemoveRegistered (console/interrupt.h) where it runs on a thread of its
// own (Windows), never from a signal handler.
bool NoteInterrupt();
