// Console reporting: every line the tool shows goes to standard output,
// one message per line, flushed at once.
#pragma once

#include <QString>

// Turns on verbose output for the rest of the process; never turned off.
void SetVerbose();

// Writes the text in the local 8-bit encoding, then a line end, and flushes.
void PrintMessage(QString text);

// PrintMessage, but only with verbose output on.
void PrintVerbose(QString text);

// Prompts, then consumes one line of standard input (or its end), and not a
// byte more.
void WaitForEnter();
