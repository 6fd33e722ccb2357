// A run cut short: Ctrl+C, Ctrl+Break, a closed console, logoff or shutdown
// on Windows; SIGINT, SIGTERM or SIGHUP on Linux. The run notices within a
// second wherever it is, stops, removes what it made, prints nothing more,
// and ends as an interrupted program ends on its platform.
#pragma once

#include <QString>

// Starts watching, before any other thread is started.
void WatchInterrupts();

// Whether an interrupt has arrived. Long work asks now and then.
bool Interrupted();

// What the run has made and an interrupt must take away: files that are not
// yet what the run promises (the unfinished archive, the working listings).
// A path is forgotten once it is whole or gone.
void RemoveOnInterrupt(const QString& path);
void ForgetOnInterrupt(const QString& path);
// Removes what is registered now: for an interrupt, and for a run that
// ends cut short otherwise (no memory left).
void RemoveRegistered();

// From now on an interrupt has nothing to undo, and ends the run at once:
// while it waits for Enter, the archive is complete.
void EndAtOnceOnInterrupt();

// Removes what must go and ends the process as interrupted: by the signal
// itself on Linux, with STATUS_CONTROL_C_EXIT on Windows.
[[noreturn]] void EndInterrupted();

// EndInterrupted once an interrupt has arrived; else nothing.
void EndIfInterrupted();
