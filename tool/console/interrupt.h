// A run cut short: Ctrl+C, Ctrl+Break, a closed console, logoff or shutdown
// on Windows; SIGINT, SIGTERM or SIGHUP on Linux. The run notices within a
// second wherever it is and stops; on its way out each file it made goes
// with its owner; it prints nothing more and ends as an interrupted program
// ends on its platform.
#pragma once

#include "vqrzip/zip_result.h"

// Starts watching, before any other thread is started.
void WatchInterrupts();

// Whether an interrupt has arrived. Long work asks now and then.
bool Interrupted();

// For long work of the library: stops it once the run is interrupted.
vqrzip::ZIP_Progress StopOnInterrupt();

// From now on an interrupt has nothing to undo, and ends the run at once:
// while it waits for Enter, the archive is complete.
void EndAtOnceOnInterrupt();

// Ends the process as interrupted: by the signal itself on Linux, with
// STATUS_CONTROL_C_EXIT on Windows. Whatever the run made is gone by then.
[[noreturn]] void EndInterrupted();
