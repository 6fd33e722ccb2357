#include "platform/terminal.h"

#include <windows.h>

bool ErrorStreamIsConsole() {
    // Only a console answers for its mode; files and pipes do not.
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}
