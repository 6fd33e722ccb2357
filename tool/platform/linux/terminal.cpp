#include "platform/terminal.h"

#include <unistd.h>

bool ErrorStreamIsConsole() {
    return isatty(STDERR_FILENO) == 1;
}

// A terminal here shows bytes in the locale's encoding, which they are in.
bool WriteConsoleLine(ConsoleStream, const QByteArray&) {
    return false;
}
