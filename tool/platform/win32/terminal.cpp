#include "platform/terminal.h"

#include <windows.h>

#include <QString>

bool ErrorStreamIsConsole() {
    // Only a console answers for its mode; files and pipes do not.
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

bool WriteConsoleLine(ConsoleStream stream, const QByteArray& line) {
    const HANDLE console = GetStdHandle(stream == CONSOLE_OUTPUT ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (!GetConsoleMode(console, &mode)) return false;
    const QString text = QString::fromLocal8Bit(line) + QStringLiteral("\r\n");
    const wchar_t* at = reinterpret_cast<const wchar_t*>(text.utf16());
    DWORD left = static_cast<DWORD>(text.size());
    // A console may take a long line in parts; one that takes nothing has
    // lost the line, as a failed write to a file does.
    DWORD written = 0;
    while (left > 0 && WriteConsoleW(console, at, left, &written, nullptr) && written > 0) {
        at += written;
        left -= written;
    }
    return true;
}
