// What each platform does for the run's interrupts: its signals, or its
// console control events.
#pragma once

// Makes interrupts call `onInterrupt` instead of ending the process. On
// Linux it is called from a signal handler, so it may do only what one may;
// on Windows from a thread of its own, one of them a hidden window's that
// hears of logoff and shutdown. It answers whether the run has nothing left
// to undo, and so may end at once. On Linux a closed standard
// output no longer ends the process either (SIGPIPE is ignored).
void InstallInterruptHandler(bool (*onInterrupt)());
// Ends the process as interrupted; nothing is removed here.
[[noreturn]] void EndProcessInterrupted();
