/*
 * Tells whether standard error is a terminal, by asking isatty.
 */
#include "platform/terminal.h"

#include <unistd.h>

bool ErrorStreamIsConsole() {
    return isatty(STDERR_FILENO) == 1;
}
