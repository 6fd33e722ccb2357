// What the console module needs to know of the platform's terminals.
#pragma once

#include <QByteArray>

// Whether standard error is an interactive console, as against a file, a
// pipe or nothing.
bool ErrorStreamIsConsole();

enum ConsoleStream { CONSOLE_OUTPUT, CONSOLE_ERROR };

// Writes what `line` (in the local 8-bit encoding) says, and a line end, to
// the stream as text, and answers true, where the stream is a console that
// would show the bytes in a code page of its own: a Windows console, which
// takes UTF-16 instead. False, with nothing written, where the stream takes
// the bytes as they are: a file, a pipe, a Linux terminal.
bool WriteConsoleLine(ConsoleStream stream, const QByteArray& line);
