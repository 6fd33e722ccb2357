#include "console.h"

#include <cerrno>
#include <iostream>

#include <unistd.h>

namespace {
bool verbose = false;
}

void SetVerbose() {
    verbose = true;
}

void PrintMessage(QString text) {
    // std::endl flushes, so each line is out before the run's next step,
    // also when standard output is a pipe or a file.
    std::cout << text.toLocal8Bit().constData() << std::endl;
}

void PrintVerbose(QString text) {
    if (verbose) PrintMessage(text);
}

void WaitForEnter() {
    PrintMessage(QStringLiteral("Press Enter to Exit"));
    // Byte by byte from the descriptor itself: any buffered reader would take
    // more than the line, and a script's next reader would miss it.
    char byte = 0;
    for (;;) {
        const auto got = read(0, &byte, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0 || byte == '\n') return;
    }
}
