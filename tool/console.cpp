#include "console.h"

#include <cstdio>
#include <iostream>

#include <QIODevice>
#include <QTextStream>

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
    QTextStream input(stdin, QIODevice::ReadOnly);
    input.readLine();
}
