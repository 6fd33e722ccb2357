// What each platform does for the interrupt module (console/interrupt.h):
// its signals, or its console control events.
#pragma once

// Makes interrupts call NoteInterrupt instead of ending the process.
void InstallInterruptHandler();
// Ends the process as interrupted; nothing is removed here.
[[noreturn]] void EndProcessInterrupted();

// Called by the handler: records the interrupt, and tells whether the run
// has nothing to undo and may end at once.
bool NoteInterrupt();
// Removes what the run registered; safe from the handler's thread on
// Windows, never called from a signal handler.
void RemoveRegistered();
