// Console reporting: the run's lines go to standard output, complaints and
// causes to standard error, one message a line, flushed at once. On an
// interactive console a status line on standard error shows that the run is
// working.
#pragma once

#include <cstdint>

#include <QString>

// Turns on verbose output for the rest of the process; never turned off.
void SetVerbose();

// Writes the text in the local 8-bit encoding, then a line end, and flushes.
void PrintMessage(const QString& text);

// PrintMessage, but only with verbose output on.
void PrintVerbose(const QString& text);

// A line on standard error, where complaints and causes go, so that standard
// output stays exactly the run's own lines.
void PrintError(const QString& text);

// Prompts, then consumes one line of standard input (or its end), and not a
// byte more.
void WaitForEnter();

// Counts logs and bytes collected, from any thread. Once the run has worked
// for about half a second, a status line on standard error shows the totals
// ("  3,412 logs, 187.5 MB"), rewritten in place a few times a second at
// most; every other line erases it first, so the screen then holds exactly
// the lines printed. Shown only when standard error is a console and output
// is not verbose, with nothing but a carriage return and spaces to move.
void AddProgress(int logs, uint64_t bytes);
